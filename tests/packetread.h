// What the fault tests read back of packets and bundles, independently of
// the program's own reader: the packed messages of a packet, the packets of
// a zip bundle, and a run killed after a while; and zip bundles written
// byte by byte or by Python's zipfile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/testutil.h"

namespace fardeltest {

struct Packed {
    int orignet, orignode, destnet, destnode;
    std::string date, to, from, subject, text;
    int attr = 0, cost = 0;
};

struct Packet {
    int destnet = 0, destnode = 0;
    std::vector<Packed> msgs;  // the complete copies
    bool endmark = false;      // ends in its end mark, nothing after it
    bool partial = false;      // a copy cut short at the end of the file
};

// Reads one NUL-terminated string; false when the file ends first.
inline bool getstr(const std::string& b, size_t& at, std::string& s) {
    size_t nul = b.find('\0', at);
    if (nul == std::string::npos) {
        at = b.size();
        return false;
    }
    s = b.substr(at, nul - at);
    at = nul + 1;
    return true;
}

inline Packet readpacket(const std::string& b) {
    Packet p;
    if (b.size() < 58) {
        p.partial = !b.empty();
        return p;
    }
    p.destnode = word(b, 2);
    p.destnet = word(b, 22);
    size_t at = 58;
    for (;;) {
        if (b.size() - at < 2) {
            p.partial = at != b.size();
            return p;
        }
        if (word(b, at) == 0) {
            p.endmark = at + 2 == b.size();
            return p;
        }
        if (b.size() - at < 14) {
            p.partial = true;
            return p;
        }
        Packed m;
        m.orignode = word(b, at + 2);
        m.destnode = word(b, at + 4);
        m.orignet = word(b, at + 6);
        m.destnet = word(b, at + 8);
        m.attr = word(b, at + 10) & 0xFFFF;
        m.cost = word(b, at + 12);
        at += 14;
        if (!getstr(b, at, m.date) || !getstr(b, at, m.to) || !getstr(b, at, m.from) || !getstr(b, at, m.subject) ||
            !getstr(b, at, m.text)) {
            p.partial = true;
            return p;
        }
        p.msgs.push_back(m);
    }
}

// The packets of a zip bundle, each by its name inside the bundle; none
// when it is no zip file.
inline std::vector<std::pair<std::string, std::string>> bundlepackets(const std::string& zip) {
    std::vector<std::pair<std::string, std::string>> out;
    RunResult l = runsh("unzip -Z1 " + shquote(zip));
    if (l.status != 0) return out;
    size_t pos = 0;
    while (pos < l.out.size()) {
        size_t nl = l.out.find('\n', pos);
        if (nl == std::string::npos) nl = l.out.size();
        std::string name = l.out.substr(pos, nl - pos);
        pos = nl + 1;
        if (name.empty()) continue;
        out.emplace_back(name, runsh("unzip -p " + shquote(zip) + " " + shquote(name)).out);
    }
    return out;
}

inline std::string le32(uint32_t v) { return le16(static_cast<int>(v & 0xFFFF)) + le16(static_cast<int>(v >> 16)); }

inline uint32_t crc32(const std::string& s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zip archive of stored members written byte by byte, so that a member
// can carry any name and be a symbolic link, as no archiver here would
// make one.
struct Member {
    std::string name, data;
    bool symlink = false;  // data is the link's target
};

inline std::string zipof(const std::vector<Member>& ms) {
    std::string out, central;
    for (const Member& m : ms) {
        uint32_t off = static_cast<uint32_t>(out.size());
        std::string common = le16(20) + le16(0) + le16(0) + le16(0) + le16(0x21) + le32(crc32(m.data)) +
                             le32(static_cast<uint32_t>(m.data.size())) + le32(static_cast<uint32_t>(m.data.size())) +
                             le16(static_cast<int>(m.name.size())) + le16(0);
        out += le32(0x04034b50) + common + m.name + m.data;
        uint32_t mode = m.symlink ? 0120777u : 0100644u;
        central += le32(0x02014b50) + le16(0x0314) + common + le16(0) + le16(0) + le16(0) + le32(mode << 16) +
                   le32(off) + m.name;
    }
    uint32_t cdoff = static_cast<uint32_t>(out.size());
    return out + central + le32(0x06054b50) + le16(0) + le16(0) + le16(static_cast<int>(ms.size())) +
           le16(static_cast<int>(ms.size())) + le32(static_cast<uint32_t>(central.size())) + le32(cdoff) + le16(0);
}

// A zip archive as Python's zipfile writes one: each member stored with
// the external attributes given, the Unix mode in their upper half (most
// often permission bits alone, without a file type).
struct PyMember {
    std::string name, data;
    uint32_t mode = 0644;
};

inline std::string pyzip(const std::vector<PyMember>& ms) {
    TempDir t;
    std::string modes;
    for (size_t i = 0; i < ms.size(); ++i) {
        writefile(t / (std::to_string(i) + ".name"), ms[i].name);
        writefile(t / std::to_string(i), ms[i].data);
        modes += (i ? ", " : "") + std::to_string(ms[i].mode);
    }
    writefile(t / "make.py",
              "import os, sys, zipfile\n"
              "d = sys.argv[1]\n"
              "with zipfile.ZipFile(os.path.join(d, 'b.zip'), 'w') as z:\n"
              "    for n, mode in enumerate([" + modes + "]):\n"
              "        i = zipfile.ZipInfo(open(os.path.join(d, '%d.name' % n)).read())\n"
              "        i.create_system = 3\n"
              "        i.external_attr = mode << 16\n"
              "        z.writestr(i, open(os.path.join(d, str(n)), 'rb').read())\n");
    RunResult r = runsh("python3 " + shquote(t / "make.py") + " " + shquote(t.path));
    if (r.status != 0) return "";
    return readfile(t / "b.zip");
}

// Runs the program with `words` in `base`, in a session and process group
// of its own, and kills the whole group (it and its archiver) after `delay`
// seconds; with `orphans`, the run itself only, leaving its archiver to the
// run's own care. The session's id (the run's process id), or 0.
inline long killedrun(const std::string& base, const std::string& words, double delay, bool orphans = false) {
    char d[32];
    std::snprintf(d, sizeof d, "%.3f", delay);
    RunResult r = runsh("cd " + shquote(base) +
                        " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;"
                        " setsid " + shquote(FARDEL_BIN) + " " + words + " </dev/null >/dev/null 2>&1 & p=$!; sleep " + d +
                        (orphans ? "; " : "; kill -KILL -- -$p 2>/dev/null; ") +
                        "kill -KILL $p 2>/dev/null; wait $p; echo $p");
    return std::atol(r.out.c_str());
}

// Whether every process of the session has ended (or is a zombie nobody
// reaps), waiting for them a generous while.
inline bool sessionends(long sid) {
    std::string test = "for s in /proc/[0-9]*/stat; do set -- $(sed 's/.*) //' $s 2>/dev/null); "
                       "[ \"$4\" = " + std::to_string(sid) + " ] && [ \"$1\" != Z ] && exit 1; done; exit 0";
    for (int i = 0; i < 600; ++i) {
        if (sid <= 0 || runsh(test).status == 0) return true;
        runsh("sleep 0.05");
    }
    return false;
}

}  // namespace fardeltest

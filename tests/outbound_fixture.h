// A base directory for end-to-end runs of `fardel to`: CONFIG.TVK, a
// FARDEL.CFG with zip, a netmail area, and what the packets and messages
// left behind must hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace fardeltest {

inline const char* const OUTFAKE = "2024-03-05 14:07:33";  // BASE36 67J
inline const std::string OUTHEAD = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n";
inline const std::string OUTZIPCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

inline std::vector<std::string> zipnames(const std::string& zip) {
    RunResult r = runsh("unzip -Z1 " + shquote(zip));
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) names.push_back(l);
    return names;
}

inline std::string zipentry(const std::string& zip, const std::string& entry) {
    return runsh("unzip -p " + shquote(zip) + " " + shquote(entry)).out;
}

// The bundle base name of net/node for a system at 250/5.
inline std::string bundleof(int net, int node, const std::string& ext = "67J") {
    char b[16];
    std::snprintf(b, sizeof b, "%04x%04x", (250 - net) & 0xFFFF, (5 - node) & 0xFFFF);
    return std::string(b) + "." + ext;
}

// A message as a packet holds it, without control lines (the fixtures'
// mail starts at our own address, so it gets no Via line).
inline std::string packedmsg(const Msg& m) {
    std::string text = m.text.substr(0, m.text.find('\0'));
    return le16(2) + le16(m.orignode) + le16(m.destnode) + le16(m.orignet) + le16(m.destnet) +
           le16(m.attr & 0x7413) + le16(m.cost) + m.datetime + '\0' + m.to + '\0' + m.from + '\0' + m.subject +
           '\0' + text + '\0';
}

inline Msg mailto(int net, int node, int attr = 0x0100) {
    Msg m;
    m.destnet = net;
    m.destnode = node;
    m.orignet = 250;
    m.orignode = 5;
    m.attr = attr;
    m.subject = "For " + std::to_string(net) + "/" + std::to_string(node);
    return m;
}

struct OutBase {
    TempDir dir;
    std::map<int, Msg> msgs;

    explicit OutBase(const std::string& tvk = "NODE 250/5\r\nAKA 250/50\r\nMAIL NETMAIL\r\n",
                     const std::string& cfg = OUTZIPCFG) {
        writefile(dir / "CONFIG.TVK", tvk);
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
    }

    std::string file(int n) const { return dir / ("netmail/" + std::to_string(n) + ".MSG"); }
    void put(int n, const Msg& m) {
        msgs[n] = m;
        writefile(file(n), msgfile(m));
    }
    std::string fardel(const std::string& name) const { return dir / ("FARDEL/" + name); }

    // A run under the set clock, killed should it hang.
    RunResult run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
                  const std::string& pathprepend = "", const char* when = OUTFAKE) const {
        std::string cmd = "cd " + shquote(dir.path) + " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; ";
        cmd += "export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; ";
        if (!pathprepend.empty()) cmd += "PATH=" + shquote(pathprepend) + ":\"$PATH\"; export PATH; ";
        for (auto& kv : env) cmd += "export " + kv.first + "=" + shquote(kv.second) + "; ";
        cmd += "exec timeout -s KILL 60 env NO_FAKE_STAT=1 faketime " + shquote(when) + " " + shquote(FARDEL_BIN);
        for (auto& a : args) cmd += " " + shquote(a);
        return runsh(cmd);
    }

    void expectuntouched(int n) const {
        EXPECT_EQ(readfile(file(n)), msgfile(msgs.at(n))) << "message " << n << " should be untouched";
    }
    void expectsent(int n) const {
        Msg m = msgs.at(n);
        m.attr |= 0x0008;
        EXPECT_EQ(readfile(file(n)), msgfile(m)) << "message " << n << " should be marked Sent";
    }

    // The messages in the packets of a bundle, in order, the packet headers
    // and end marks taken off; "" when the bundle is missing.
    std::string packedin(const std::string& bundle) const {
        std::string all;
        for (const std::string& name : zipnames(fardel(bundle))) {
            std::string p = zipentry(fardel(bundle), name);
            if (p.size() < 60) continue;
            all += p.substr(58, p.size() - 60);
        }
        return all;
    }
};

// What a run printed to the error stream from `from` on.
inline std::string errfrom(const std::string& err, const std::string& from) {
    size_t p = err.find(from);
    return p == std::string::npos ? err : err.substr(p);
}

}  // namespace fardeltest

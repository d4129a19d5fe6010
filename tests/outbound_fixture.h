// The fixture of the outbound job's end-to-end tests: a base directory with
// CONFIG.TVK, a FARDEL.CFG with zip and a netmail area, runs under a set
// clock, and what the packets, messages and attach messages must hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

namespace fardeltest {

constexpr size_t PKTHDR_BYTES = 58;

inline const char* const FAKE = "2024-03-05 14:07:33";  // a Tuesday; BASE36 67J, DAY TUN
inline const std::string HEAD = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n";
inline const std::string ZIPCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";


// A clock reading broken down, as the program sees it (no TZ).
struct Clock {
    int year, mon, mday, hour, min, sec;  // mon 1..12
};

inline Clock clockat(int64_t t) {
    RunResult r = runsh("unset TZ; date -d @" + std::to_string(t) + " '+%Y %m %d %H %M %S'");
    Clock c{};
    std::sscanf(r.out.c_str(), "%d %d %d %d %d %d", &c.year, &c.mon, &c.mday, &c.hour, &c.min, &c.sec);
    return c;
}

// The command line of a run, for the trace of a table's row.
inline std::string cmdline(const std::vector<std::string>& args) {
    std::string words = "fardel";
    for (const std::string& w : args) words += " " + w;
    return words;
}

inline std::string bundlename(int net, int node, const std::string& ext = "67J") {
    char b[16];
    std::snprintf(b, sizeof b, "%04x%04x", (250 - net) & 0xFFFF, (5 - node) & 0xFFFF);
    return std::string(b) + "." + ext;
}

// A message as the packet holds it.
inline std::string packed(const Msg& m, int attr, int orignet, int orignode, const std::string& ctl = "") {
    std::string text = m.text.substr(0, m.text.find('\0'));
    return le16(2) + le16(orignode) + le16(m.destnode) + le16(orignet) + le16(m.destnet) + le16(attr) +
           le16(m.cost) + m.datetime + '\0' + m.to + '\0' + m.from + '\0' + m.subject + '\0' + text + ctl +
           '\0';
}

inline std::string packed(const Msg& m, const std::string& ctl = "") {
    return packed(m, m.attr & 0x7413, m.orignet, m.orignode, ctl);
}

inline std::string via(const Clock& c, const std::string& us = "250/5") {
    char b[64];
    std::snprintf(b, sizeof b, "\x01Via Node %s, %02d:%02d %d/%d Fardel\r\n", us.c_str(), c.hour, c.min, c.mon,
                  c.mday);
    return b;
}

inline std::string pkthdr(int net, int node, const Clock& c, int ournet = 250, int ournode = 5) {
    return le16(ournode) + le16(node) + le16(c.year) + le16(c.mon - 1) + le16(c.mday) + le16(c.hour) +
           le16(c.min) + le16(c.sec) + le16(0) + le16(2) + le16(ournet) + le16(net) + std::string(34, '\0');
}

// A base directory: CONFIG.TVK (DOS line ends), FARDEL.CFG with zip, and a
// netmail area in a lower-case directory whose message files alternate
// between upper- and lower-case names.
struct Base {
    TempDir dir;
    std::map<int, Msg> msgs;

    explicit Base(const std::string& tvk = "NODE 250/5\r\nAKA 250/50\r\nMAIL NETMAIL\r\n",
                  const std::string& cfg = ZIPCFG) {
        writefile(dir / "CONFIG.TVK", tvk);
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
    }

    std::string file(int n) const {
        return dir / ("netmail/" + std::to_string(n) + (n % 2 ? ".MSG" : ".msg"));
    }
    void put(int n, const Msg& m) {
        msgs[n] = m;
        writefile(file(n), msgfile(m));
    }
    std::string fardel(const std::string& name) const { return dir / ("FARDEL/" + name); }

    RunResult run(const std::vector<std::string>& args, const char* when = FAKE, const std::string& prefix = "",
                  const std::string& pathprepend = "",
                  const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        return runfardel(args, RunOpts{dir.path, env, when ? when : "", pathprepend, prefix});
    }

    // Message n: untouched, marked Sent, or deleted.
    void expectuntouched(int n) const {
        EXPECT_EQ(readfile(file(n)), msgfile(msgs.at(n))) << "message " << n << " should be untouched";
    }
    void expectsent(int n) const {
        Msg m = msgs.at(n);
        m.attr |= 0x0008;
        EXPECT_EQ(readfile(file(n)), msgfile(m)) << "message " << n << " should be marked Sent";
    }
    void expectdeleted(int n) const {
        EXPECT_FALSE(fileexists(file(n))) << "message " << n << " should be deleted";
    }

    // The attach message n for a new bundle, its date line aside, which must
    // read the day and the minute of `c`.
    void expectattach(int n, const std::string& bundle, int net, int node, const Clock& c) const {
        std::string got = readfile(dir / ("netmail/" + std::to_string(n) + ".MSG"));
        ASSERT_EQ(got.size(), 192u) << "attach message " << n;
        std::string date = got.substr(144, 20);
        char want[32];
        static const char* const mon[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::snprintf(want, sizeof want, "%02d %s %02d  %02d:%02d:", c.mday, mon[c.mon - 1], c.year % 100, c.hour,
                      c.min);
        EXPECT_EQ(date.substr(0, 17), want) << "attach message " << n;
        Msg a = attachmail("FARDEL\\" + bundle, net, node, 250, 5, date.substr(0, date.find('\0')));
        EXPECT_EQ(got, msgfile(a)) << "attach message " << n;
    }

    // The one packet of a bundle, against the packet header of the clock
    // reading that names it (at most two seconds after t0), the body that
    // `body` gives for that reading, and the end mark. Gives the reading.
    // The messages in the packets of a bundle, in the order of the packets,
    // their headers and end marks taken off; "" when there is no bundle.
    std::string packedin(const std::string& bundle) const {
        std::string all;
        for (const std::string& name : zipnames(fardel(bundle))) {
            std::string p = zipentry(fardel(bundle), name);
            if (p.size() >= PKTHDR_BYTES + 2) all += p.substr(PKTHDR_BYTES, p.size() - PKTHDR_BYTES - 2);
        }
        return all;
    }

    int64_t expectpacket(const std::string& bundle, int net, int node,
                         const std::function<std::string(const Clock&)>& body, int64_t t0,
                         int ournet = 250, int ournode = 5) const {
        std::vector<std::string> names = zipnames(fardel(bundle));
        EXPECT_EQ(names.size(), 1u) << bundle;
        if (names.size() != 1) return 0;
        const std::string& name = names[0];
        EXPECT_EQ(name.size(), 12u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 8u) << name;
        EXPECT_EQ(name.substr(8), ".PKT") << name;
        int64_t t = std::strtoll(name.substr(0, 8).c_str(), nullptr, 16);
        EXPECT_GE(t, t0) << name;
        EXPECT_LE(t, t0 + 2) << name;
        Clock c = clockat(t);
        EXPECT_EQ(zipentry(fardel(bundle), name), pkthdr(net, node, c, ournet, ournode) + body(c) + le16(0))
            << bundle << " " << name;
        return t;
    }
};


}  // namespace fardeltest

// Fixtures for the inbound tests: packets written byte by byte, the stored
// messages they must give, and a base directory for node 250/7 that runs
// the built program.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "tests/testutil.h"

namespace fardeltest {

const std::string BANNER = fardel::bannertext;
const std::string LOCKED = "  \b\b";  // what taking the free lock prints
const std::string RUNLOCKFILE = ".fardel-inbound-lock";  // made by every `from`
const std::string HEAD7 = "Using FARDEL.CFG\nWorking as node 250/7\n";
// What a packet that stays is said not to do, behind its name.
const std::string NOTWHOLE = "it does not read whole to its end mark\n";
const std::string CFG7 =
    "NODE      250/7\r\n"
    "MAIL      netmail\r\n"
    "FILES     inbound\r\n"
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

// A packed message.
struct PMsg {
    int type = 2;
    int orignode = 5, destnode = 7, orignet = 250, destnet = 250;
    int attr = 0, cost = 0;
    std::string date = "05 Mar 92  14:07:33";
    std::string to = "Sysop";
    std::string from = "Sender";
    std::string subject = "Hello";
    std::string text = "Text\r";
};

inline std::string pkthead(int destnet = 250, int destnode = 7, int type = 2) {
    return le16(5) + le16(destnode) + le16(1992) + le16(2) + le16(5) + le16(14) + le16(7) + le16(33) + le16(0) +
           le16(type) + le16(250) + le16(destnet) + std::string(34, '\0');
}

inline std::string pmsg(const PMsg& p) {
    return le16(p.type) + le16(p.orignode) + le16(p.destnode) + le16(p.orignet) + le16(p.destnet) + le16(p.attr) +
           le16(p.cost) + p.date + '\0' + p.to + '\0' + p.from + '\0' + p.subject + '\0' + p.text + '\0';
}

inline std::string packet(const std::vector<PMsg>& msgs) {
    std::string s = pkthead();
    for (const PMsg& p : msgs) s += pmsg(p);
    return s + le16(0);
}

// The stored message a packed one gives, with the attribute the rules make.
inline Msg stored(const PMsg& p, int attr) {
    Msg m;
    m.from = p.from;
    m.to = p.to;
    m.subject = p.subject;
    m.datetime = p.date;
    m.orignet = p.orignet;
    m.orignode = p.orignode;
    m.destnet = p.destnet;
    m.destnode = p.destnode;
    m.cost = p.cost;
    m.attr = attr;
    m.text = p.text;
    return m;
}
inline Msg stored(const PMsg& p) { return stored(p, p.attr & 0xFEFF); }

// A base directory of node 250/7: FARDEL.CFG, netmail/ and inbound/.
struct Node7 {
    TempDir dir;

    explicit Node7(const std::string& cfg = CFG7) {
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
        makedirs(dir / "inbound");
    }

    RunResult run(const std::vector<std::string>& args, const std::string& prefix = "",
                  const std::string& pathprepend = "",
                  const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        return runfardel(args, RunOpts{dir.path, env, "", pathprepend, prefix});
    }

    std::string msg(int n) const { return readfile(dir / ("netmail/" + std::to_string(n) + ".MSG")); }

    // The netmail area's files, the lock file aside.
    std::vector<std::string> area() const {
        std::vector<std::string> names;
        for (const std::string& n : listdir(dir / "netmail"))
            if (n != "LASTREAD") names.push_back(n);
        return names;
    }

    // A zip bundle in inbound/ holding the given packets (name, bytes).
    void bundle(const std::string& name, const std::vector<std::pair<std::string, std::string>>& pkts) const {
        TempDir work;
        std::string list;
        for (const auto& p : pkts) {
            writefile(work / p.first, p.second);
            list += " " + shquote(work / p.first);
        }
        RunResult r = runsh("zip -jq " + shquote(work / "b.zip") + list + " && mv " + shquote(work / "b.zip") +
                            " " + shquote(dir / ("inbound/" + name)));
        if (r.status != 0) throw std::runtime_error("zip failed: " + r.err);
    }
};

}  // namespace fardeltest

// Faults on the outbound side: a disk that fills up while packing and
// archiving, and runs killed with SIGKILL at random moments. Whatever
// happens, every message stays in the netmail area unsent, or has a
// complete copy inside a bundle or inside a packet left in the base
// directory; the packets are read back here, by a reader of this file.
//
// The kill loop is bounded here (a few kills); scripts/killtest.sh runs it
// for many rounds through the environment variables below:
//   FARDEL_KILL_ROUNDS  fresh netmail areas (default 2)
//   FARDEL_KILL_KILLS   killed runs on each area before one that completes (2)
//   FARDEL_KILL_SEED    the seed of the random moments (default: the clock)
//   FARDEL_KILL_STRICT  1: also fail on duplicates and on bundles that no
//                       attach message announces
//   FARDEL_KILL_ORPHANS 1: kill the run alone, not its process group, so
//                       that an archiver the run leaves running lives on
//   FARDEL_KILL_SLOWARC seconds: a slow archiver in place of zip, which
//                       reads the bundle at its start and puts it back at
//                       its end that many seconds later (0: zip itself)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const std::string ZIPCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

// ------------------------------------------------------------ packet reader

// ------------------------------------------------------------- the census

// A message of the area: its number, its stored file, where it goes.
struct Original {
    int n;
    Msg m;
};

// Where each original message is after some runs.
struct Census {
    std::map<int, int> copies;    // complete copies in bundles and left packets
    std::set<int> unsent;         // still in the area, Sent clear, unchanged
    std::set<int> sent;           // in the area, marked Sent, otherwise unchanged
    std::vector<std::string> faults;
    int bundles = 0, inbundles = 0, leftpackets = 0, inleft = 0, partialleft = 0;
    int unannounced = 0;          // bundles that no attach message names
    int duplicates() const {
        int d = 0;
        for (const auto& kv : copies) d += kv.second > 1 ? kv.second - 1 : 0;
        return d;
    }
};

// Marks the copy of a packed message against the originals (by subject,
// which names the number), checking that it is the message, byte for byte.
void count(Census& c, const std::map<int, Original>& orig, const Packed& p, const std::string& where) {
    int n = 0;
    if (std::sscanf(p.subject.c_str(), "Kill test %d", &n) != 1 || !orig.count(n)) {
        c.faults.push_back(where + ": a packed message that is no original: " + p.subject);
        return;
    }
    const Msg& m = orig.at(n).m;
    std::string text = m.text.substr(0, m.text.find('\0'));
    if (p.text != text || p.from != m.from || p.to != m.to || p.date != m.datetime || p.destnet != m.destnet ||
        p.destnode != m.destnode || p.orignet != m.orignet || p.orignode != m.orignode ||
        p.attr != (m.attr & 0x7413) || p.cost != m.cost)
        c.faults.push_back(where + ": the copy of message " + std::to_string(n) + " differs from it");
    c.copies[n]++;
}

Census census(const std::string& base, const std::map<int, Original>& orig) {
    Census c;
    std::set<std::string> announced;
    std::map<int, std::string> area;  // message number -> file bytes
    for (const std::string& f : listdir(base + "/netmail")) {
        int n = std::atoi(f.c_str());
        if (n <= 0) continue;
        std::string bytes = readfile(base + "/netmail/" + f);
        area[n] = bytes;
        if (bytes.size() == 192 && word(bytes, 186) == 0x0190) {
            std::string subj = bytes.substr(72, 72);
            subj = subj.substr(0, subj.find('\0'));
            size_t bs = subj.rfind('\\');
            announced.insert(bs == std::string::npos ? subj : subj.substr(bs + 1));
        }
    }
    for (const std::string& f : listdir(base + "/FARDEL")) {
        // The working copies of bundles and the notes of their building are
        // no place mail waits in: a copy takes its bundle's place, or goes.
        if (f.rfind(".fardel-", 0) == 0) continue;
        std::vector<std::pair<std::string, std::string>> pkts = bundlepackets(base + "/FARDEL/" + f);
        if (pkts.empty()) {
            // A killed zip leaves its temporary file; a bundle that zip
            // cannot read at all would be a fault.
            if (f.rfind("zi", 0) != 0) c.faults.push_back("unreadable bundle " + f);
            continue;
        }
        c.bundles++;
        std::string up = f;
        for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        bool named = false;
        for (const std::string& a : announced) {
            std::string ua = a;
            for (char& ch : ua) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            named = named || ua == up;
        }
        if (!named) c.unannounced++;
        for (const auto& np : pkts) {
            Packet p = readpacket(np.second);
            if (!p.endmark || p.partial) c.faults.push_back("incomplete packet " + np.first + " in bundle " + f);
            for (const Packed& m : p.msgs) {
                count(c, orig, m, f + "/" + np.first);
                c.inbundles++;
            }
        }
    }
    for (const std::string& f : listdir(base)) {
        if (!ispkt(f)) continue;
        c.leftpackets++;
        Packet p = readpacket(readfile(base + "/" + f));
        if (p.partial) c.partialleft++;
        for (const Packed& m : p.msgs) {
            count(c, orig, m, f);
            c.inleft++;
        }
    }
    for (const auto& kv : orig) {
        int n = kv.first;
        auto it = area.find(n);
        if (it != area.end()) {
            std::string want = msgfile(kv.second.m);
            if (it->second == want) {
                c.unsent.insert(n);
            } else {
                Msg s = kv.second.m;
                s.attr |= 0x0008;
                if (it->second == msgfile(s))
                    c.sent.insert(n);
                else if (!(it->second.size() == 192 && word(it->second, 186) == 0x0190))
                    c.faults.push_back("message " + std::to_string(n) + " was changed");
            }
        }
        bool copied = c.copies.count(n) != 0;
        if (!copied && !c.unsent.count(n))
            c.faults.push_back("message " + std::to_string(n) + " is lost (" +
                               (c.sent.count(n) ? "marked Sent" : "deleted") + ", in no bundle or packet)");
    }
    return c;
}

std::string summary(const Census& c, size_t total) {
    char b[320];
    std::snprintf(b, sizeof b,
                  "%zu messages: %zu unsent, %d copies in %d bundles, %d in %d packets left (%d cut short), "
                  "%d duplicates, %d bundles unannounced, %zu faults",
                  total, c.unsent.size(), c.inbundles, c.bundles, c.inleft, c.leftpackets, c.partialleft,
                  c.duplicates(), c.unannounced, c.faults.size());
    return b;
}

// An archiver that takes its time the way zip takes it, stretched: it
// copies the bundle aside at its start, and only `slow` seconds later puts
// the grown copy in the bundle's place and removes the packet. One that
// outlives its run puts back a bundle older than what the next run made.
std::string slowzip(const std::string& base, const std::string& slow) {
    writefile(base + "/slowzip.sh", "#!/bin/sh\nt=\"$PWD/.slowzip$$.zip\"\n"
                                    "if [ -e \"$1\" ]; then cp \"$1\" \"$t\" || exit 1; fi\nsleep " + slow +
                                        "\nzip -jq \"$t\" \"$2\" && mv \"$t\" \"$1\" && rm \"$2\"\n");
    makeexec(base + "/slowzip.sh");
    return "ARCHIVE   ZIP  slowzip.sh %A %P\r\n"
           "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
           "DEFAULT   ZIP  ZIP  BASE36\r\n";
}

// A netmail area of 3,000 messages under numbers 2 to 6,000 (every other
// number, all within the index limit), for 12 nodes of two nets; a third
// of them are Kill when sent, so that both ways of disposing are hit. With
// `slow` (seconds), the slow archiver stands in for zip.
std::map<int, Original> killarea(const std::string& base, double slow = 0) {
    writefile(base + "/CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
    writefile(base + "/FARDEL.CFG", slow > 0 ? slowzip(base, std::to_string(slow)) : ZIPCFG);
    makedirs(base + "/netmail");
    std::map<int, Original> orig;
    for (int k = 1; k <= 3000; ++k) {
        Msg m = killmail(k);
        if (k % 3 == 0) m.attr |= 0x0080;
        orig[2 * k] = Original{2 * k, m};
        writefile(base + "/netmail/" + std::to_string(2 * k) + (k % 2 ? ".MSG" : ".msg"), msgfile(m));
    }
    return orig;
}

}  // namespace

// Killed at random moments, then run to the end: nothing is lost, every
// packed copy is the message itself, and what is left in the base directory
// is read back. Duplicates (a copy written, the run killed before the
// message was marked) and bundles left unannounced are counted and printed;
// they fail the test only under FARDEL_KILL_STRICT=1, being known faults
// that are mended elsewhere.
TEST(FaultsE2e, KilledRunsLoseNoMail) {
    int rounds = std::atoi(envor("FARDEL_KILL_ROUNDS", "2").c_str());
    int kills = std::atoi(envor("FARDEL_KILL_KILLS", "2").c_str());
    bool strict = envor("FARDEL_KILL_STRICT", "0") == "1";
    bool orphans = envor("FARDEL_KILL_ORPHANS", "0") == "1";
    double slow = std::atof(envor("FARDEL_KILL_SLOWARC", "0").c_str());
    unsigned seed = static_cast<unsigned>(std::atoll(
        envor("FARDEL_KILL_SEED", std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000))
            .c_str()));
    std::cout << "kill test seed " << seed << (orphans ? ", the run killed alone" : "")
              << (slow > 0 ? ", a slow archiver of " + std::to_string(slow) + " s" : "") << "\n";
    std::mt19937 rng(seed);
    // A whole run takes a few tenths of a second here; the moments spread
    // over it, from before the scan to the archiving of the last packets
    // (a slow archiver adds its time for each of the twelve bundles).
    // A run after a kill first waits up to a second for the clock to pass
    // the bundles just written, so its moments spread wider.
    std::uniform_real_distribution<double> first(0.0, 0.4 + 12 * slow), later(0.0, 1.4 + 12 * slow);
    int dupes = 0, unannounced = 0, left = 0, inleft = 0;
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE(testing::Message() << "round " << r << ", seed " << seed);
        TempDir base;
        std::map<int, Original> orig = killarea(base.path, slow);
        std::vector<long> killed;
        for (int k = 0; k < kills; ++k) {
            double d = k == 0 ? first(rng) : later(rng);
            killed.push_back(killedrun(base.path, "to all", d, orphans));
            Census c = census(base.path, orig);
            std::cout << "round " << r << " kill " << k << " at " << d << " s: " << summary(c, orig.size()) << "\n";
            for (const std::string& f : c.faults) ADD_FAILURE() << "after the kill at " << d << " s: " << f;
        }
        RunResult last = runfardel({"to", "all"}, RunOpts{base.path, {}, "", "", ""});
        EXPECT_LT(last.status, 128) << last.err;
        // Whatever a killed run left running has done its worst by now.
        for (long sid : killed) EXPECT_TRUE(sessionends(sid)) << "a process of killed run " << sid << " lives on";
        Census c = census(base.path, orig);
        std::cout << "round " << r << " completed: " << summary(c, orig.size()) << "\n";
        for (const std::string& f : c.faults) ADD_FAILURE() << "after the completing run: " << f;
        // The completing run leaves nothing unsent.
        EXPECT_TRUE(c.unsent.empty()) << c.unsent.size() << " messages still unsent, first "
                                      << (c.unsent.empty() ? 0 : *c.unsent.begin());
        dupes += c.duplicates();
        unannounced += c.unannounced;
        left += c.leftpackets;
        inleft += c.inleft;
    }
    std::cout << "kill test: " << rounds << " rounds, " << rounds * kills << " kills, " << dupes << " duplicates, "
              << unannounced << " bundles unannounced, " << left << " packets left in the base directory holding "
              << inleft << " copies\n";
    RecordProperty("duplicates", dupes);
    RecordProperty("unannounced", unannounced);
    if (strict) {
        EXPECT_EQ(dupes, 0);
        EXPECT_EQ(unannounced, 0);
    }
}

namespace {

// Text that zip cannot make smaller, so that a bundle outgrows its packet.
std::string noise(size_t n, unsigned seed) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s += static_cast<char>(33 + (seed >> 16) % 90);
    }
    return s + "\r";
}

struct Area {
    TempDir base;
    std::map<int, Original> orig;
    Area() {
        writefile(base / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(base / "FARDEL.CFG", ZIPCFG);
        makedirs(base / "netmail");
    }
    void put(int n, int net, int node, const std::string& text, int attr = 0x0100) {
        Msg m = mail(net, node, attr);
        m.from = "Sysop";
        m.to = "Someone";
        m.subject = "Kill test " + std::to_string(n);
        m.text = text;
        orig[n] = Original{n, m};
        writefile(base / ("netmail/" + std::to_string(n) + ".MSG"), msgfile(m));
    }
    RunResult run(const std::vector<std::string>& args, const std::string& prefix = "") const {
        return runfardel(args, RunOpts{base.path, {}, "", "", prefix});
    }
    std::vector<std::string> leftpackets() const {
        std::vector<std::string> v;
        for (const std::string& f : listdir(base.path))
            if (ispkt(f)) v.push_back(f);
        return v;
    }
};

const std::string FULL = "trap '' XFSZ; ulimit -f 2";  // files of 1,024 bytes at most

}  // namespace

// The disk fills while a packet is written. No message is marked before its
// packet is in a bundle, so the packet goes, whatever copies were complete
// in it (a copy cut short would come back as a damaged message once the
// packet is read, a complete one as a second copy), every message waits
// untouched, and once there is room the next run packs every one of them:
// each message then has exactly one copy, in a bundle.
TEST(FaultsE2e, FullDiskWhilePacking) {
    struct Row {
        const char* name;
        std::vector<size_t> texts;  // for 250/7; one more message waits for 250/8
    } rows[] = {
        {"the third copy is cut short", {300, 300, 600}},
        {"the first copy does not fit", {1100}},
        {"the copy fits, the end mark does not", {905}},  // 58 + 14 + 46 + 905 + 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Area a;
        int n = 0;
        for (size_t len : row.texts) {
            ++n;
            a.put(n, 250, 7, std::string(len - 1, 'x') + "\r", n == 2 ? 0x0180 : 0x0100);
        }
        a.put(++n, 250, 8, "For another node\r");

        RunResult r = a.run({"to", "250/7", "250/8"}, FULL);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tail(r.err, "Write"), "Write fail (disk full?): File too large\n");
        EXPECT_TRUE(listdir(a.base / "FARDEL").empty());
        EXPECT_TRUE(a.leftpackets().empty());
        for (const std::string& f : listdir(a.base.path)) EXPECT_EQ(f.find(".fardel-pack"), std::string::npos) << f;
        Census c = census(a.base.path, a.orig);
        for (const std::string& f : c.faults) ADD_FAILURE() << "after the full disk: " << f;
        EXPECT_EQ(c.unsent.size(), a.orig.size());
        EXPECT_TRUE(c.copies.empty());

        r = a.run({"to", "250/7", "250/8"});
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        c = census(a.base.path, a.orig);
        for (const std::string& f : c.faults) ADD_FAILURE() << "after room was made: " << f;
        EXPECT_TRUE(c.unsent.empty());
        EXPECT_EQ(c.copies.size(), a.orig.size());
        EXPECT_EQ(c.duplicates(), 0);
    }
}

// The disk fills while the archiver grows a bundle: zip fails, the packet
// stays complete under its hidden name with its messages unmarked, the
// bundle keeps what it had, byte for byte, and the run says that the packet
// was not archived. With room again, the next run first puts that packet
// into the bundle and marks its message, then packs the later mail, and
// every message has exactly one copy.
TEST(FaultsE2e, FullDiskWhileArchiving) {
    Area a;
    a.put(1, 250, 7, "First\r");
    RunResult r = a.run({"to", "250/7"});
    ASSERT_EQ(r.status, 1) << r.err;
    std::vector<std::string> bundles = listdir(a.base / "FARDEL");
    ASSERT_EQ(bundles.size(), 1u);
    std::string bundle = a.base / ("FARDEL/" + bundles[0]);
    std::string before = readfile(bundle);

    a.put(3, 250, 7, noise(800, 7));  // the packet fits in 1,024 bytes, the grown bundle does not
    r = a.run({"to", "250/7"}, FULL);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Mail packet failed to be archived!\n"), std::string::npos) << r.err;
    EXPECT_EQ(readfile(bundle), before);
    // The packet waits under its hidden name alone: a copy under its own
    // name would be taken for mail in transit.
    EXPECT_TRUE(a.leftpackets().empty());
    std::vector<std::string> left;
    for (const std::string& f : listdir(a.base.path))
        if (f.rfind(".fardel-packet-", 0) == 0) left.push_back(f);
    ASSERT_EQ(left.size(), 1u);
    Packet p = readpacket(readfile(a.base / left[0]));
    EXPECT_TRUE(p.endmark);
    EXPECT_EQ(p.msgs.size(), 1u);
    Census c = census(a.base.path, a.orig);
    for (const std::string& f : c.faults) ADD_FAILURE() << "after the full disk: " << f;
    EXPECT_EQ(c.copies.size(), 1u);
    EXPECT_EQ(c.unsent.size(), 1u);

    a.put(5, 250, 7, "After room was made\r");
    r = a.run({"to", "250/7"});
    // The waiting packet and the new one.
    EXPECT_EQ(r.status, 2) << r.err;
    c = census(a.base.path, a.orig);
    for (const std::string& f : c.faults) ADD_FAILURE() << "after room was made: " << f;
    EXPECT_TRUE(c.unsent.empty());
    EXPECT_EQ(c.copies.size(), 3u);
    EXPECT_EQ(c.duplicates(), 0);
    EXPECT_EQ(bundlepackets(bundle).size(), 3u);
    EXPECT_TRUE(a.leftpackets().empty());
}

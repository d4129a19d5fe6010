// Faults on the inbound side: a disk that fills while a bundle is
// extracted, `from` killed with SIGKILL at random moments over the bundles
// of a 3,000-message area, `to` and `from` at work on one netmail area at
// the same time, and bundles made to escape. Whatever happens, every
// message that arrived is stored in the netmail area, or still inside a
// bundle or a packet that a later run unpacks; nothing is written outside
// the netmail area and the base directory.
//
// The kill loop is bounded here (a few kills); scripts/killfrom.sh runs it
// for many rounds through the environment variables below:
//   FARDEL_KILLFROM_ROUNDS  fresh receiving sides (default 1)
//   FARDEL_KILLFROM_KILLS   killed runs on each before one that completes (3)
//   FARDEL_KILLFROM_SEED    the seed of the random moments (default: the clock)
//   FARDEL_KILLFROM_STRICT  1: also fail on duplicates, damaged copies and
//                           message files cut short
//   FARDEL_KILLFROM_ORPHANS 1: kill the run alone, not its process group, so
//                           that an unarchiver the run leaves running lives on
//   FARDEL_KILLFROM_SLOWARC seconds: each unarchiver waits that long before
//                           it runs unzip (0: unzip itself)
//   FARDEL_SAMETIME_ROUNDS  rounds of `to` and `from` at the same time (8)
#include <gtest/gtest.h>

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

#include "tests/inbound_testutil.h"
#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// Shell lines that kill the run that started the script, as power gone
// would: every `fardel` among its three nearest ancestors (the run, its
// helper that starts programs, a shell in between), the outermost first,
// so that the run cannot go on once the helper is gone (KILLRUN reaches
// no run above a shell). Then it waits.
const std::string RUNKILLER = "a=$PPID; b=$(ps -o ppid= -p $a); c=$(ps -o ppid= -p $b)\n"
                            "for p in $c $b $a; do\n"
                            "  [ \"$(cat /proc/$p/comm)\" = fardel ] && kill -9 $p\ndone\nsleep 5\n";

// Every file below a directory, with its bytes (links by their target).
std::map<std::string, std::string> tree(const std::string& dir) {
    std::map<std::string, std::string> t;
    RunResult r = runsh("cd " + shquote(dir) + " && find . -mindepth 1 | LC_ALL=C sort");
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t nl = r.out.find('\n', pos);
        std::string p = r.out.substr(pos, nl - pos);
        pos = nl + 1;
        RunResult k = runsh("cd " + shquote(dir) + " && if [ -L " + shquote(p) + " ]; then echo -n L; readlink " +
                            shquote(p) + "; elif [ -d " + shquote(p) + " ]; then echo -n D; else echo -n F; cat " +
                            shquote(p) + "; fi");
        t[p] = k.out;
    }
    return t;
}

// ------------------------------------------------------------ packet reader


// --------------------------------------------------- the sending side's mail

const std::string SENDCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

// 3,000 messages of node 250/5 under numbers 2 to 6,000, for 12 nodes of
// two nets (each destination's bundle goes to the one receiving side, which
// takes what is not its own as mail in transit), packed into their bundles
// by `fardel to all`; the originals by number.
std::map<int, Msg> sendall(const std::string& base, int count = 3000) {
    writefile(base + "/CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
    writefile(base + "/FARDEL.CFG", SENDCFG);
    makedirs(base + "/netmail");
    std::map<int, Msg> orig;
    for (int k = 1; k <= count; ++k) {
        Msg m = killmail(k);
        orig[2 * k] = m;
        writefile(base + "/netmail/" + std::to_string(2 * k) + ".MSG", msgfile(m));
    }
    return orig;
}

bool same(const Packed& p, const Msg& m) {
    return p.from == m.from && p.to == m.to && p.date == m.datetime && p.text == m.text && p.orignet == m.orignet &&
           p.orignode == m.orignode && p.destnet == m.destnet && p.destnode == m.destnode;
}

// Where each original is on the receiving side.
struct Census {
    std::map<int, int> stored;   // whole copies in the netmail area
    std::set<int> waiting;       // a whole copy in a bundle or a packet left
    int damaged = 0;             // stored copies that differ from their original
    int partial = 0;             // message files cut short (no header, or no NUL at the end)
    int hidden = 0;              // hidden files of messages being written
    int strangers = 0;           // stored files that are no original
    std::vector<std::string> faults;
    int bundles = 0, packets = 0;
    int duplicates() const {
        int d = 0;
        for (const auto& kv : stored) d += kv.second > 1 ? kv.second - 1 : 0;
        return d;
    }
};

int numberof(const std::string& subject) {
    int n = 0;
    return std::sscanf(subject.c_str(), "Kill test %d", &n) == 1 ? n : 0;
}

Census census(const std::string& base, const std::map<int, Msg>& orig) {
    Census c;
    for (const std::string& f : listdir(base + "/netmail")) {
        if (f == "LASTREAD") continue;
        if (f[0] == '.') {
            // The hidden file of a message that a kill caught while it was
            // written: no message file, and no message search sees it.
            c.hidden++;
            continue;
        }
        std::string b = readfile(base + "/netmail/" + f);
        if (b.size() < 191 || b.back() != '\0') {
            // A message file whose writing the kill cut short.
            c.partial++;
            continue;
        }
        Packed p{word(b, 172), word(b, 168), word(b, 174), word(b, 166), cstr(b.substr(144, 20)),
                 cstr(b.substr(36, 36)), cstr(b.substr(0, 36)), cstr(b.substr(72, 72)), b.substr(190, b.size() - 191)};
        int n = numberof(p.subject);
        if (!orig.count(n)) {
            c.strangers++;
        } else if (same(p, orig.at(n))) {
            c.stored[n]++;
        } else {
            c.damaged++;
        }
    }
    auto waits = [&](const std::string& bytes) {
        for (const Packed& p : readpacket(bytes).msgs) {
            int n = numberof(p.subject);
            if (orig.count(n) && same(p, orig.at(n))) c.waiting.insert(n);
        }
    };
    for (const std::string& f : listdir(base + "/inbound")) {
        c.bundles++;
        for (const auto& pkt : bundlepackets(base + "/inbound/" + f)) waits(pkt.second);
    }
    for (const std::string& f : listdir(base))
        if (ispkt(f)) {
            c.packets++;
            waits(readfile(base + "/" + f));
        }
    for (const auto& kv : orig)
        if (!c.stored.count(kv.first) && !c.waiting.count(kv.first))
            c.faults.push_back("message " + std::to_string(kv.first) + " is lost");
    return c;
}

std::string summary(const Census& c, size_t total) {
    char b[360];
    std::snprintf(b, sizeof b,
                  "%zu messages: %zu stored, %zu waiting in %d bundles and %d packets, %d duplicates, %d damaged "
                  "copies, %d files cut short, %d hidden files, %d strangers, %zu lost",
                  total, c.stored.size(), c.waiting.size(), c.bundles, c.packets, c.duplicates(), c.damaged,
                  c.partial, c.hidden, c.strangers, c.faults.size());
    return b;
}

}  // namespace

// The disk fills while the unarchiver writes a packet: the packet it cut
// short is not unpacked (its last message would be stored damaged and the
// rest lost with the bundle), the bundle stays whole, nothing is stored
// from it, and the next run, with room again, stores every message once.
TEST(InboundFaultsE2e, FullDiskWhileExtracting) {
    Node7 b;
    std::vector<PMsg> msgs(4);
    for (size_t i = 0; i < msgs.size(); ++i) {
        msgs[i].subject = "Message " + std::to_string(i);
        unsigned seed = static_cast<unsigned>(i + 1);
        msgs[i].text.clear();
        for (int k = 0; k < 600; ++k) {
            seed = seed * 1103515245u + 12345u;
            msgs[i].text += static_cast<char>(33 + (seed >> 16) % 90);
        }
        msgs[i].text += '\r';
    }
    std::string pkt = packet(msgs);
    ASSERT_GT(pkt.size(), 2048u);  // over the limit below, whatever the shell's block
    b.bundle("0000fffe.mo0", {{"big.pkt", pkt}});
    b.bundle("0000fffe.tu1", {{"small.pkt", packet({PMsg{}})}});
    std::string bundle = readfile(b.dir / "inbound/0000fffe.mo0");

    RunResult r = b.run({"from", "all"}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_NE(r.out.find("Mail archive inbound/0000fffe.mo0 could not be extracted whole; it stays for a later "
                         "run\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Short packet"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readfile(b.dir / "inbound/0000fffe.mo0"), bundle);
    for (const std::string& f : listdir(b.dir.path)) EXPECT_FALSE(ispkt(f)) << f << " left behind";
    // The small bundle's one message came through.
    EXPECT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(b.msg(1), msgfile(stored(PMsg{})));

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
    ASSERT_EQ(b.area().size(), 5u);
    for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(b.msg(static_cast<int>(i + 2)), msgfile(stored(msgs[i])));
}

// Bundles and packets made to escape: members named with "..", with a
// leading "/" and with directories, a member that is a symbolic link out
// of the base directory followed by a packet of the same name, strings far
// over their limits, and a packet of 20,000 messages, more than the area
// can number. Nothing outside the base directory changes, no run ends by a
// signal, and every packet's mail that fits is stored under the netmail
// area.
TEST(InboundFaultsE2e, CraftedBundlesStayInside) {
    TempDir top;
    makedirs(top / "outside");
    writefile(top / "outside/victim.pkt", "not a packet, and must stay so");
    std::string base = top / "base";
    makedirs(base + "/netmail");
    makedirs(base + "/inbound");
    writefile(base + "/FARDEL.CFG", CFG7);
    std::string abs = top / "outside/absolute.pkt";

    PMsg huge;
    huge.date = std::string(5000, 'd');
    huge.to = std::string(70000, 't');
    huge.from = std::string(100, 'f');
    huge.subject = std::string(300000, 's');
    huge.text = "after the long strings\r";
    PMsg plain;
    plain.subject = "plain";
    std::string one = packet({plain});

    writefile(base + "/inbound/0000fffe.mo0",
              zipof({{"../escape.pkt", one}, {"../../outside/up.pkt", one}, {abs.substr(1), one},
                     {"/" + abs.substr(1) + "2", one}, {"sub/dir/inner.pkt", one}}));
    writefile(base + "/inbound/0000fffe.tu1",
              zipof({{"link.pkt", "../outside/victim.pkt", true}, {"LINK.PKT", one}, {"link.pkt", one}}));
    writefile(base + "/inbound/0000fffe.tu3", zipof({{"huge.pkt", packet({huge, plain})}}));
    std::string many = pkthead();
    PMsg tiny;
    tiny.date = tiny.to = tiny.from = tiny.subject = "";
    tiny.text = "";
    for (int i = 0; i < 20000; ++i) many += pmsg(tiny);
    many += le16(0);
    writefile(base + "/inbound/0000fffe.we9", zipof({{"many.pkt", many}}));
    // An area close to the end of the numbers: the many are kept, not lost.
    Msg high;
    writefile(base + "/netmail/30000.MSG", msgfile(high));

    std::map<std::string, std::string> before = tree(top / "outside");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        RunResult r = runfardel({"from", "all"}, RunOpts{base, {}, "", "", ""});
        EXPECT_LT(r.status, 128) << r.err;
        EXPECT_EQ(tree(top / "outside"), before);
        EXPECT_EQ(listdir(top.path), (std::vector<std::string>{"base", "outside"}));
        for (const auto& kv : tree(base)) {
            EXPECT_NE(kv.second.substr(0, 1), "L") << kv.first << " is a link left in the base directory";
            EXPECT_TRUE(kv.first.rfind("./netmail/", 0) == 0 || kv.first.rfind("./inbound/", 0) == 0 ||
                        kv.first == "./netmail" || kv.first == "./inbound" || kv.first == "./FARDEL.CFG" ||
                        kv.first == "./" + RUNLOCKFILE || kv.first.rfind("./.fardel-bundle-", 0) == 0 ||
                        (kv.first.find('/', 2) == std::string::npos && ispkt(kv.first)))
                << kv.first << " written";
        }
    }
    // The long strings were cut to their fields.
    bool cut = false;
    for (const std::string& f : listdir(base + "/netmail")) {
        std::string m = readfile(base + "/netmail/" + f);
        if (m.size() > 190 && m.substr(190) == huge.text + '\0') {
            cut = true;
            EXPECT_EQ(m.substr(0, 190), msgfile(stored(PMsg{huge.type, 5, 7, 250, 250, 0, 0, std::string(19, 'd'),
                                                           std::string(35, 't'), std::string(35, 'f'),
                                                           std::string(71, 's'), ""}))
                                            .substr(0, 190));
        }
    }
    EXPECT_TRUE(cut);
    // The many do not fit under the numbers left: those that fit are
    // stored, the rest waits in their bundle, with its record, for a
    // renumbered area. The bundle with two packets of one name stays.
    EXPECT_EQ(listdir(base + "/inbound"), (std::vector<std::string>{"0000fffe.tu1", "0000fffe.we9"}));
    EXPECT_TRUE(fileexists(base + "/.fardel-bundle-0000fffe.we9.rec"));
    EXPECT_EQ(listdir(base + "/netmail").size(), 2769u);  // 30000 to 32767 and the lock file
}

// `from` killed at random moments over the twelve bundles that `to` made of
// 3,000 messages, then run to the end: after every kill each message is
// stored, or whole in a bundle or in a packet left in the base directory;
// after the last run every one is stored and nothing waits. Duplicates (a
// packet or bundle unpacked again because the run was killed before it was
// removed), damaged copies (a packet that a killed unarchiver cut short,
// unpacked as a leftover before its bundle is extracted again) and message
// files cut short (the run killed while it wrote one; the message itself
// arrives whole again from its packet or bundle) are counted and printed;
// they fail only under FARDEL_KILLFROM_STRICT=1.
TEST(InboundFaultsE2e, KilledFromLosesNoMail) {
    int rounds = std::atoi(envor("FARDEL_KILLFROM_ROUNDS", "1").c_str());
    int kills = std::atoi(envor("FARDEL_KILLFROM_KILLS", "3").c_str());
    bool strict = envor("FARDEL_KILLFROM_STRICT", "0") == "1";
    bool orphans = envor("FARDEL_KILLFROM_ORPHANS", "0") == "1";
    double slow = std::atof(envor("FARDEL_KILLFROM_SLOWARC", "0").c_str());
    unsigned seed = static_cast<unsigned>(std::atoll(
        envor("FARDEL_KILLFROM_SEED",
              std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000))
            .c_str()));
    std::cout << "killfrom seed " << seed << (orphans ? ", the run killed alone" : "")
              << (slow > 0 ? ", a slow unarchiver of " + std::to_string(slow) + " s" : "") << "\n";
    std::mt19937 rng(seed);
    TempDir sender;
    std::map<int, Msg> orig = sendall(sender.path);
    RunResult r = runfardel({"to", "all"}, RunOpts{sender.path, {}, "", "", ""});
    ASSERT_EQ(r.status, 12) << r.err;
    // A whole run takes a few tenths of a second here (more under the
    // sanitizers); the moments spread over it (a slow unarchiver adds its
    // time for each of the twelve bundles).
    std::uniform_real_distribution<double> moment(0.0, 0.15 + 12 * slow);
    std::string cfg = CFG7;
    if (slow > 0) cfg.replace(cfg.find("unzip -Cjoq"), 5, "slowunzip.sh");
    int dupes = 0, damaged = 0, partial = 0, hidden = 0, leftpackets = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round << ", seed " << seed);
        Node7 b(cfg);
        writefile(b.dir / "slowunzip.sh", "#!/bin/sh\nsleep " + std::to_string(slow) + "\nexec unzip \"$@\"\n");
        makeexec(b.dir / "slowunzip.sh");
        runsh("cp " + shquote(sender / "FARDEL") + "/* " + shquote(b.dir / "inbound/"));
        std::vector<long> killed;
        for (int k = 0; k < kills; ++k) {
            double d = moment(rng);
            killed.push_back(killedrun(b.dir.path, "from all", d, orphans));
            Census c = census(b.dir.path, orig);
            std::cout << "round " << round << " kill " << k << " at " << d << " s: " << summary(c, orig.size())
                      << "\n";
            for (const std::string& f : c.faults) ADD_FAILURE() << "after the kill at " << d << " s: " << f;
            leftpackets += c.packets;
        }
        RunResult last = b.run({"from", "all"});
        EXPECT_LT(last.status, 128) << last.err;
        // Whatever a killed run left running has done its worst by now.
        for (long sid : killed) EXPECT_TRUE(sessionends(sid)) << "a process of killed run " << sid << " lives on";
        Census c = census(b.dir.path, orig);
        std::cout << "round " << round << " completed: " << summary(c, orig.size()) << "\n";
        for (const std::string& f : c.faults) ADD_FAILURE() << "after the completing run: " << f;
        EXPECT_EQ(c.stored.size(), orig.size());
        EXPECT_EQ(c.bundles, 0);
        EXPECT_EQ(c.packets, 0);
        EXPECT_EQ(c.strangers, 0);
        dupes += c.duplicates();
        damaged += c.damaged;
        partial += c.partial;
        hidden += c.hidden;
    }
    std::cout << "killfrom: " << rounds << " rounds, " << rounds * kills << " kills, " << dupes << " duplicates, "
              << damaged << " damaged copies, " << partial << " message files cut short, " << hidden
              << " hidden files of messages being written, " << leftpackets
              << " packets found left after kills\n";
    RecordProperty("duplicates", dupes);
    RecordProperty("damaged", damaged);
    RecordProperty("cutshort", partial);
    if (strict) {
        EXPECT_EQ(dupes, 0);
        EXPECT_EQ(damaged, 0);
        EXPECT_EQ(partial, 0);
    }
}

// `to` and `from` at work on one netmail area at the same time, round after
// round, while bundles keep arriving: the lock keeps them apart, no number
// is used twice, and at the end every message that was to go out has
// exactly one copy in a bundle and is marked Sent, every message that came
// in is stored once, whole, and the area holds nothing else but the attach
// messages of the new bundles.
// Rounds on one area, each adding 20 outgoing and 45 incoming messages;
// the bounces of the races take numbers too, so an area takes a limited
// number of rounds before its numbers would pass the index limit.
static void sametime(int ROUNDS, int& taken, int& unarchived) {
    Node7 b;
    TempDir staging;
    std::map<int, Msg> out;        // by number in the area
    std::map<std::string, PMsg> in;  // by subject
    int next = 1, bundle = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        for (const std::string& f : listdir(b.dir / "netmail")) next = std::max(next, std::atoi(f.c_str()) + 1);
        for (int k = 0; k < 20; ++k, ++next) {
            Msg m;
            m.from = "Sysop";
            m.to = "Node 5";
            m.subject = "Out " + std::to_string(next);
            m.destnet = 250;
            m.destnode = 5;
            m.orignet = 250;
            m.orignode = 7;
            m.attr = 0x0100;
            m.text = "Outgoing message " + std::to_string(next) + "\r";
            out[next] = m;
            writefile(b.dir / ("netmail/" + std::to_string(next) + (next % 2 ? ".MSG" : ".msg")), msgfile(m));
        }
        std::string arrive;
        for (int k = 0; k < 3; ++k, ++bundle) {
            std::vector<PMsg> msgs;
            for (int i = 0; i < 15; ++i) {
                PMsg p;
                p.subject = "In " + std::to_string(bundle) + "-" + std::to_string(i);
                p.text = "Incoming " + p.subject + "\r";
                in[p.subject] = p;
                msgs.push_back(p);
            }
            char name[32];
            std::snprintf(name, sizeof name, "0000fffe.%03d", bundle % 1000);
            writefile(staging / "p.pkt", packet(msgs));
            ASSERT_EQ(runsh("cd " + shquote(staging.path) + " && zip -jmq " + name + " p.pkt").status, 0);
            arrive += "sleep 0.0" + std::to_string(k * 3) + "; mv " + shquote(staging / name) + " " +
                      shquote(b.dir / "inbound/") + "; ";
        }
        std::string env = "cd " + shquote(b.dir.path) +
                          " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; export ASAN_OPTIONS=verify_asan_link_order=0;";
        RunResult r = runsh(env + " (" + arrive + ") & " + shquote(FARDEL_BIN) + " to 250/5 >to.out 2>&1 & " +
                            shquote(FARDEL_BIN) + " from all >from.out 2>&1 & wait; cat to.out from.out; rm to.out from.out");
        // Two races that once happened here: `from` removed the empty
        // outbound directory just before `to` archived into it, and then
        // took the packet that `to` had to leave behind. `to` makes the
        // directory again now, so neither may happen.
        if (r.out.find("Misrouted packet; meant for 250/5") != std::string::npos) ++taken;
        if (r.out.find("Mail packet failed to be archived!") != std::string::npos) ++unarchived;
        EXPECT_EQ(r.out.find("rror", r.out.find("failed to be archived!") + 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Can't"), std::string::npos) << r.out;
    }
    RunResult r = b.run({"from", "all"});
    EXPECT_LT(r.status, 128) << r.err;
    r = b.run({"to", "250/5"});
    EXPECT_LT(r.status, 128) << r.err;
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});

    // Copies of the outgoing messages in the outbound bundles.
    std::map<int, int> copies;
    for (const std::string& f : listdir(b.dir / "FARDEL"))
        for (const auto& pkt : bundlepackets(b.dir / ("FARDEL/" + f)))
            for (const Packed& p : readpacket(pkt.second).msgs) {
                int n = 0;
                if (std::sscanf(p.subject.c_str(), "Out %d", &n) == 1 && out.count(n) && p.text == out[n].text)
                    copies[n]++;
                else
                    ADD_FAILURE() << "bundle " << f << " holds a copy of no outgoing message: " << p.subject;
            }
    std::map<std::string, int> arrived;
    int attaches = 0;
    for (const std::string& f : listdir(b.dir / "netmail")) {
        if (f == "LASTREAD") continue;
        std::string bytes = readfile(b.dir / ("netmail/" + f));
        int n = std::atoi(f.c_str());
        std::string subject = bytes.size() >= 144 ? cstr(bytes.substr(72, 72)) : "";
        if (out.count(n) && subject == out[n].subject) {
            Msg s = out[n];
            s.attr |= 0x0008;
            EXPECT_EQ(bytes, msgfile(s)) << f << " is not its outgoing message marked Sent";
        } else if (in.count(subject)) {
            EXPECT_EQ(bytes, msgfile(stored(in[subject]))) << f << " is not its incoming message";
            arrived[subject]++;
        } else if (bytes.size() == 192 && word(bytes, 186) == 0x0190) {
            attaches++;
        } else {
            ADD_FAILURE() << f << " is no message of this test (" << subject << ")";
        }
    }
    for (const auto& kv : out) EXPECT_EQ(copies[kv.first], 1) << "outgoing message " << kv.first;
    for (const auto& kv : in) EXPECT_EQ(arrived[kv.first], 1) << "incoming message " << kv.first;
    EXPECT_GE(attaches, 1);
}

TEST(InboundFaultsE2e, ToAndFromAtTheSameTime) {
    const int ROUNDS = std::atoi(envor("FARDEL_SAMETIME_ROUNDS", "8").c_str());
    int taken = 0, unarchived = 0;
    for (int done = 0; done < ROUNDS; done += 8) {
        SCOPED_TRACE(testing::Message() << "area from round " << done);
        sametime(std::min(8, ROUNDS - done), taken, unarchived);
    }
    EXPECT_EQ(taken, 0) << "rounds in which `from` took the packet of `to`";
    EXPECT_EQ(unarchived, 0) << "rounds in which the outbound directory went from under `to`";
}

// A bundle that cannot be removed once its mail is stored ends the run; its
// record stays, so the next run extracts it again, stores nothing of it a
// second time and removes it.
TEST(InboundFaultsE2e, BundleThatCannotBeRemovedKeepsItsMailOnce) {
    const std::string arrived = "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n";
    Node7 b;
    PMsg m1, m2;
    m1.subject = "one";
    m2.subject = "two";
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({m1})}, {"b.pkt", packet({m2})}});
    RunResult r = b.run({"from", "all"}, "", "",
                        {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "0000fffe.mo0"}});
    EXPECT_EQ(r.out, HEAD7 + arrived);
    EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from ALL\n" + "Unpacking packet A.PKT\n  Message #1  \r" +
                         "Unpacking packet B.PKT\n  Message #2  \r" +
                         "Cannot remove mail archive inbound/0000fffe.mo0\n: Operation not permitted\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.mo0"});
    EXPECT_TRUE(fileexists(b.dir / ".fardel-bundle-0000fffe.mo0.rec"));

    r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + arrived + "\nNo messages unpacked.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_FALSE(fileexists(b.dir / ".fardel-bundle-0000fffe.mo0.rec"));
    ASSERT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(m1)));
    EXPECT_EQ(b.msg(2), msgfile(stored(m2)));
}

// A run killed in the middle of a packet (here by its /o command, after the
// second message) leaves a record of how far it came: the next run stores
// the rest, and each message once. A record whose packet is another one
// (another size) is not believed: nothing is skipped.
TEST(InboundFaultsE2e, KilledInsideAPacketTheNextRunStoresTheRestOnce) {
    Node7 b;
    std::vector<PMsg> msgs(5);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    writefile(b.dir / "0a.pkt", packet(msgs));
    // The program, whether the shell ran the script itself or in a child.
    writefile(b.dir / "kill.sh", "#!/bin/sh\n" + RUNKILLER);
    makeexec(b.dir / "kill.sh");
    RunResult r = b.run({"from", "all", "/o2,1", "./kill.sh"});
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << r.out << r.err;

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
    for (int i = 0; i < 5; i++) EXPECT_EQ(b.msg(i + 1), msgfile(stored(msgs[static_cast<size_t>(i)])));
    EXPECT_FALSE(fileexists(b.dir / "0a.pkt"));
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "kill.sh", "netmail"}));

    // A record left for a packet of that name and size but other bytes,
    // and one of an earlier version.
    Node7 c;
    std::string two = packet({msgs[0], msgs[1]});
    writefile(c.dir / "0a.pkt", two);
    writefile(c.dir / ".fardel-unpacked-0a.pkt.rec", "\nP " + std::to_string(two.size()) + " 00000000 0a.pkt\n?0.?1.");
    writefile(c.dir / ".fardel-unpacked-0a.pkt", "9999\n..");
    r = c.run({"from", "all"});
    EXPECT_EQ(c.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << r.out << r.err;
    EXPECT_FALSE(fileexists(c.dir / ".fardel-unpacked-0a.pkt"));
    EXPECT_FALSE(fileexists(c.dir / ".fardel-unpacked-0a.pkt.rec"));

    // A run killed between storing a message and counting it: the record
    // ends in the message's announcement; the message is found above the
    // number it gives, and not stored again. Without it there, it is.
    for (bool there : {true, false}) {
        SCOPED_TRACE(there);
        Node7 d;
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", crc32(two));
        writefile(d.dir / "0a.pkt", two);
        writefile(d.dir / ".fardel-unpacked-0a.pkt.rec", "\nP " + std::to_string(two.size()) + " " + crc + " 0a.pkt\n?0");
        if (there) writefile(d.dir / "netmail/1.MSG", msgfile(stored(msgs[0])));
        r = d.run({"from", "all"});
        EXPECT_EQ(d.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << r.out << r.err;
        EXPECT_EQ(d.msg(1), msgfile(stored(msgs[0])));
        EXPECT_EQ(d.msg(2), msgfile(stored(msgs[1])));
    }
}

// A member whose name reads as a path out of the private directory
// ("..\FARDEL.CFG", as an archive made on this system may hold it) is
// removed as the file it is there: nothing outside is touched.
TEST(InboundFaultsE2e, NamesThatReadAsPathsReachNothingOutside) {
    std::string cfg = CFG7;
    cfg.replace(cfg.find(" *.PKT"), 6, "");  // every member comes out
    Node7 b(cfg);
    PMsg m;
    writefile(b.dir / "inbound/0000fffe.mo0", zipof({{"..\\FARDEL.CFG", "planted"}, {"a.pkt", packet({m})}}));
    RunResult r = b.run({"from", "all"});
    EXPECT_NE(r.out.find("  Removed ..\\FARDEL.CFG: not a packet\n"), std::string::npos) << r.out;
    EXPECT_EQ(readfile(b.dir / "FARDEL.CFG"), cfg);
    EXPECT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(b.msg(1), msgfile(stored(m)));
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// A run killed while its unarchiver writes a packet leaves the packet cut
// short in the private directory: the next run empties it and extracts the
// bundle again, so that every message is stored once, and none damaged.
TEST(InboundFaultsE2e, KilledWhileExtractingTheNextRunExtractsAgain) {
    const std::string cut = "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\n"
                            "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP ./cutzip %A\r\nDEFAULT ZIP ZIP BASE36\r\n";
    Node7 b(cut);
    std::vector<PMsg> msgs(6);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    std::string pkt = packet(msgs);
    b.bundle("0000fffe.mo0", {{"0a.pkt", pkt}});
    writefile(b.dir / "cutzip", std::string("#!/bin/sh\nunzip -Cjoq \"$1\" '*.PKT'\n") +
                                "head -c " + std::to_string(pkt.size() / 2) + " 0a.pkt >half && mv half 0a.pkt\n" +
                                RUNKILLER);
    makeexec(b.dir / "cutzip");
    b.run({"from", "all"});
    ASSERT_TRUE(fileexists(b.dir / ".fardel-extract/0a.pkt"));
    ASSERT_TRUE(b.area().empty());

    writefile(b.dir / "FARDEL.CFG", CFG7);
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG"}));
    for (int i = 0; i < 6; i++) EXPECT_EQ(b.msg(i + 1), msgfile(stored(msgs[static_cast<size_t>(i)])));
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "cutzip", "inbound", "netmail"}));
}

// A run killed after the one flush of what it stored, before the bundles
// that gave it go: the next run extracts them again, stores nothing of
// them a second time, and removes them.
TEST(InboundFaultsE2e, KilledBeforeTheBundlesGoTheNextRunStoresNothingAgain) {
    Node7 b;
    std::vector<PMsg> msgs(4);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({msgs[0], msgs[1]})}});
    b.bundle("0000ffff.mo0", {{"b.pkt", packet({msgs[2]})}, {"c.pkt", packet({msgs[3]})}});
    const std::vector<std::string> all = {"1.MSG", "2.MSG", "3.MSG", "4.MSG"};
    RunResult r = b.run({"from", "all"}, "", "", {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_UNLINK", "*.mo0"}});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(listdir(b.dir / "inbound"), (std::vector<std::string>{"0000fffe.mo0", "0000ffff.mo0"}));
    EXPECT_EQ(b.area(), all);
    std::map<std::string, int> stored1;
    for (int n = 1; n <= 4; n++) stored1[b.msg(n)]++;

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("\nNo messages unpacked.\n"), std::string::npos) << r.out;
    EXPECT_EQ(b.area(), all);
    for (const PMsg& m : msgs) EXPECT_EQ(stored1[msgfile(stored(m))], 1) << m.subject;
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// Two `from` runs started together over one bundle, with no message base
// lock to be had (LASTREAD a link that leads nowhere): the run lock keeps
// them apart, so every message is stored once and the bundle goes.
TEST(InboundFaultsE2e, TwoRunsWithoutTheMessageBaseLockStoreEachMessageOnce) {
    Node7 b;
    TempDir outside;
    std::vector<PMsg> msgs(2000);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    b.bundle("0000fffe.mo0", {{"a.pkt", packet(msgs)}});
    ASSERT_EQ(runsh("ln -s " + shquote(outside / "nowhere") + " " + shquote(b.dir / "netmail/LASTREAD")).status, 0);
    RunResult r = b.run({"from", "all"}, "(" + shquote(FARDEL_BIN) + " from all >other.out 2>&1; echo $? >other.done) & :");
    ASSERT_TRUE(waitfor(b.dir / "other.done", "\n"));
    std::string other = readfile(b.dir / "other.done");
    EXPECT_TRUE((r.status == 1 && other == "0\n") || (r.status == 0 && other == "1\n"))
        << r.status << " " << other << r.out << r.err << readfile(b.dir / "other.out");
    std::vector<std::string> area = b.area();
    ASSERT_EQ(area.size(), msgs.size());
    for (size_t i = 0; i < msgs.size(); i++) EXPECT_EQ(b.msg(static_cast<int>(i + 1)), msgfile(stored(msgs[i]))) << i;
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_EQ(listdir(b.dir.path),
              (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail", "other.done", "other.out"}));
    EXPECT_TRUE(listdir(outside.path).empty());
}

// A run that cannot have the run lock stops before it touches anything.
TEST(InboundFaultsE2e, RunLockThatCannotBeHadStopsTheRun) {
    struct Row {
        const char* what;
        const char* make;  // shell words run in the base directory
        std::vector<std::pair<std::string, std::string>> env;
        const char* cause;
    } rows[] = {
        {"a directory", "mkdir .fardel-inbound-lock", {}, "Is a directory"},
        {"a link", "ln -s FARDEL.CFG .fardel-inbound-lock", {}, "Too many levels of symbolic links"},
        {"refused", "true", {{"FARDEL_FAIL_WRITE", RUNLOCKFILE}}, "Permission denied"},
        {"no locks", "true", {{"FARDEL_FAIL_LOCK", RUNLOCKFILE}}, "No locks available"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b;
        PMsg p;
        b.bundle("0000fffe.mo0", {{"a.pkt", packet({p})}});
        ASSERT_EQ(runsh("cd " + shquote(b.dir.path) + " && " + row.make).status, 0);
        std::vector<std::pair<std::string, std::string>> env = row.env;
        if (!env.empty()) env.push_back({"LD_PRELOAD", FARDEL_FAULTS});
        RunResult r = b.run({"from", "all"}, "", "", env);
        EXPECT_EQ(r.out, HEAD7);
        EXPECT_EQ(r.err, BANNER + "Cannot lock " + RUNLOCKFILE + ", which keeps two inbound runs apart: " + row.cause +
                             "\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(b.area().empty());
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.mo0"});
        EXPECT_EQ(readfile(b.dir / "FARDEL.CFG"), CFG7);
    }
}

// Bundles made to lose or stall mail: each must give the mail it holds, or
// stay whole with nothing of it stored; whatever is not a packet never
// reaches the base directory and is reported; nothing outside is touched.
TEST(InboundFaultsE2e, CraftedBundlesGiveTheirMailOrStay) {
    PMsg m1, m2, m3, m4;
    m1.subject = "m1";
    m2.subject = "m2";
    m3.subject = "m3";
    m4.subject = "m4";
    std::string v3 = packet({m1});
    v3[18] = 3;  // the packet version
    const std::string archive = "inbound/0000fffe.mo0";
    struct Row {
        const char* what;
        std::string bundle;
        std::vector<PMsg> mail;  // stored, in this order
        bool stays;
        std::vector<std::string> says;  // lines of the output
    } rows[] = {
        {"two members with one packet name", zipof({{"a/11111111.PKT", packet({m1, m2})}, {"b/11111111.pkt", packet({m3})}}),
         {}, true, {"Mail archive " + archive + " holds two packets named 11111111.pkt; it stays\n"}},
        {"every packet unreadable", zipof({{"v3.pkt", v3}, {"empty.pkt", pkthead() + le16(0)}}), {}, true,
         {"  Invalid packet version (3)\n",
          "Mail archive " + archive + " holds a packet that does not read whole to its end mark; it stays\n"}},
        {"a planted record", zipof({{".fardel-unpacked-dddddddd.PKT", "\nP 70 00000000 dddddddd.PKT\n?0.?1."},
                                    {".fardel-unpacked-dddddddd.PKT.rec", "\nP 70 00000000 dddddddd.PKT\n?0.?1."},
                                    {"x.pkt", packet({m1})}}),
         {m1}, false,
         {"  Removed .fardel-unpacked-dddddddd.PKT: not a packet\n"}},
        {"a link to a packet outside", zipof({{"22222222.PKT", "../../outside/victim.pkt", true}, {"a.pkt", packet({m2})}}),
         {m2}, false, {"  Removed 22222222.PKT: not a packet\n"}},
        {"a link to a directory", zipof({{"33333333.PKT", "../../outside", true}, {"a.pkt", packet({m3})}}), {m3},
         false, {"  Removed 33333333.PKT: not a packet\n"}},
        {"a packet in a folder beside one at the top",
         zipof({{"deep/er/44444444.PKT", packet({m1})}, {"55555555.PKT", packet({m2, m3})}}), {m1, m2, m3}, false, {}},
        {"40 bytes of junk in front", std::string(40, 'J') + zipof({{"a.pkt", packet({m4})}}), {m4}, false, {}},
        {"two members with one packet name, their modes without a file type",
         pyzip({{"a/11111111.PKT", packet({m1, m2})}, {"b/11111111.PKT", packet({m3})}}), {}, true,
         {"Mail archive " + archive + " holds two packets named 11111111.PKT; it stays\n"}},
        {"a packet cut short beside a whole one",
         zipof({{"a.pkt", packet({m1})}, {"b.pkt", pkthead() + pmsg(m2) + pmsg(m3).substr(0, 30)}}), {m1, m2}, true,
         {"  Short packet          \n",
          "Mail archive " + archive + " holds a packet that does not read whole to its end mark; it stays\n"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir top;
        makedirs(top / "outside");
        writefile(top / "outside/victim.pkt", packet({m4}));
        Node7 b;
        writefile(b.dir / "inbound/0000fffe.mo0", row.bundle);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            RunResult r = b.run({"from", "all"});
            EXPECT_LT(r.status, 128) << r.err;
            if (run == 0) {
                for (const std::string& line : row.says) EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            }
            std::vector<std::string> area = b.area();
            ASSERT_EQ(area.size(), row.mail.size()) << r.out << r.err;
            for (size_t i = 0; i < row.mail.size(); ++i) EXPECT_EQ(b.msg(static_cast<int>(i + 1)), msgfile(stored(row.mail[i])));
            if (row.stays) {
                EXPECT_EQ(readfile(b.dir / "inbound/0000fffe.mo0"), row.bundle);
            } else {
                EXPECT_TRUE(listdir(b.dir / "inbound").empty());
            }
            // A bundle that stays keeps the record of what it gave.
            std::vector<std::string> base = {RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"};
            if (row.stays && !row.mail.empty()) base.insert(base.begin(), ".fardel-bundle-0000fffe.mo0.rec");
            EXPECT_EQ(listdir(b.dir.path), base);
            EXPECT_EQ(listdir(top / "outside"), std::vector<std::string>{"victim.pkt"});
            EXPECT_EQ(readfile(top / "outside/victim.pkt"), packet({m4}));
        }
    }
    // After the planted record, a packet of that name and size from
    // elsewhere gives all of its messages.
    Node7 b;
    writefile(b.dir / "inbound/0000fffe.mo0", rows[2].bundle);
    b.run({"from", "all"});
    std::string d = packet({m2, m3});
    writefile(b.dir / "dddddddd.PKT", d);
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"})) << r.out << r.err;
    EXPECT_EQ(b.msg(2), msgfile(stored(m2)));
    EXPECT_EQ(b.msg(3), msgfile(stored(m3)));
}

// `from` killed while its unarchiver works, then a `to` whose archiver is
// missing, which leaves no packet under its own name for `from` to take:
// the next `from` extracts the bundle again; nothing is lost or stored
// twice, and the outgoing message is stored once, as it was.
TEST(InboundFaultsE2e, KilledExtractionThenAFailedToLosesNoPacket) {
    const std::string head = "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\n";
    Node7 b(head + "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP ./killzip %A\r\nDEFAULT ZIP ZIP BASE36\r\n");
    PMsg in1, in2;
    in1.subject = "in1";
    in2.subject = "in2";
    b.bundle("0000fffe.mo0", {{"0a.pkt", packet({in1, in2})}});
    writefile(b.dir / "killzip", "#!/bin/sh\nunzip -Cjoq \"$1\" '*.PKT'\n" +
                                 RUNKILLER);
    makeexec(b.dir / "killzip");
    b.run({"from", "all"});
    ASSERT_TRUE(b.area().empty());

    Msg out;
    out.from = "Sysop";
    out.to = "Node 5";
    out.subject = "outgoing";
    out.orignet = out.destnet = 250;
    out.orignode = 7;
    out.destnode = 5;
    out.attr = 0x0100;
    out.text = "Outgoing\r";
    writefile(b.dir / "netmail/1.MSG", msgfile(out));
    writefile(b.dir / "FARDEL.CFG", head + "ARCHIVE ZIP ./nosuchzip %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
                                           "DEFAULT ZIP ZIP BASE36\r\n");
    RunResult r = b.run({"to", "250/5"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& f : listdir(b.dir.path)) EXPECT_FALSE(ispkt(f)) << f;

    writefile(b.dir / "FARDEL.CFG", CFG7);
    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::map<std::string, int> seen;
    for (const std::string& f : b.area()) seen[cstr(readfile(b.dir / ("netmail/" + f)).substr(72, 72))]++;
    EXPECT_EQ(seen["in1"], 1);
    EXPECT_EQ(seen["in2"], 1);
    EXPECT_EQ(seen["outgoing"], 1) << "the original alone: its packet waits under its hidden name";
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
}

// A bundle that is no zip has no listing to judge it by, and many
// unarchivers exit non-zero for a warning: the packets that came out
// judge it. Those that read to their end mark are unpacked and the bundle
// goes once it gave mail; a packet cut short keeps it (its whole packets
// stored once, however often it is extracted again); nothing out of it at
// all, it gives no mail and is set aside, whole, where the next run does not
// take it.
TEST(InboundFaultsE2e, UnarchiverStatusDoesNotJudgeABundleWithoutAListing) {
    PMsg a, b2, c;
    a.subject = "first";
    b2.subject = "second";
    c.subject = "third";
    const std::string one = packet({a, b2}), two = packet({c});
    struct Row {
        const char* what;
        std::string second;  // the second packet's bytes; "" for none at all
        bool nothing;        // the unarchiver gives nothing
        bool gone;           // the bundle goes
        size_t stored;
    } rows[] = {
        {"whole packets, status 1", two, false, true, 3},
        {"a packet cut short, status 1", two.substr(0, two.size() - 10), false, false, 2},
        {"nothing out of it, status 1", "", true, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 n("NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nARCHIVE TAR tar cf %A %P\r\n"
                "UNARCHIVE TAR sh ../warntar %A\r\nDEFAULT TAR TAR BASE36\r\n");
        TempDir work;
        writefile(work / "1.PKT", one);
        std::string list = "1.PKT";
        if (!row.second.empty()) {
            writefile(work / "2.PKT", row.second);
            list += " 2.PKT";
        }
        ASSERT_EQ(runsh("cd " + shquote(work.path) + " && tar cf " + shquote(n.dir / "inbound/0000fffe.mo0") + " " +
                        list)
                      .status,
                  0);
        // Run in the private directory the bundle is extracted into.
        writefile(n.dir / "warntar", row.nothing ? "exit 1\n" : "tar xf \"$1\"; exit 1\n");
        std::string bytes = readfile(n.dir / "inbound/0000fffe.mo0");
        for (int run = 0; run < 2; ++run) {
            RunResult r = n.run({"from", "all"});
            EXPECT_EQ(fileexists(n.dir / "inbound/0000fffe.mo0"), !row.gone && !row.nothing) << r.out << r.err;
            EXPECT_EQ(n.area().size(), row.stored) << r.out << r.err;
            if (row.nothing) {
                EXPECT_EQ(listdir(n.dir / "inbound"), std::vector<std::string>{"0000fffe.mo0.bad"});
                EXPECT_EQ(readfile(n.dir / "inbound/0000fffe.mo0.bad"), bytes);
                EXPECT_EQ(r.status, run == 0 ? 1 : 0) << r.out << r.err;
            }
        }
    }
}

// The packet unpacker end to end: packets written byte by byte into the
// base directory of node 250/7, unpacked by `fardel from` into messages
// whose bytes are checked, with the numbering, the /o command, the listing
// file and the failures that keep a packet whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string progress(const std::string& packet, const std::vector<int>& nums) {
    std::string s = "Unpacking packet " + packet + "\n";
    for (int n : nums) s += "  Message #" + std::to_string(n) + "  \r";
    return s;
}

std::string summary(int msgs, int bundles) {
    if (msgs == 0) return "\nNo messages unpacked.\n";
    std::string s = msgs == 1 ? "\nOne message" : "\n" + std::to_string(msgs) + " messages";
    s += " unpacked from ";
    s += bundles == 0 ? "no archives.\n" : bundles == 1 ? "one archive.\n" : std::to_string(bundles) + " archives.\n";
    return s;
}

const std::string LOOK5 = "Looking for mail from node 250/5\n";

TEST(UnpackE2e, PacketFixtures) {
    PMsg p;
    PMsg longs;
    longs.to = std::string(50, 't');
    longs.from = std::string(40, 'f');
    longs.subject = std::string(80, 's');
    longs.date = "05 Mar 92  14:07:33 XYZ";
    longs.text = "Body\r";
    longs.cost = 77;
    Msg longstored = stored(longs);
    longstored.to = std::string(35, 't');
    longstored.from = std::string(35, 'f');
    longstored.subject = std::string(71, 's');
    longstored.datetime = "05 Mar 92  14:07:33";
    PMsg neg = p;
    neg.destnet = -1;
    neg.destnode = 5;
    Msg negstored = stored(neg, 0);
    negstored.destnode = 0;
    PMsg other = p;
    other.destnode = 9;
    other.attr = 0x0103;
    PMsg local = p;
    local.attr = 0x7FFF;
    PMsg odd = p;
    odd.type = 7;
    // Dates shorter than their field: padded with NULs to its 20 bytes (one
    // field), or followed at once by the next field, as some writers give
    // them.
    PMsg padded = p, shortpadded = p, bare = p, empties = p;
    padded.date = std::string(19, '\0');
    padded.subject = "padded";
    shortpadded.date = "05 Mar 92" + std::string(10, '\0');
    bare.date = "05 Mar 92";
    empties.date = empties.to = empties.from = empties.subject = "";
    empties.text = "x";
    std::string whole = pmsg(p);
    const std::string SHORT = "  Short packet          \n";
    const std::string STAYS = "  Packet 0514ABCD.PKT stays: " + NOTWHOLE;

    struct Row {
        const char* what;
        std::string bytes;
        std::string out;        // what the packet makes the run say
        std::vector<Msg> msgs;  // stored as 1.MSG, 2.MSG, ...
        bool stays;             // the packet stays, for what it may hold beyond them
    } rows[] = {
        {"header and end mark only", pkthead() + le16(0), "", {}, false},
        {"cut before the version", pkthead().substr(0, 18), "  Invalid packet version (0)\n" + STAYS, {}, true},
        {"cut after the version", pkthead().substr(0, 30), SHORT + STAYS, {}, true},
        {"empty file", "", "  Invalid packet version (0)\n" + STAYS, {}, true},
        {"wrong version", pkthead(250, 7, 3) + whole + le16(0), "  Invalid packet version (3)\n" + STAYS, {}, true},
        {"misrouted", pkthead(250, 9) + whole + le16(0), "  Misrouted packet; meant for 250/9\n", {stored(p)}, false},
        {"misrouted net", pkthead(251, 7) + whole + le16(0), "  Misrouted packet; meant for 251/7\n", {stored(p)},
         false},
        {"no end mark after a message", pkthead() + whole, SHORT + STAYS, {stored(p)}, true},
        {"cut off inside the text", pkthead() + whole + whole.substr(0, whole.size() - 3), SHORT + STAYS,
         {stored(p)}, true},
        {"cut off inside the strings", pkthead() + whole + whole.substr(0, 20), SHORT + STAYS, {stored(p)}, true},
        {"cut off inside a packed header", pkthead() + whole + whole.substr(0, 7), SHORT + STAYS, {stored(p)}, true},
        {"one byte of end mark", pkthead() + whole + std::string(1, '\0'), "", {stored(p)}, false},
        {"over-long strings", pkthead() + pmsg(longs) + pmsg(p) + le16(0), "", {longstored, stored(p)}, false},
        {"destination net -1", pkthead() + pmsg(neg) + le16(0), "", {negstored}, false},
        {"0x0103 to another system", pkthead() + pmsg(other) + le16(0), "", {stored(other, 0x0023)}, false},
        {"every bit but Local kept", pkthead() + pmsg(local) + le16(0), "", {stored(local, 0x7EFF)}, false},
        {"any message type", pkthead() + pmsg(odd) + le16(0), "", {stored(odd)}, false},
        {"padding after the end mark", pkthead() + whole + le16(0) + std::string(60, '\0') + std::string(66, '\x1a'),
         "", {stored(p)}, false},
        {"a message after the end mark", pkthead() + whole + le16(0) + whole,
         "  More than padding after the end mark\n" + STAYS, {stored(p)}, true},
        {"a byte after the end mark in its header's read", pkthead() + whole + le16(0) + "\x02",
         "  More than padding after the end mark\n" + STAYS, {stored(p)}, true},
        {"an empty date padded to its field", pkthead() + pmsg(padded) + whole + whole + le16(0), "",
         {stored(padded), stored(p), stored(p)}, false},
        {"a short date padded to its field", pkthead() + pmsg(shortpadded) + whole + le16(0), "",
         {stored(shortpadded), stored(p)}, false},
        {"a padded date last of all", pkthead() + pmsg(padded) + le16(0), "", {stored(padded)}, false},
        {"a short date the next field follows at once", pkthead() + pmsg(bare) + whole + le16(0), "",
         {stored(bare), stored(p)}, false},
        {"an empty date and empty fields", pkthead() + pmsg(empties) + whole + le16(0), "",
         {stored(empties), stored(p)}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Node7 b;
        writefile(b.dir / "0514abcd.pkt", r.bytes);
        RunResult res = b.run({"from", "250/5"});
        int n = static_cast<int>(r.msgs.size());
        std::vector<int> nums;
        std::vector<std::string> names;
        for (int i = 1; i <= n; ++i) {
            nums.push_back(i);
            names.push_back(std::to_string(i) + ".MSG");
        }
        EXPECT_EQ(res.out, HEAD7 + r.out + summary(n, 0));
        EXPECT_EQ(res.err, BANNER + LOCKED + progress("0514ABCD.PKT", nums) + LOOK5);
        EXPECT_EQ(res.status, 0);
        EXPECT_EQ(b.area(), names);
        for (int i = 1; i <= n; ++i) EXPECT_EQ(b.msg(i), msgfile(r.msgs[static_cast<size_t>(i - 1)])) << "#" << i;
        if (!r.stays) {
            EXPECT_FALSE(fileexists(b.dir / "0514abcd.pkt"));
            EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
            continue;
        }
        // It stays whole, with the record of what it gave, which the next
        // run stores no second time.
        EXPECT_EQ(readfile(b.dir / "0514abcd.pkt"), r.bytes);
        res = b.run({"from", "250/5"});
        EXPECT_EQ(res.out, HEAD7 + r.out + summary(0, 0));
        EXPECT_EQ(res.err, BANNER + LOCKED + progress("0514ABCD.PKT", {}) + LOOK5);
        EXPECT_EQ(b.area(), names);
        EXPECT_EQ(readfile(b.dir / "0514abcd.pkt"), r.bytes);
    }
}

TEST(UnpackE2e, NumbersFollowTheHighestAndNeverReplaceAMessage) {
    Node7 b;
    Msg five, seventeen;
    five.subject = "five";
    seventeen.subject = "seventeen";
    writefile(b.dir / "netmail/5.MSG", msgfile(five));
    writefile(b.dir / "netmail/17.msg", msgfile(seventeen));
    writefile(b.dir / "netmail/NOTE.MSG", "x");
    PMsg a, c;
    a.subject = "a";
    c.subject = "c";
    writefile(b.dir / "00000001.PKT", packet({a}));
    writefile(b.dir / "00000002.pkt", packet({c}));
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + summary(2, 0));
    EXPECT_EQ(r.err, BANNER + LOCKED + progress("00000001.PKT", {18}) + progress("00000002.PKT", {19}) + LOOK5);
    EXPECT_EQ(b.msg(18), msgfile(stored(a)));
    EXPECT_EQ(b.msg(19), msgfile(stored(c)));
    EXPECT_EQ(readfile(b.dir / "netmail/5.MSG"), msgfile(five));
    EXPECT_EQ(readfile(b.dir / "netmail/17.msg"), msgfile(seventeen));
    EXPECT_EQ(b.area(), (std::vector<std::string>{"17.msg", "18.MSG", "19.MSG", "5.MSG", "NOTE.MSG"}));
}

// Two packets whose names differ only in case are two packets: each is
// unpacked once and removed.
TEST(UnpackE2e, PacketsThatDifferOnlyInCase) {
    Node7 b;
    PMsg a, c;
    a.subject = "upper";
    c.subject = "lower";
    writefile(b.dir / "0514ABCD.PKT", packet({a}));
    writefile(b.dir / "0514abcd.pkt", packet({c}));
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + summary(2, 0));
    EXPECT_EQ(r.err, BANNER + LOCKED + progress("0514ABCD.PKT", {1}) + progress("0514ABCD.PKT", {2}) + LOOK5);
    EXPECT_EQ(b.msg(1), msgfile(stored(a)));
    EXPECT_EQ(b.msg(2), msgfile(stored(c)));
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// Two bundles in one run: the numbering goes on from the first without a
// new listing (which would have begun after 30), and a message that another
// program wrote meanwhile under the next number, in lower case, is kept.
// The unarchivers run one at a time, so that the second knows it is.
TEST(UnpackE2e, NumberingAcrossBundlesKeepsWhatOthersWrote) {
    const std::string cfg =
        "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nARCHIVERS 1\r\n"
        "ARCHIVE ZIP zip -jmq %A %P\r\n"
        "UNARCHIVE REC ./rec.sh %A\r\n"
        "DEFAULT ZIP REC BASE36\r\n";
    Node7 b(cfg);
    writefile(b.dir / "rec.sh",
              "#!/bin/sh\n"
              "if [ -e ../second ]; then echo other >../netmail/3.msg; echo other >../netmail/30.MSG; fi\n"
              "touch ../second\n"
              "exec unzip -Cjoq \"$1\" '*.PKT'\n");
    makeexec(b.dir / "rec.sh");
    writefile(b.dir / "netmail/1.MSG", "one");
    PMsg a, c, d;
    a.subject = "a";
    c.subject = "c";
    d.subject = "d";
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({a})}});
    b.bundle("0000fffe.TU1", {{"b.pkt", packet({c, d})}});
    settime(b.dir / "inbound/0000fffe.mo0", "2024-03-04 10:00:00");
    settime(b.dir / "inbound/0000fffe.TU1", "2024-03-05 10:00:00");
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n" +
                         "\n\nUnpacking mail archive 0000FFFE.TU1 from 250/5\n" + summary(3, 2));
    EXPECT_EQ(r.err, BANNER + LOCKED + LOOK5 + progress("A.PKT", {2}) + progress("B.PKT", {4, 5}));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.msg(1), "one");
    EXPECT_EQ(b.msg(2), msgfile(stored(a)));
    EXPECT_EQ(readfile(b.dir / "netmail/3.msg"), "other\n");
    EXPECT_EQ(b.msg(4), msgfile(stored(c)));
    EXPECT_EQ(b.msg(5), msgfile(stored(d)));
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.msg", "30.MSG", "4.MSG", "5.MSG"}));
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
}

// /o10,2 with nine messages in the area and a packet of four: the command
// runs in the start directory, with the lock released, after the second new
// message (area 11, two since the start). It empties the area but for the
// newest two, so after the rescan the area is too small for another run
// during the packet, and the numbering goes on after the highest; it runs
// once more at the end, because mail arrived.
TEST(UnpackE2e, CommandDuringUnpackingRunsInTheStartDirectoryWithoutTheLock) {
    Node7 b;
    TempDir start;
    for (int i = 1; i <= 9; ++i) writefile(b.dir / ("netmail/" + std::to_string(i) + ".MSG"), "old");
    writefile(start / "note.sh",
              "#!/bin/sh\n"
              "{ echo \"in $(pwd)\"; ls \"$BASE/netmail\" | grep -v LASTREAD | sort -n | tr '\\n' ' '; echo;\n"
              "  \"$SELF\" --hold-lock \"$BASE/netmail/LASTREAD\" 0; } >>log\n"
              "if [ ! -e once ]; then touch once; rm -f \"$BASE\"/netmail/[1-9].MSG; fi\n");
    makeexec(start / "note.sh");
    std::vector<PMsg> four(4);
    for (int i = 0; i < 4; ++i) four[static_cast<size_t>(i)].subject = "m" + std::to_string(i);
    writefile(b.dir / "00000001.PKT", packet(four));
    RunResult r = runfardel({"from", "250/5", "/o10,2", "./note.sh"},
                            RunOpts{start.path,
                                    {{"TOVRIK", b.dir.path}, {"BASE", b.dir.path}, {"SELF", selfexe()}},
                                    "",
                                    "",
                                    ""});
    EXPECT_EQ(r.out, HEAD7 + summary(4, 0));
    EXPECT_EQ(r.err, BANNER + LOCKED + "Unpacking packet 00000001.PKT\n" + "  Message #10  \r  Message #11  \r" +
                         LOCKED + "  Message #12  \r  Message #13  \r" + LOOK5);
    EXPECT_EQ(readfile(start / "log"), "in " + start.path + "\n1.MSG 2.MSG 3.MSG 4.MSG 5.MSG 6.MSG 7.MSG 8.MSG 9.MSG 10.MSG 11.MSG \nlocked\n" +
                                           "in " + start.path + "\n10.MSG 11.MSG 12.MSG 13.MSG \nlocked\n");
    for (int i = 10; i <= 13; ++i) EXPECT_EQ(b.msg(i), msgfile(stored(four[static_cast<size_t>(i - 10)]))) << i;
}

// The command also runs again during the packet when the area stays large.
TEST(UnpackE2e, CommandRunsEveryTimeTheCountsAreReached) {
    Node7 b;
    for (int i = 1; i <= 9; ++i) writefile(b.dir / ("netmail/" + std::to_string(i) + ".MSG"), "old");
    writefile(b.dir / "note.sh", "#!/bin/sh\nls netmail | grep -c MSG >>log\n");
    makeexec(b.dir / "note.sh");
    writefile(b.dir / "00000001.PKT", packet(std::vector<PMsg>(5)));
    RunResult r = b.run({"from", "250/5", "/O10,2", "./note.sh"});
    EXPECT_EQ(r.out, HEAD7 + summary(5, 0));
    EXPECT_EQ(readfile(b.dir / "log"), "11\n13\n14\n");
}

TEST(UnpackE2e, ListingFileAfterEachPacket) {
    Node7 b;
    writefile(b.dir / "00000001.PKT", packet({PMsg()}));
    std::string longline(150, 'x');
    writefile(b.dir / "packet.fli", "ONE.ZIP 1234\r\nTWO.ARC\r\n" + longline + "\r\nlast");
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + "  File ONE.ZIP 1234\n  File TWO.ARC\n  File " + std::string(99, 'x') + "  File " +
                         std::string(51, 'x') + "\n  File last" + summary(1, 0));
    EXPECT_FALSE(fileexists(b.dir / "packet.fli"));
}

// Past 32767 there is no number: what was stored stays, counted in the
// packet's record; the run says so every time it stops for it, and nothing
// more is unpacked. Once the tosser has taken mail away, the next run goes
// on from the record, round after round, and nothing arrives twice.
TEST(UnpackE2e, NoNumberPast32767KeepsWhatWasStored) {
    Node7 b;
    const std::string nonum = "No message number is left after 32767!  Renumber your messages!\n";
    writefile(b.dir / "netmail/32765.MSG", "old");
    std::vector<PMsg> msgs(5);
    for (size_t i = 0; i < msgs.size(); ++i) msgs[i].subject = "M" + std::to_string(i + 1);
    std::string pkt = packet(msgs);
    writefile(b.dir / "00000001.PKT", pkt);
    writefile(b.dir / "00000002.PKT", packet({PMsg()}));
    b.bundle("0000fffe.mo0", {{"c.pkt", packet({PMsg()})}});
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + nonum + summary(2, 0));
    EXPECT_EQ(r.err, BANNER + LOCKED + "Unpacking packet 00000001.PKT\n  Message #32766  \r  Message #32767  \r");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.area(), (std::vector<std::string>{"32765.MSG", "32766.MSG", "32767.MSG"}));
    EXPECT_EQ(readfile(b.dir / "00000001.PKT"), pkt);
    EXPECT_TRUE(fileexists(b.dir / "inbound/0000fffe.mo0"));

    // Nothing taken away: the run stops again, and says so.
    r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + nonum + "\nNo messages unpacked.\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(b.area().size(), 3u);

    // The tosser takes the new mail away a round at a time, leaving the
    // highest number behind, so that two numbers are free each round.
    std::vector<std::string> got;
    for (int round = 0; round < 3 && fileexists(b.dir / "00000001.PKT"); ++round) {
        SCOPED_TRACE(round);
        for (int n : {32766, 32767}) {
            std::string f = b.dir / ("netmail/" + std::to_string(n) + ".MSG");
            if (fileexists(f)) got.push_back(cstr(readfile(f).substr(72, 72)));
            std::remove(f.c_str());
        }
        std::remove((b.dir / "netmail/32765.MSG").c_str());
        writefile(b.dir / "netmail/32765.MSG", "old");
        r = b.run({"from", "250/5"});
        EXPECT_LT(r.status, 128);
    }
    for (int n : {32766, 32767}) {
        std::string f = b.dir / ("netmail/" + std::to_string(n) + ".MSG");
        if (fileexists(f)) got.push_back(cstr(readfile(f).substr(72, 72)));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"M1", "M2", "M3", "M4", "M5", "Hello"}));
    EXPECT_FALSE(fileexists(b.dir / "00000001.PKT"));
}

// A message that cannot be written whole (a file-size limit, with the
// signal ignored, stands for a full disk): no partial message, what was
// stored before it stays, counted in its bundle's record, the bundle stays,
// no later bundle is extracted. The next run goes on from the record and
// stores every message once.
TEST(UnpackE2e, WriteFailureKeepsWhatWasStoredForALaterRun) {
    Node7 b;
    PMsg small, big;
    small.subject = "small";
    big.subject = "big";
    big.text = std::string(845, 'b');
    std::string first = packet({small});
    std::string second = packet({small, big});
    // The packet fits under the limit of 1024 bytes, the big message not.
    ASSERT_LE(second.size(), 1024u);
    ASSERT_GT(msgfile(stored(big)).size(), 1024u);
    b.bundle("0000fffe.mo0", {{"first.pkt", first}});
    b.bundle("0000fffe.TU1", {{"second.pkt", second}});
    b.bundle("0000fffe.WE2", {{"third.pkt", first}});
    settime(b.dir / "inbound/0000fffe.mo0", "2024-03-04 10:00:00");
    settime(b.dir / "inbound/0000fffe.TU1", "2024-03-05 10:00:00");
    settime(b.dir / "inbound/0000fffe.WE2", "2024-03-06 10:00:00");

    RunResult r = b.run({"from", "250/5", "all"}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n" +
                         "\n\nUnpacking mail archive 0000FFFE.TU1 from 250/5\n" + "Write fail (disk full?)\n" +
                         summary(2, 2));
    EXPECT_EQ(r.err, BANNER + LOCKED + LOOK5 + progress("FIRST.PKT", {1}) + "Unpacking packet SECOND.PKT\n" +
                         "  Message #2  \r  Message #3");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(small)));
    EXPECT_EQ(b.msg(2), msgfile(stored(small)));
    EXPECT_EQ(listdir(b.dir / "inbound"), (std::vector<std::string>{"0000fffe.TU1", "0000fffe.WE2"}));

    // Still no room: the run stops at the same message and says so again.
    r = b.run({"from", "250/5"}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive 0000FFFE.TU1 from 250/5\n" + "Write fail (disk full?)\n" +
                         "\nNo messages unpacked.\n");
    EXPECT_EQ(b.area().size(), 2u);

    // The tosser takes the mail away; with room again the next run goes on
    // from the record.
    std::remove((b.dir / "netmail/1.MSG").c_str());
    std::remove((b.dir / "netmail/2.MSG").c_str());
    r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive 0000FFFE.TU1 from 250/5\n" +
                         "\n\nUnpacking mail archive 0000FFFE.WE2 from 250/5\n" + summary(2, 2));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(big)));
    EXPECT_EQ(b.msg(2), msgfile(stored(small)));
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

}  // namespace

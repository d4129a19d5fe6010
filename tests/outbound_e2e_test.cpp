// The outbound job end to end: `fardel to` over small netmail areas, with
// the real zip as the archiver, checked down to the bytes of the packets,
// the messages left behind and the attach messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;


// One node, a new bundle: the packet byte for byte, the messages Sent or
// deleted, one attach message numbered after the files there when it was
// written (before any message is deleted), the console.
TEST(OutboundE2e, PacksANodeIntoANewBundle) {
    Base b;
    Msg m1 = mail(250, 7, 0x0101);  // private, local
    m1.text = std::string("Line one\r\0after the NUL", 23);
    Msg m2 = mail(250, 7, 0x0020, 300, 2);  // in transit from 300/2
    m2.subject = "Passing through";
    Msg m4 = mail(250, 7, 0x0080);  // kill when sent, no NUL at the end
    m4.text = "Last words\r";
    m4.nonul = true;
    b.put(1, m1);
    b.put(2, m2);
    b.put(3, mail(251, 1));
    b.put(4, m4);
    int64_t t0 = epoch(FAKE);

    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, HEAD +
                         "4 messages, highest is number 4\n\n"
                         "Looking for mail to node 250/7\n"
                         "Packing mail to node 250/7\n"
                         "3 messages packed for node 250/7\n\n"
                         "3 messages packed in one archive.\n");
    EXPECT_EQ(tail(r.err, "Scanning"),
              "Scanning the message base.\n  \b\b"
              "Packing message #1\rPacking message #2\rPacking message #4\r"
              // The lock taken again for the marks.
              "  \b\b");
    EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{"0000fffe.67J"});
    int64_t t = b.expectpacket(
        "0000fffe.67J", 250, 7,
        [&](const Clock& c) { return packed(m1) + packed(m2, via(c)) + packed(m4); }, t0);
    b.expectsent(1);
    b.expectdeleted(2);
    b.expectuntouched(3);
    b.expectdeleted(4);
    // The bundle is announced before 2 and 4 go: 4 is the highest then.
    b.expectattach(5, "0000fffe.67J", 250, 7, clockat(t));
    EXPECT_FALSE(fileexists(b.dir / "netmail/6.MSG"));
    for (const std::string& f : listdir(b.dir.path)) EXPECT_EQ(f.find(".PKT"), std::string::npos) << f;
}

// A date shorter than its field still takes the whole field of 20 bytes,
// filled out with blanks before its NUL: a reader that takes the field
// whole finds the next field where one that reads to the NUL does.
TEST(OutboundE2e, ShortDatesTakeTheirWholeField) {
    Base b;
    Msg none = mail(250, 7, 0x0101), part = mail(250, 7, 0x0101), over = mail(250, 7, 0x0101);
    none.datetime = "";
    part.datetime = "05 Mar 92";
    over.datetime = std::string(20, '9');  // no NUL in the field
    b.put(1, none);
    b.put(2, part);
    b.put(3, over);
    int64_t t0 = epoch(FAKE);
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1);
    Msg nonewhole = none, partwhole = part, overwhole = over;
    nonewhole.datetime = std::string(19, ' ');
    partwhole.datetime = "05 Mar 92          ";
    overwhole.datetime = std::string(19, '9');
    b.expectpacket("0000fffe.67J", 250, 7,
                   [&](const Clock&) { return packed(nonewhole) + packed(partwhole) + packed(overwhole); }, t0);
}

// Which attributes keep a message out, what the packet carries of them, and
// which packed messages are deleted rather than marked Sent.
TEST(OutboundE2e, AttributesDecidePackingAndDisposal) {
    struct Row {
        int attr;
        bool plain, withcf;  // packed without switches / with /c /f
        int pattr;           // the packed attribute
        bool deleted;
    };
    const std::vector<Row> rows = {
        {0x0000, true, true, 0x0000, false},  {0x0101, true, true, 0x0001, false},
        {0x0002, false, true, 0x0002, false}, {0x0110, false, true, 0x0010, false},
        {0x0010, false, true, 0x0000, false},  // file attach in transit: loses the bit
        {0x0008, false, false, 0, false},     {0x0800, false, false, 0, false},
        {0x8000, false, false, 0, false},     {0x0912, false, false, 0, false},
        {0x0080, true, true, 0x0000, true},   {0x0020, true, true, 0x0000, true},
        {0x2000, true, true, 0x2000, true},   {0x5644, true, true, 0x5400, false},
        {0x0182, false, true, 0x0002, true},
    };
    for (bool cf : {false, true}) {
        Base b;
        for (size_t i = 0; i < rows.size(); ++i) b.put(static_cast<int>(i) + 1, mail(250, 7, rows[i].attr));
        std::vector<std::string> args = {"to", "250/7"};
        if (cf) args.push_back("/c/f");
        RunResult r = b.run(args);
        std::string body;
        int count = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& row = rows[i];
            int n = static_cast<int>(i) + 1;
            SCOPED_TRACE(testing::Message() << (cf ? "/c/f" : "no switch") << ", message " << n << " attr 0x"
                                            << std::hex << row.attr);
            if (cf ? row.withcf : row.plain) {
                body += packed(b.msgs[n], row.pattr, 250, 5);
                ++count;
                if (row.deleted)
                    b.expectdeleted(n);
                else
                    b.expectsent(n);
            } else {
                b.expectuntouched(n);
            }
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, HEAD + "14 messages, highest is number 14\n\n"
                                "Looking for mail to node 250/7\n"
                                "Packing mail to node 250/7\n" +
                             std::string(cf ? "Message #5 in transit has file attached!\n" : "") +
                             std::to_string(count) + " messages packed for node 250/7\n\n" +
                             std::to_string(count) + " messages packed in one archive.\n")
            << (cf ? "/c/f" : "no switch");
        b.expectpacket("0000fffe.67J", 250, 7, [&](const Clock&) { return body; }, epoch(FAKE));
    }

    // A target whose only mail is left out: the progress lines, no packet.
    Base b;
    b.put(1, mail(250, 7, 0x0102));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n"
                            "Looking for mail to node 250/7\n"
                            "Packing mail to node 250/7\n"
                            "No messages packed for node 250/7\n\n"
                            "No messages packed.\n");
    EXPECT_FALSE(fileexists(b.dir / "FARDEL"));
    b.expectuntouched(1);
}

// The nodes before `to` share the first target's packet, ours included,
// and take no part afterwards.
TEST(OutboundE2e, DestinationListJoinsTheFirstTargetOnly) {
    Base b;
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 8));
    b.put(3, mail(251, 1));
    b.put(4, mail(250, 5, 0x0100, 300, 2));  // to us: packed, then deleted
    b.put(5, mail(250, 8, 0x0102));          // crash: taken, left alone
    b.put(6, mail(250, 8));
    RunResult r = b.run({"250/8", "250/5", "to", "251/1", "250/7"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, HEAD + "6 messages, highest is number 6\n\n"
                            "Looking for mail to node 251/1\n"
                            "Packing mail to node 251/1\n"
                            "4 messages packed for node 251/1\n\n"
                            "Looking for mail to node 250/7\n"
                            "Packing mail to node 250/7\n"
                            "One message packed for node 250/7\n\n"
                            "5 messages packed in 2 archives.\n");
    int64_t t0 = epoch(FAKE);
    b.expectpacket(
        bundlename(251, 1), 251, 1,
        [&](const Clock& c) {
            return packed(b.msgs[2]) + packed(b.msgs[3]) + packed(b.msgs[4], via(c)) + packed(b.msgs[6]);
        },
        t0);
    b.expectpacket(bundlename(250, 7), 250, 7, [&](const Clock&) { return packed(b.msgs[1]); }, t0);
    for (int n : {1, 2, 3, 6}) b.expectsent(n);
    b.expectdeleted(4);
    b.expectuntouched(5);
}

// Wildcard targets: one packet per destination, in the order of the lowest
// message number; our own addresses and aliases only by exact entries.
TEST(OutboundE2e, WildcardTargetsPackOnePacketPerDestination) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<std::pair<int, int>, std::vector<int>>> packets;  // in order
    };
    const std::vector<Row> rows = {
        {{"to", "ALL"}, {{{250, 9}, {1, 4}}, {{250, 7}, {2}}, {{251, 7}, {3}}}},
        {{"to", "250/ALL"}, {{{250, 9}, {1, 4}}, {{250, 7}, {2}}}},
        {{"to", "ALL/7"}, {{{250, 7}, {2}}, {{251, 7}, {3}}}},
        {{"to", "251/7", "ALL"}, {{{251, 7}, {3}}, {{250, 9}, {1, 4}}, {{250, 7}, {2}}}},
        {{"to", "250/50", "250/5"}, {{{250, 50}, {6}}, {{250, 5}, {5}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(cmdline(row.args));
        Base b;
        b.put(1, mail(250, 9));
        b.put(2, mail(250, 7));
        b.put(3, mail(251, 7));
        b.put(4, mail(250, 9));
        b.put(5, mail(250, 5, 0x0100, 300, 2));    // us
        b.put(6, mail(250, 50, 0x0100, 300, 2));   // our alias
        b.put(7, mail(0, 0));                      // nowhere
        RunResult r = b.run(row.args);
        std::string out = HEAD + "7 messages, highest is number 7\n\n";
        int total = 0;
        size_t p = 0;
        for (size_t t = 1; t < row.args.size(); ++t) {
            const std::string& w = row.args[t];
            out += "Looking for mail to " + (w.find("ALL") != std::string::npos ? w : "node " + w) + "\n";
            // The packets of this target: one for a concrete one, those of
            // the destinations for a wildcard.
            size_t upto = w.find("ALL") != std::string::npos ? row.packets.size() : p + 1;
            for (; p < upto; ++p) {
                const auto& pk = row.packets[p];
                std::string node = std::to_string(pk.first.first) + "/" + std::to_string(pk.first.second);
                size_t k = pk.second.size();
                out += "Packing mail to node " + node + "\n" +
                       (k == 1 ? std::string("One message") : std::to_string(k) + " messages") +
                       " packed for node " + node + "\n\n";
                total += static_cast<int>(k);
            }
        }
        out += std::to_string(total) + " messages packed in " + std::to_string(row.packets.size()) + " archives.\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, static_cast<int>(row.packets.size()));
        std::vector<bool> inpacket(8, false);
        for (const auto& pk : row.packets) {
            int net = pk.first.first, node = pk.first.second;
            b.expectpacket(
                bundlename(net, node), net, node,
                [&](const Clock& c) {
                    std::string body;
                    for (int n : pk.second) body += packed(b.msgs[n], b.msgs[n].orignet == 250 ? "" : via(c));
                    return body;
                },
                epoch(FAKE));
            for (int n : pk.second) {
                inpacket[static_cast<size_t>(n)] = true;
                if (n == 5 || n == 6)
                    b.expectdeleted(n);
                else
                    b.expectsent(n);
            }
        }
        for (int n = 1; n <= 7; ++n)
            if (!inpacket[static_cast<size_t>(n)]) b.expectuntouched(n);
    }
}

// With a gateway, mail for other nets leaves under the gateway's address
// with an FMPT line; mail from elsewhere gets a Via line, in its short form
// on a system without a net.
TEST(OutboundE2e, GatewayAndViaControlLines) {
    int64_t t0 = epoch(FAKE);
    {
        Base b("NODE 250/5\r\nAKA 250/50\r\nMAIL NETMAIL\r\nGATEWAY 100/1\r\n");
        b.put(1, mail(300, 7));                   // ours, other net: gateway
        b.put(2, mail(300, 7, 0x0000, 400, 3));   // passing through, other net
        b.put(3, mail(250, 7, 0x0000, 400, 3));   // passing through, our net
        b.put(4, mail(250, 7, 0x0000, 250, 50));  // from our alias
        Msg cut = mail(250, 7, 0x0000, 400, 3);   // passing through, its last line without a line end
        cut.text = "Hello\rNo line end";
        b.put(5, cut);
        Msg bare = mail(300, 7);                  // ours, other net, and no line end either
        bare.text = "One line";
        b.put(6, bare);
        RunResult r = b.run({"to", "300/7", "250/7"});
        EXPECT_EQ(r.status, 2);
        b.expectpacket(
            bundlename(300, 7), 300, 7,
            [&](const Clock& c) {
                return packed(b.msgs[1], 0, 100, 1, "\x01" "FMPT 5\r\n") +
                       packed(b.msgs[2], 0, 100, 1, "\x01" "FMPT 5\r\n" + via(c)) +
                       packed(b.msgs[6], 0, 100, 1, "\r\x01" "FMPT 5\r\n");
            },
            t0);
        b.expectpacket(
            bundlename(250, 7), 250, 7,
            [&](const Clock& c) {
                return packed(b.msgs[3], via(c)) + packed(b.msgs[4]) + packed(b.msgs[5], "\r" + via(c));
            },
            t0);
        for (int n = 1; n <= 6; ++n) b.expectsent(n);
    }
    {
        Base b("NODE 5\r\nMAIL NETMAIL\r\n");
        b.put(1, mail(0, 7, 0x0000, 300, 2));
        RunResult r = b.run({"to", "7"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 0/5\n"
                         "One message, number 1\n\n"
                         "Looking for mail to node 7\n"
                         "Packing mail to node 7\n"
                         "One message packed for node 7\n\n"
                         "One message packed.\n");
        b.expectpacket(
            "0000fffe.67J", 0, 7, [&](const Clock& c) { return packed(b.msgs[1], via(c, "5")); }, t0, 0, 5);
        b.expectsent(1);
    }
}

// New bundles are named by the clock: BASE36 and DAY.
TEST(OutboundE2e, NewBundleNamesFollowTheDefaultLine) {
    struct Row {
        const char* ext;
        const char* when;
        const char* name;
    } rows[] = {
        {"BASE36", "2024-03-05 14:07:33", "0000fffe.67J"},
        {"BASE36", "2024-03-01 00:00:05", "0000fffe.140"},
        {"BASE36", "2024-12-31 23:59:30", "0000fffe.ZJZ"},
        {"DAY", "2024-03-05 14:07:33", "0000fffe.TUN"},
        {"DAY", "2024-03-03 00:00:05", "0000fffe.SU0"},
        {"DAY", "2024-03-04 00:36:05", "0000fffe.MO1"},
        {"DAY", "2024-03-07 21:35:05", "0000fffe.THZ"},
        {"DAY", "2024-03-09 21:36:10", "0000fffe.SA0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ext << " at " << row.when);
        Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", "ARCHIVE ZIP zip -jmq %A %P\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\n"
                                                  "DEFAULT ZIP ZIP " + std::string(row.ext) + "\n");
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"}, row.when);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{row.name});
        b.expectpacket(row.name, 250, 7, [&](const Clock&) { return packed(b.msgs[1]); }, epoch(row.when));
    }
}

// /d: a bundle below the limit grows (no attach message), one of exactly
// the limit or above is passed over for a new one.
TEST(OutboundE2e, SizeLimitDecidesWhetherABundleGrows) {
    struct Row {
        const char* sw;
        bool grows;
    } rows[] = {{"/d0", false}, {"/d1", false}, {"/d2", true}, {nullptr, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sw ? row.sw : "no /d");
        Base b;
        makedirs(b.dir / "FARDEL");
        // A real bundle of exactly 1024 bytes: a zip whose comment pads it.
        std::string old = b.fardel("0000fffe.140");
        writefile(b.dir / "OLD.PKT", "an older packet");
        runsh("cd " + shquote(b.dir.path) + " && zip -jmq FARDEL/0000fffe.140 OLD.PKT");
        long comment = 1024 - static_cast<long>(readfile(old).size());
        for (int i = 0; i < 4 && readfile(old).size() != 1024; ++i) {
            writefile(b.dir / "comment", std::string(static_cast<size_t>(comment), 'c'));
            runsh("zip -zq " + shquote(old) + " <" + shquote(b.dir / "comment"));
            comment += 1024 - static_cast<long>(readfile(old).size());
        }
        ASSERT_EQ(readfile(old).size(), 1024u);
        // Written before the run's clock, and announced by a waiting
        // attach message.
        settime(old, "2024-03-01 00:00:00");
        std::string oldbytes = readfile(old);
        b.put(1, mail(250, 7));
        b.put(2, attachmail("FARDEL\\0000fffe.140", 250, 7, 250, 5, "01 Mar 24  10:00:00"));
        std::vector<std::string> args = {"to", "250/7"};
        if (row.sw) args.push_back(row.sw);
        RunResult r = b.run(args);
        EXPECT_EQ(r.status, 1);
        if (row.grows) {
            EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{"0000fffe.140"});
            EXPECT_EQ(zipnames(old).size(), 2u);
            EXPECT_FALSE(fileexists(b.dir / "netmail/3.MSG"));
        } else {
            EXPECT_EQ(listdir(b.dir / "FARDEL"), (std::vector<std::string>{"0000fffe.140", "0000fffe.67J"}));
            EXPECT_EQ(readfile(old), oldbytes);
            int64_t t = b.expectpacket(
                "0000fffe.67J", 250, 7, [&](const Clock&) { return packed(b.msgs[1]); }, epoch(FAKE));
            b.expectattach(3, "0000fffe.67J", 250, 7, clockat(t));
        }
        b.expectsent(1);
        b.expectuntouched(2);
    }
}

// Runs in quick succession for one node put distinct packets into the one
// bundle, which gets one attach message; a packet never overwrites a file.
TEST(OutboundE2e, PacketNamesNeverRepeat) {
    {
        Base b;
        b.put(1, mail(250, 7));
        RunResult r1 = b.run({"to", "250/7"}, nullptr);
        b.put(3, mail(250, 7));  // 2.MSG is the attach message
        RunResult r2 = b.run({"to", "250/7"}, nullptr);
        EXPECT_EQ(r1.status, 1);
        EXPECT_EQ(r2.status, 1);
        std::vector<std::string> bundles = listdir(b.dir / "FARDEL");
        ASSERT_EQ(bundles.size(), 1u);
        std::vector<std::string> names = zipnames(b.fardel(bundles[0]));
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0], names[1]);
        EXPECT_EQ(readfile(b.dir / "netmail/2.MSG").size(), 192u);
        EXPECT_FALSE(fileexists(b.dir / "netmail/4.msg"));
        EXPECT_FALSE(fileexists(b.dir / "netmail/4.MSG"));
        b.expectsent(1);
        b.expectsent(3);
    }
    {
        // Packets of this second and the next lie in the way.
        Base b;
        int64_t t0 = epoch(FAKE);
        char n0[16], n1[16];
        std::snprintf(n0, sizeof n0, "%08llx.PKT", static_cast<unsigned long long>(t0));
        std::snprintf(n1, sizeof n1, "%08llx.pkt", static_cast<unsigned long long>(t0 + 1));
        writefile(b.dir / n0, "left by a failed run");
        writefile(b.dir / n1, "and another");
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readfile(b.dir / n0), "left by a failed run");
        EXPECT_EQ(readfile(b.dir / n1), "and another");
        int64_t t = b.expectpacket("0000fffe.67J", 250, 7, [&](const Clock&) { return packed(b.msgs[1]); },
                                   t0 + 2);
        EXPECT_GE(t, t0 + 2);
    }
}

// A packet that cannot be written completely is never archived, no message
// is marked, and the packet goes: every message waits for the next run.
TEST(OutboundE2e, WriteFailureStopsBeforeArchiving) {
    struct Row {
        std::vector<size_t> texts;  // text lengths of messages 1, 2, ...
    } rows[] = {
        {{300, 300, 600}},  // the third message does not fit
        {{912}},            // the message fits exactly, the end mark does not
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.texts.size() << " messages");
        Base b;
        for (size_t i = 0; i < row.texts.size(); ++i) {
            Msg m = mail(250, 7);
            m.text = std::string(row.texts[i], 'x');
            b.put(static_cast<int>(i) + 1, m);
        }
        RunResult r = b.run({"to", "250/7"}, FAKE, "trap '' XFSZ; ulimit -f 2");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tail(r.err, "Write"), "Write fail (disk full?): File too large\n");
        EXPECT_TRUE(listdir(b.dir / "FARDEL").empty());
        for (size_t i = 0; i < row.texts.size(); ++i) b.expectuntouched(static_cast<int>(i) + 1);
        EXPECT_FALSE(fileexists(b.dir / ("netmail/" + std::to_string(row.texts.size() + 1) + ".MSG")));
        // Nothing of the packet stays, under its name or the one it was written under.
        for (const std::string& f : listdir(b.dir.path))
            EXPECT_TRUE(f.find(".PKT") == std::string::npos && f.find(".fardel-pack") == std::string::npos) << f;
    }
}

// The message base lock is free while the archiver runs: other programs
// have the area meanwhile; the marks take the lock again.
TEST(OutboundE2e, LockIsFreeWhileTheArchiverRuns) {
    // The archiver works on files of the base directory: one at a time, there.
    Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", "ARCHIVE ZIP ziplock %A %P\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\n"
                                              "DEFAULT ZIP ZIP BASE36\nARCHIVERS 1\n");
    TempDir bin;
    writefile(bin / "ziplock",
              "#!/bin/sh\n\"$FARDEL_SELF\" --hold-lock netmail/LASTREAD 0 >>lockprobe\nexec zip -jmq \"$@\"\n");
    makeexec(bin / "ziplock");
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"}, FAKE, "", bin.path, {{"FARDEL_SELF", selfexe()}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(readfile(b.dir / "lockprobe"), "locked\n");
    b.expectsent(1);
    b.expectpacket("0000fffe.67J", 250, 7, [&](const Clock&) { return packed(b.msgs[1]); }, epoch(FAKE));
}

// The attach message a run writes is not packed by a later target of the
// same run, even one that would take it.
TEST(OutboundE2e, AttachMessageIsNotPackedInTheSameRun) {
    Base b;
    b.put(1, mail(250, 7));
    b.put(2, mail(251, 1));
    RunResult r = b.run({"to", "250/7", "ALL", "/f"});
    EXPECT_EQ(r.status, 2);
    int64_t t0 = epoch(FAKE);
    int64_t t = b.expectpacket(bundlename(250, 7), 250, 7, [&](const Clock&) { return packed(b.msgs[1]); }, t0);
    b.expectpacket(bundlename(251, 1), 251, 1, [&](const Clock&) { return packed(b.msgs[2]); }, t0);
    b.expectattach(3, bundlename(250, 7), 250, 7, clockat(t));
    EXPECT_EQ(readfile(b.dir / "netmail/4.MSG").size(), 192u);
    EXPECT_FALSE(fileexists(b.dir / "netmail/5.MSG"));
}

// A bundle path that would not fit the attach message's subject is refused
// before anything is packed; NEWTVK writes no attach message and needs none.
TEST(OutboundE2e, BundlePathMustFitTheAttachSubject) {
    struct Row {
        const char* mailer;
        size_t dirlen;
        bool refused;
    } rows[] = {
        {"OLDTVK", 58, false}, {"OLDTVK", 59, true}, {"QUILLAN", 57, false},
        {"QUILLAN", 58, true}, {"NEWTVK", 80, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mailer << ", directory of " << row.dirlen);
        std::string out = "OUT" + std::string(row.dirlen - 3, 'X');
        Base b("NODE 250/5\r\nMAIL NETMAIL\r\nFARDEL " + out + "\r\n",
               ZIPCFG + "MAILER " + row.mailer + "\r\n");
        makedirs(b.dir / out);
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        if (row.refused) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, HEAD);
            EXPECT_EQ(tail(r.err, "Outbound"),
                      "Outbound directory " + out + " is too long for file-attach messages (" +
                          std::to_string(row.dirlen - 1) + " characters at most): Invalid argument\n");
            b.expectuntouched(1);
            EXPECT_TRUE(listdir(b.dir / out).empty());
            continue;
        }
        EXPECT_EQ(r.status, 1);
        b.expectsent(1);
        EXPECT_EQ(listdir(b.dir / out), std::vector<std::string>{"0000fffe.67J"});
        std::string attach = readfile(b.dir / "netmail/2.MSG");
        if (std::string(row.mailer) == "NEWTVK") {
            EXPECT_TRUE(attach.empty());
            continue;
        }
        std::string subject = (std::string(row.mailer) == "QUILLAN" ? "!" : "") + out + "\\0000fffe.67J";
        EXPECT_EQ(subject.size(), 71u);
        ASSERT_EQ(attach.size(), 192u);
        EXPECT_EQ(attach.substr(72, 72), field(subject, 72));
    }
}

// `to who`: no scan, no summary, the table of the outbound bundles, its
// count as the status; /s still runs KOMPACT.EXE on the netmail directory.
TEST(OutboundE2e, ToWhoListsTheOutboundBundles) {
    Base b;
    b.put(1, mail(250, 7));
    makedirs(b.dir / "FARDEL");
    writefile(b.fardel("0000fffe.67j"), std::string(1234, 'z'));
    writefile(b.fardel("FFFF0004.TU1"), std::string(2500, 'z'));
    writefile(b.fardel("README.TXT"), "not a bundle");
    settime(b.fardel("0000fffe.67j"), "2024-03-05 14:07:33");
    settime(b.fardel("FFFF0004.TU1"), "2000-01-02 03:04:05");
    TempDir bin;
    writefile(bin / "KOMPACT.EXE", "#!/bin/sh\nprintf '%s\\n' \"$@\" >kompact.args\n");
    makeexec(bin / "KOMPACT.EXE");
    RunResult r = b.run({"to", "who", "/s"}, nullptr, "", bin.path);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, HEAD +
                         "Looking for outbound mail archives.\n"
                         "\n   archive   |   size   |      created      |    to \n"
                         "-------------+----------+-------------------+----------\n"
                         "0000FFFE.67J |     1234 | 03/05/124 14:07:33 |  250/7   \n"
                         "FFFF0004.TU1 |     2500 | 01/02/100 03:04:05 |  251/1   \n"
                         "Total              3734\n"
                         "\n2 mail archives found\n");
    EXPECT_EQ(readfile(b.dir / "kompact.args"), "netmail\n");
    EXPECT_EQ(r.err.find("Scanning"), std::string::npos);
    b.expectuntouched(1);
}

// A message file too short for its header is neither packed nor marked:
// rewriting its header would overwrite what is left of it.
TEST(OutboundE2e, DamagedMessageIsLeftAlone) {
    Base b;
    std::string damaged = msgfile(mail(0, 0)).substr(0, 100);
    writefile(b.file(1), damaged);
    RunResult r = b.run({"to", "0/0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, HEAD + "Cannot read message #1\n"
                            "One message, number 1\n\n"
                            "Looking for mail to node 0\n"
                            "Packing mail to node 0\n"
                            "Cannot read message #1\n"
                            "No messages packed for node 0\n\n"
                            "No messages packed.\n");
    EXPECT_EQ(readfile(b.file(1)), damaged);
    EXPECT_FALSE(fileexists(b.dir / "FARDEL"));
}

// The next numbers hold a link that leads nowhere, a link to a file
// outside in another letter case, and a directory: the attach message
// takes the first free number after them, the run ends as it should, and
// nothing is created outside the area.
TEST(OutboundE2e, AttachNumberPassesOverWhatIsInTheWay) {
    Base b;
    TempDir outside;
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 7));
    runsh("cd " + shquote(b.dir / "netmail") + " && ln -s " + shquote(outside / "nowhere") + " 3.MSG && ln -s " +
          shquote(outside / "far") + " 4.msg && mkdir 5.MSG");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, HEAD + "2 messages, highest is number 2\n\nLooking for mail to node 250/7\n"
                            "Packing mail to node 250/7\n2 messages packed for node 250/7\n\n"
                            "2 messages packed in one archive.\n");
    EXPECT_EQ(r.err.find("Could not"), std::string::npos) << r.err;
    b.expectattach(6, "0000fffe.67J", 250, 7, clockat(epoch(FAKE)));
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[2]));
    b.expectsent(1);
    b.expectsent(2);
    EXPECT_TRUE(listdir(outside.path).empty());
}

// Another run that ends removes the default outbound directory when it finds
// it empty, without the message base lock; when that happens just before
// the archiver runs (here the archiver does it itself, once), the directory
// is made again and the packet archived, instead of the run failing with
// its packet left behind.
TEST(OutboundE2e, OutboundDirectoryRemovedMeanwhileIsMadeAgain) {
    Base b("NODE 250/5\r\nMAIL NETMAIL\r\n",
           "ARCHIVE ZIP ./rmzip %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n"
           "ARCHIVERS 1\r\n");
    writefile(b.dir / "rmzip",
              "#!/bin/sh\nif [ ! -e removed ]; then : >removed; rmdir FARDEL; fi\nexec zip -jmq \"$1\" \"$2\"\n");
    makeexec(b.dir / "rmzip");
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(fileexists(b.dir / "removed"));
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    b.expectsent(1);
}

// A hub's area numbered far beyond a few thousand (sparse here: 1 to 10,
// 7000 and 30000): every number has its place in the index, whatever the
// number of targets, and each message goes once, in number order. A file
// numbered beyond the last message number (32767) has no place: it is
// counted, and left alone.
TEST(OutboundE2e, AreaNumberedBeyondThousandsIsPackedWhole) {
    Base b;
    for (int n = 1; n <= 10; n++) b.put(n, mail(250, n % 2 ? 7 : 8));
    b.put(7000, mail(250, 7, 0x0080));  // kill when sent
    b.put(30000, mail(250, 8));
    b.put(32768, mail(250, 7));
    RunResult r = b.run({"to", "250/7", "250/8"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, HEAD +
                         "13 messages, highest is number 30000\n\n"
                         "Looking for mail to node 250/7\n"
                         "Packing mail to node 250/7\n"
                         "6 messages packed for node 250/7\n\n"
                         "Looking for mail to node 250/8\n"
                         "Packing mail to node 250/8\n"
                         "6 messages packed for node 250/8\n\n"
                         "12 messages packed in 2 archives.\n");
    EXPECT_EQ(tail(r.err, "Scanning"),
              "Scanning the message base.\n  \b\b"
              "Packing message #1\rPacking message #3\rPacking message #5\rPacking message #7\r"
              "Packing message #9\rPacking message #7000\r  \b\b"
              "Packing message #2\rPacking message #4\rPacking message #6\rPacking message #8\r"
              "Packing message #10\rPacking message #30000\r  \b\b");
    std::string to7, to8;
    for (int n = 1; n <= 10; n++) (n % 2 ? to7 : to8) += packed(b.msgs[n]);
    EXPECT_EQ(b.packedin("0000fffe.67J"), to7 + packed(b.msgs[7000]));
    EXPECT_EQ(b.packedin("0000fffd.67J"), to8 + packed(b.msgs[30000]));
    for (int n = 1; n <= 10; n++) b.expectsent(n);
    b.expectdeleted(7000);
    b.expectsent(30000);
    b.expectuntouched(32768);
    // The attach messages follow the highest number of the area.
    b.expectattach(30001, "0000fffe.67J", 250, 7, clockat(epoch(FAKE)));
    b.expectattach(30002, "0000fffd.67J", 250, 8, clockat(epoch(FAKE)));
    EXPECT_FALSE(fileexists(b.dir / "netmail/30003.MSG"));
}

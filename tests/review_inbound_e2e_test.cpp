// The inbound job met as a hostile user meets it: bundles whose names
// differ only in letter case, each of which is a bundle of its own; and the
// a bundle that cannot be removed; the two example nodes of the README,
// which hand each other a bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string arrived(const std::string& name) {
    return "\n\nUnpacking mail archive " + name + " from 250/5\n";
}

// Two bundles of one name but for its case, the older without a packet:
// each is extracted once, whichever spelling holds the mail, and only the
// one that gave mail goes.
TEST(ReviewInboundE2e, BundlesThatDifferOnlyInCaseAreEachExtracted) {
    struct Row {
        const char* empty;  // no packet in it, the older of the two
        const char* mail;
    } rows[] = {
        {"0000FFFE.MO0", "0000fffe.mo0"},
        {"0000fffe.mo0", "0000FFFE.MO0"},
        {"0000FfFe.Mo0", "0000fFfE.mO0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mail);
        Node7 b;
        PMsg p;
        b.bundle(row.empty, {{"readme", "no packet here"}});
        b.bundle(row.mail, {{"a.pkt", packet({p})}});
        settime(b.dir / (std::string("inbound/") + row.empty), "2024-03-04 10:00:00");
        settime(b.dir / (std::string("inbound/") + row.mail), "2024-03-05 10:00:00");
        RunResult r = b.run({"from", "250/5"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") +
                             "inbound\\0000FFFE.MO0 does not appear to be a mail archive!\n" +
                             arrived("0000FFFE.MO0") + "\nOne message unpacked from 2 archives.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{row.empty});
        ASSERT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
        EXPECT_EQ(b.msg(1), msgfile(stored(p)));
    }
}

// A bundle that cannot be removed once its packets lie here ends the run
// before any of them is unpacked, and they go: the bundle alone holds the
// mail, and the next run stores each message once.
TEST(ReviewInboundE2e, BundleThatCannotBeRemovedKeepsItsMailOnce) {
    Node7 b;
    PMsg m1, m2;
    m1.subject = "one";
    m2.subject = "two";
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({m1})}, {"b.pkt", packet({m2})}});
    RunResult r = b.run({"from", "all"}, "", "",
                        {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "0000fffe.mo0"}});
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0"));
    EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from ALL\n" +
                         "Cannot remove mail archive inbound\\0000FFFE.MO0\n: Operation not permitted\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(b.area().empty());
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.mo0"});
    EXPECT_FALSE(fileexists(b.dir / "A.PKT"));
    EXPECT_FALSE(fileexists(b.dir / "B.PKT"));

    r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + "\n2 messages unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(m1)));
    EXPECT_EQ(b.msg(2), msgfile(stored(m2)));
}

// The README's whole job on copies of examples/two-nodes: 250/5 packs its
// netmail, the bundle for 250/7 goes to 250/7's inbound directory, and
// `from 250/5` there gives back the two messages for 250/7, names, subject,
// date and text as written, Local cleared; the bundle goes.
TEST(ReviewInboundE2e, TwoExampleNodesHandEachOtherTheirMail) {
    namespace fs = std::filesystem;
    TempDir t;
    fs::copy(std::string(FARDEL_SOURCE_DIR) + "/examples/two-nodes", t / "node5", fs::copy_options::recursive);
    fs::rename(t / "node5/node7", t / "node7");
    RunResult r = runfardel({"to", "all"}, RunOpts{t / "node5", {}, "2024-03-05 14:07:33", "", ""});
    ASSERT_EQ(r.status, 3) << r.out << r.err;
    ASSERT_TRUE(fileexists(t / "node5/FARDEL/0000fffe.67J")) << r.out;
    runsh("cp " + shquote(t / "node5/FARDEL/0000fffe.67J") + " " + shquote(t / "node7/inbound/"));

    r = runfardel({"from", "250/5"}, RunOpts{t / "node7", {}, "", "", ""});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/7\n" + arrived("0000FFFE.67J") +
                         "\n2 messages unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(t / "node7/inbound"), std::vector<std::string>{".keep"});
    const std::string ex = std::string(FARDEL_SOURCE_DIR) + "/examples/two-nodes/netmail/";
    struct Row {
        const char* original;
        int stored;
        int attr;
    } rows[] = {{"1.MSG", 1, 0x0001}, {"2.MSG", 2, 0x0000}};
    for (const Row& row : rows) {
        std::string want = readfile(ex + row.original);
        std::string got = readfile(t / ("node7/netmail/" + std::to_string(row.stored) + ".MSG"));
        ASSERT_EQ(got.size(), want.size()) << row.original;
        EXPECT_EQ(got.substr(0, 164), want.substr(0, 164)) << row.original;
        EXPECT_EQ(got.substr(166, 10), want.substr(166, 10)) << row.original;  // addresses, cost
        EXPECT_EQ(got.substr(186, 2), le16(row.attr)) << row.original;
        EXPECT_EQ(got.substr(190), want.substr(190)) << row.original;
    }
}

}  // namespace

// The message base lock is released while the /o command runs; a second
// inbound run started meanwhile (here by the command itself) waits for the
// first to end instead of unpacking the packet that the first is reading,
// so every message is stored once.
TEST(ReviewInboundE2e, SecondInboundRunWaitsWhileTheFirstRunsItsCommand) {
    Node7 b;
    std::vector<PMsg> msgs(4);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    b.bundle("0000fffe.mo0", {{"a.pkt", packet(msgs)}});
    writefile(b.dir / "second.sh", "#!/bin/sh\n[ -e second.out ] && exit 0\n"
                                   "(" + shquote(FARDEL_BIN) + " from all >second.out 2>&1; echo $? >second.done) &\n"
                                   "sleep 2\n");
    makeexec(b.dir / "second.sh");
    RunResult r = b.run({"from", "all", "/o2,2", "./second.sh"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(waitfor(b.dir / "second.done", "0\n"));
    EXPECT_NE(readfile(b.dir / "second.out").find("Waiting for the other run that unpacks mail into netmail\n"),
              std::string::npos)
        << readfile(b.dir / "second.out");
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
    for (int i = 0; i < 4; i++) EXPECT_EQ(b.msg(i + 1), msgfile(stored(msgs[static_cast<size_t>(i)])));
}

// A name in the netmail area that a new message cannot take (a link that
// leads nowhere, a directory) is passed over like a message in the way;
// nothing is written where the link leads.
TEST(ReviewInboundE2e, NewMessagePassesOverWhatIsInTheWay) {
    Node7 b;
    TempDir outside;
    PMsg p;
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({p})}});
    runsh("cd " + shquote(b.dir / "netmail") + " && ln -s " + shquote(outside / "nowhere") + " 1.msg && mkdir 2.MSG");
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.msg", "2.MSG", "3.MSG"}));
    EXPECT_EQ(b.msg(3), msgfile(stored(p)));
    EXPECT_TRUE(listdir(outside.path).empty());
}

// A run killed in the middle of a packet (here by its /o command, after the
// second message) leaves a record of how far it came: the next run stores
// the rest, and each message once. A record whose packet is another one
// (another size) is not believed: nothing is skipped.
TEST(ReviewInboundE2e, KilledInsideAPacketTheNextRunStoresTheRestOnce) {
    Node7 b;
    std::vector<PMsg> msgs(5);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    writefile(b.dir / "0a.pkt", packet(msgs));
    // The program, whether the shell ran the script itself or in a child.
    writefile(b.dir / "kill.sh", "#!/bin/sh\nfor p in $PPID $(ps -o ppid= -p $PPID); do\n"
                                 "  [ \"$(cat /proc/$p/comm)\" = fardel ] && kill -9 $p\ndone\nsleep 5\n");
    makeexec(b.dir / "kill.sh");
    RunResult r = b.run({"from", "all", "/o2,1", "./kill.sh"});
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << r.out << r.err;

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
    for (int i = 0; i < 5; i++) EXPECT_EQ(b.msg(i + 1), msgfile(stored(msgs[static_cast<size_t>(i)])));
    EXPECT_FALSE(fileexists(b.dir / "0a.pkt"));
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{"FARDEL.CFG", "inbound", "kill.sh", "netmail"}));

    // The record left for a packet of that name and another size.
    Node7 c;
    writefile(c.dir / "0a.pkt", packet({msgs[0], msgs[1]}));
    writefile(c.dir / ".fardel-unpacked-0a.pkt", "9999\n..");
    r = c.run({"from", "all"});
    EXPECT_EQ(c.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << r.out << r.err;
    EXPECT_FALSE(fileexists(c.dir / ".fardel-unpacked-0a.pkt"));
}

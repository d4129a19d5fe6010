// Bundles that can never give mail: once their unarchiver ran and nothing
// that could be mail came out, each is said once and set aside beside
// itself as <name>.bad, never over a file, where no later run takes it;
// `from who` and fardel-check name what lies there. A bundle that may yet
// give mail (its unarchiver did not start, its disk is full, its listing
// names packets that did not come out) stays for a later run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const std::string BASE7 =
    "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nLOG fardel.log\r\nARCHIVE ZIP zip -jmq %A %P\r\n";
const std::string ZIP7 = BASE7 + "UNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n";
// An unarchiver that cannot be started.
const std::string NOPE7 = BASE7 + "UNARCHIVE NOPE nosuchprog %A\r\nDEFAULT ZIP NOPE BASE36\r\n";
// An unarchiver that is no zip's and gives nothing, whatever it is given.
const std::string NOTHING7 = BASE7 + "UNARCHIVE NONE true %A\r\nDEFAULT ZIP NONE BASE36\r\n";

const std::string ARRIVED = "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n";
// The bundle as the system names it: its name on the disk.
std::string nomail(const std::string& name) { return "inbound/" + name + " does not appear to be a mail archive!\n"; }
const std::string NOMAIL = nomail("0000fffe.MO0");
const std::string NONE = "\nNo messages unpacked.\n";

std::string asideas(const std::string& name) { return "Set aside as inbound/" + name + "; no later run takes it\n"; }

// The END line of the run log's last run.
std::string lastend(const Node7& b) {
    std::string log = readfile(b.dir / "fardel.log");
    size_t at = log.rfind("] END, ");
    return at == std::string::npos ? std::string() : log.substr(at + 2, log.find('\n', at) - at - 2);
}

// A zip of what lies in a directory, made there (folders and links as
// themselves).
void zipdir(const Node7& b, const std::string& name, const std::string& setup) {
    TempDir work;
    RunResult r = runsh("cd " + shquote(work.path) + " && " + setup + " && zip -qry b.zip . -x b.zip && mv b.zip " +
                        shquote(b.dir / ("inbound/" + name)));
    if (r.status != 0) throw std::runtime_error("zip failed: " + r.err);
}

// A bundle that is no zip: a tar archive of one packet with a message.
void tarred(const Node7& b) {
    TempDir work;
    writefile(work / "a.pkt", packet({PMsg()}));
    RunResult r =
        runsh("cd " + shquote(work.path) + " && tar cf " + shquote(b.dir / "inbound/0000fffe.MO0") + " a.pkt");
    if (r.status != 0) throw std::runtime_error("tar failed: " + r.err);
}

TEST(AsideE2e, ABundleThatCanNeverGiveMailIsSetAsideOnce) {
    struct Row {
        const char* what;
        std::string cfg;
        void (*make)(const Node7&);
        std::string said;  // what the unarchiver and the judging say before the verdict
    } rows[] = {
        {"a stray file that is no archive", ZIP7,
         [](const Node7& b) { writefile(b.dir / "inbound/0000fffe.MO0", "hello, this is no archive\n"); }, ""},
        {"a zip without a packet", ZIP7, [](const Node7& b) { b.bundle("0000fffe.MO0", {{"readme", "x"}}); }, ""},
        {"a zip whose listing names no packet: a folder and a link of packet names", ZIP7,
         [](const Node7& b) {
             zipdir(b, "0000fffe.MO0", "mkdir d.pkt && echo x >readme && ln -s readme l.pkt");
         },
         "  Removed l.pkt: not a packet\n"},
        {"a zip whose packet holds no message", ZIP7,
         [](const Node7& b) { b.bundle("0000fffe.MO0", {{"a.pkt", packet({})}}); }, ""},
        {"an unarchiver that is no zip's and gives nothing", NOTHING7, tarred, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b(row.cfg);
        row.make(b);
        std::string bytes = readfile(b.dir / "inbound/0000fffe.MO0");
        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.out, HEAD7 + ARRIVED + row.said + NOMAIL + asideas("0000fffe.MO0.bad") + NONE);
        EXPECT_EQ(r.status, 1);
        // Said once, as one failure of the run.
        EXPECT_EQ(lastend(b), "END, exit status 1 (1 bundle, 1 failure)");
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0.bad"});
        EXPECT_EQ(readfile(b.dir / "inbound/0000fffe.MO0.bad"), bytes);
        EXPECT_EQ(listdir(b.dir.path),
                  (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "fardel.log", "inbound", "netmail"}));
        EXPECT_TRUE(b.area().empty());

        // The next run takes nothing and went well.
        r = b.run({"from", "all"});
        EXPECT_EQ(r.out, HEAD7 + NONE);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lastend(b), "END, exit status 0 (no bundles)");
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0.bad"});
    }
}

// The name beside it is never one that is taken, in any letter case (the
// second bundle, whose name differs from the first's only in case, passes
// over the first's), and nothing that lies there is touched.
TEST(AsideE2e, TheNameItIsSetAsideUnderTakesNoFile) {
    Node7 b(ZIP7);
    b.bundle("0000FFFE.MO0", {{"readme", "x"}});
    b.bundle("0000fffe.mo0", {{"readme", "y"}});
    settime(b.dir / "inbound/0000FFFE.MO0", "2024-03-04 10:00:00");
    settime(b.dir / "inbound/0000fffe.mo0", "2024-03-05 10:00:00");
    writefile(b.dir / "inbound/0000FFFE.MO0.bad", "set aside before\n");
    writefile(b.dir / "inbound/0000ffff.mo0.bad.1", "not ours to judge\n");
    writefile(b.dir / "inbound/0000FFFE.MO0.BAD.1", "a tosser's, in capitals\n");
    std::string older = readfile(b.dir / "inbound/0000FFFE.MO0"), newer = readfile(b.dir / "inbound/0000fffe.mo0");
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + ARRIVED + nomail("0000FFFE.MO0") + asideas("0000FFFE.MO0.bad.2") + ARRIVED + nomail("0000fffe.mo0") +
                         asideas("0000fffe.mo0.bad.3") + NONE);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lastend(b), "END, exit status 2 (2 bundles, 2 failures)");
    EXPECT_EQ(listdir(b.dir / "inbound"),
              (std::vector<std::string>{"0000FFFE.MO0.BAD.1", "0000FFFE.MO0.bad", "0000FFFE.MO0.bad.2",
                                        "0000fffe.mo0.bad.3", "0000ffff.mo0.bad.1"}));
    EXPECT_EQ(readfile(b.dir / "inbound/0000FFFE.MO0.bad"), "set aside before\n");
    EXPECT_EQ(readfile(b.dir / "inbound/0000FFFE.MO0.BAD.1"), "a tosser's, in capitals\n");
    EXPECT_EQ(readfile(b.dir / "inbound/0000FFFE.MO0.bad.2"), older);
    EXPECT_EQ(readfile(b.dir / "inbound/0000fffe.mo0.bad.3"), newer);
}

// A run killed just before the rename leaves the bundle where it was, and
// nothing of its own: the next run sets it aside, once.
TEST(AsideE2e, ARunKilledAtTheRenameLeavesItForTheNext) {
    Node7 b(ZIP7);
    b.bundle("0000fffe.MO0", {{"readme", "x"}});
    std::string bytes = readfile(b.dir / "inbound/0000fffe.MO0");
    RunResult r =
        b.run({"from", "all"}, "", "", {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_RENAME", "0000fffe.MO0"}});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0"});

    r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + ARRIVED + NOMAIL + asideas("0000fffe.MO0.bad") + NONE);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0.bad"});
    EXPECT_EQ(readfile(b.dir / "inbound/0000fffe.MO0.bad"), bytes);
    EXPECT_EQ(listdir(b.dir.path),
              (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "fardel.log", "inbound", "netmail"}));

    r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + NONE);
    EXPECT_EQ(r.status, 0);
}

// What may yet give mail stays where it is, and every run says so again.
TEST(AsideE2e, ABundleThatMayYetGiveMailStays) {
    enum kind { ZIPPED, NOPACKET, NOZIP };
    struct Row {
        const char* what;
        std::string cfg;
        kind bundle;
        std::vector<std::pair<std::string, std::string>> env;
        std::string said;
    } rows[] = {
        {"the unarchiver cannot be started", NOPE7, ZIPPED, {}, NOMAIL},
        {"the unarchiver cannot be started, no zip", NOPE7, NOZIP, {}, NOMAIL},
        {"the disk is full and nothing came out", NOTHING7, NOZIP,
         {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FULL_DISK", "1"}},
         "Mail archive inbound/0000fffe.MO0 gave no packet, and its disk is full; it stays for a later run\n"},
        {"the listed packet did not come out", NOTHING7, ZIPPED, {},
         "Mail archive inbound/0000fffe.MO0 could not be extracted whole; it stays for a later run\n"},
        {"it cannot be renamed", ZIP7, NOPACKET,
         {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "0000fffe.MO0"}},
         NOMAIL + "Cannot set aside inbound/0000fffe.MO0: Operation not permitted\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b(row.cfg);
        if (row.bundle == ZIPPED) b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
        if (row.bundle == NOPACKET) b.bundle("0000fffe.MO0", {{"readme", "x"}});
        if (row.bundle == NOZIP) tarred(b);
        for (int run = 0; run < 2; ++run) {
            RunResult r = b.run({"from", "all"}, "", "", row.env);
            EXPECT_EQ(r.out, HEAD7 + ARRIVED + row.said + NONE);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(lastend(b), "END, exit status 1 (1 bundle, 1 failure)");
            EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0"});
        }
    }
}

// `from who` lists what waits, then each bundle set aside (which waits no
// longer and is not counted); fardel-check names each as a problem.
TEST(AsideE2e, WhoAndTheCheckNameWhatWasSetAside) {
    Node7 b(ZIP7);
    b.bundle("0000fffe.MO0", {{"readme", "x"}});
    ASSERT_EQ(b.run({"from", "all"}).status, 1);
    b.bundle("0000fffe.TU1", {{"a.pkt", packet({PMsg()})}});
    settime(b.dir / "inbound/0000fffe.TU1", "1992-03-05 14:07:33");
    writefile(b.dir / "inbound/0001fffe.SA3.bad.1", "0123456789");
    writefile(b.dir / "inbound/0000fffe.MO0.bak", "no name of ours");
    writefile(b.dir / "inbound/readme.bad", "nor this");
    std::string bad = std::to_string(readfile(b.dir / "inbound/0000fffe.MO0.bad").size());
    std::string size = std::to_string(readfile(b.dir / "inbound/0000fffe.TU1").size());
    RunResult r = b.run({"from", "who"});
    EXPECT_EQ(r.out, HEAD7 +
                         "Looking for inbound mail archives.\n\n"
                         "   archive   |   size   |      created      |   from\n"
                         "-------------+----------+-------------------+----------\n"
                         "0000FFFE.TU1 |" + std::string(9 - size.size(), ' ') + size +
                         " | 03/05/92 14:07:33 |  250/5   \n"
                         "Total         " + std::string(9 - size.size(), ' ') + size + "\n"
                         "\nOne mail archive found\n"
                         "\nSet aside as no mail archive: 0000fffe.MO0.bad from 250/5 (" + bad + " bytes)\n"
                         "Set aside as no mail archive: 0001fffe.SA3.bad.1 from 251/5 (10 bytes)\n");
    EXPECT_EQ(r.status, 1);

    r = runbuilt(FARDEL_CHECK_BIN, {}, RunOpts{b.dir.path, {}, "", "", ""});
    EXPECT_EQ(r.out,
              "inbound directory inbound holds 0000fffe.MO0.bad, a bundle from 250/5 that gave no mail and was set "
              "aside: look into it, then remove it\n"
              "inbound directory inbound holds 0001fffe.SA3.bad.1, a bundle from 251/5 that gave no mail and was set "
              "aside: look into it, then remove it\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace

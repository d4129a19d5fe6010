// `fardel to` with MAILER BSO end to end: the flow file that has the mailer
// send each bundle, the busy file that keeps us and the mailer apart, the
// mailer's control files that are never bundles; and a real call between
// two loopback binkd nodes that carries a bundle across.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/bso_fixture.h"
#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = BSOFAKE;
const std::string& HEAD = BSOHEAD;
const std::string& CFG = BSOCFG;

using Base = BsoBase;

std::string packedfor(const std::string& node, int n) {
    return "Looking for mail to node " + node + "\nPacking mail to node " + node + "\n" +
           (n == 0 ? std::string("No messages") : n == 1 ? std::string("One message") : std::to_string(n) + " messages") +
           " packed for node " + node + "\n\n";
}

}  // namespace

// A new bundle is listed once; growing it lists nothing more; no attach
// message is written; the busy file is gone afterwards. A flow file's
// lines of other kinds stay, and a last line without its line end is not
// run into.
TEST(BsoE2e, FlowFileListsEachBundleOnce) {
    Base b;
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" + packedfor("250/7", 1) + "One message packed.\n");
    EXPECT_EQ(listdir(b.dir / "Out"), (std::vector<std::string>{"0000fffe.67J", "00fa0007.flo"}));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "LASTREAD"}));

    b.put(2, mail(250, 7, "Second"));
    r = b.run({"to", "250/7"}, "2024-03-05 14:09:40");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(zipnames(b.out("0000fffe.67J")).size(), 2u);
    EXPECT_EQ(listdir(b.dir / "Out"), (std::vector<std::string>{"0000fffe.67J", "00fa0007.flo"}));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "2.MSG", "LASTREAD"}));

    // 250/9's flow file: a file of another program, then our bundle's path
    // marked as sent already (the mailer skips it), without a line end.
    const std::string old = "#/srv/files/nodelist.zip\r\n~" + b.real + "/0000fffc.67J";
    writefile(b.out("00fa0009.flo"), old);
    b.put(3, mail(250, 9));
    r = b.run({"to", "250/9"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(readfile(b.out("00fa0009.flo")), old + "\n" + b.line("0000fffc.67J"));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    for (const std::string& f : listdir(b.dir / "Out")) EXPECT_EQ(f.find(".bsy"), std::string::npos) << f;
}

// While the mailer holds the node's busy file, the listed bundle is left
// alone and so is the flow file: the packet goes into a new bundle (the
// name the clock gives is taken: the next one), which a later run lists
// once the node is free. The mailer's busy file is never removed.
TEST(BsoE2e, BusyNodeGetsANewBundleListedLater) {
    Base b;
    b.put(1, mail(250, 7));
    ASSERT_EQ(b.run({"to", "250/7"}).status, 1);
    const std::string first = readfile(b.out("0000fffe.67J"));
    writefile(b.out("00FA0007.BSY"), "binkd");

    b.put(2, mail(250, 7, "Second"));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, HEAD + "2 messages, highest is number 2\n\n" + "Looking for mail to node 250/7\n" +
                         "Packing mail to node 250/7\n"
                         "Node 250/7 is busy: the packet went into the new bundle 0000fffe.67K, to be listed at a "
                         "later run\n"
                         "One message packed for node 250/7\n\n"
                         "One message packed.\n"
                         "Node 250/7 is busy: its new bundles are listed at a later run\n");
    EXPECT_EQ(readfile(b.out("0000fffe.67J")), first);
    EXPECT_EQ(zipnames(b.out("0000fffe.67K")).size(), 1u);
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_EQ(readfile(b.out("00FA0007.BSY")), "binkd");

    // Still busy: the next run has nothing to pack and cannot list yet.
    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, HEAD + "2 messages, highest is number 2\n\n" + packedfor("250/7", 0) +
                         "No messages packed.\n"
                         "Node 250/7 is busy: its new bundles are listed at a later run\n");
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));

    // The mailer is done with the node: any `to` run lists the bundle, once.
    std::filesystem::remove(b.out("00FA0007.BSY"));
    for (int i = 0; i < 2; i++) {
        r = b.run({"to", "250/8"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, HEAD + "2 messages, highest is number 2\n\n" +
                             (i == 0 ? "Looking for mail to node 250/8\nNo messages packed.\n"
                                       "Bundle 0000fffe.67K listed for node 250/7\n"
                                     : "Looking for mail to node 250/8\nNo messages packed.\n"));
        EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J") + b.line("0000fffe.67K"));
        EXPECT_EQ(listdir(b.dir / "Out"),
                  (std::vector<std::string>{"0000fffe.67J", "0000fffe.67K", "00fa0007.flo"}));
    }
}

// What a busy file of ours holds: the id of the process that made it, a
// word of our own, and what tells this start of the system and the set of
// process ids the id belongs to from every other.
std::string startof(const std::string& pid) {
    std::string s = fardel::xprocstart(std::stol(pid));
    return s.empty() ? "-" : s;
}

std::string ours(const std::string& pid, const std::string& boot = fardel::xbootid(),
                 const std::string& space = fardel::xpidspace(), const std::string& host = fardel::xmachineid(),
                 const std::string& start = "") {
    return pid + " fardel " + boot + " " + space + " " + (host.empty() ? "-" : host) + " " +
           (start.empty() ? startof(pid) : start) + "\n";
}

// A machine id that is not this system's.
const std::string OTHERHOST = "00112233445566778899aabbccddeeff";

// The id of a process that has ended, on this system.
std::string endedpid() {
    std::string pid = runsh("sh -c 'echo $$'").out;
    pid.erase(pid.find_last_not_of('\n') + 1);
    return pid;
}

// A busy file is removed only when it is ours and proves that its process
// has ended: made under this start of the system, among our process ids,
// by a process that no longer exists. Then a line says so and the node is
// served. Every other busy file may be held by a process we cannot see (a
// mailer in a container of its own, or on another system that shares the
// outbound directory), whatever id it names: the node is busy, the file
// stays as it is, and its own program (or the user) removes it.
TEST(BsoE2e, BusyFileIsRemovedOnlyWhenOursAndItsProcessHasEnded) {
    ASSERT_NE(fardel::xbootid(), "");
    ASSERT_NE(fardel::xpidspace(), "");
    const std::string ended = endedpid();
    const std::string otherboot = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    struct Row {
        std::string held;
        bool removed;
    } rows[] = {
        {ours("99999999"), true},  // above every pid
        {ours(ended), true},
        {ours("1"), false},                                  // pid 1 always lives
        {ours("1", fardel::xbootid(), fardel::xpidspace(), fardel::xmachineid(), "999999999"),
         true},  // its id given to a later process
        {"99999999\n", false},                              // a bare id: anyone's, the older form of ours
        {ended + "\n", false},
        {ours("99999999", otherboot, "1", OTHERHOST), false},  // another system
        {ours("1", otherboot, "1"), true},                      // this system before it last started
        {ours("99999999", otherboot, "1", "-"), false},         // a system that keeps no machine id
        {ours("99999999", fardel::xbootid(), "1"), false},  // other process ids: a container
        {ours("99999999", "-", "-"), false},                // a system that told neither
        {ours("99999999") + "more", false},
        {"99999999 binkd " + fardel::xbootid() + " " + fardel::xpidspace() + "\n", false},
        {"binkd\n", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        Base b;
        b.put(1, mail(250, 7));
        writefile(b.out("00fa0007.bsy"), row.held);
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        if (row.removed) {
            std::string pid = row.held.substr(0, row.held.find(' '));
            EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" + "Looking for mail to node 250/7\n" +
                                 "Packing mail to node 250/7\n" +
                                 "Removed the busy file Out/00fa0007.bsy, left by process " + pid +
                                 ", which has ended\n" + "One message packed for node 250/7\n\n" +
                                 "One message packed.\n");
            EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
            EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));
        } else {
            EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Node 250/7 is busy: its new bundles are listed at a later run\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(readfile(b.out("00fa0007.bsy")), row.held);
            EXPECT_FALSE(fileexists(b.out("00fa0007.flo")));
        }
    }
}

// A run killed while it holds a node's busy file leaves the file behind,
// in our form: the next run proves it left by a process that has ended,
// removes it, says so, and lists the bundle.
TEST(BsoE2e, BusyFileOfAKilledRunIsRemovedByTheNextRun) {
    Base b;
    b.put(1, mail(250, 7));
    runfardel({"to", "250/7"},
              RunOpts{b.dir.path, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", "00fa0007.flo"}}, FAKE, "", ""});
    ASSERT_TRUE(fileexists(b.out("00fa0007.bsy")));
    std::string held = readfile(b.out("00fa0007.bsy"));
    size_t sp = held.find(' ');
    ASSERT_NE(sp, std::string::npos) << held;
    std::string pid = held.substr(0, sp);
    // The process is gone, so its start time is read back from the file.
    std::string start = held.substr(held.rfind(' ') + 1);
    start.pop_back();
    EXPECT_EQ(held, ours(pid, fardel::xbootid(), fardel::xpidspace(), fardel::xmachineid(), start));
    EXPECT_EQ(start.find_first_not_of("0123456789"), std::string::npos) << held;
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << held;

    // The stopped run's packet is in its bundle already: only its marks are
    // made, and the bundle is listed.
    RunResult r = b.run({"to", "250/8"}, "2024-03-05 14:09:40");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Removed the busy file Out/00fa0007.bsy, left by process " + pid + ", which has ended\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
}

// A run in a container of its own (another set of process ids on the same
// system) killed while it holds a node's busy file: outside, the id it
// gave names another process or none, so the file is left, the node is
// busy, and a line says whose the file is.
TEST(BsoE2e, BusyFileOfARunAmongOtherProcessIdsIsLeft) {
    if (runsh("unshare --pid --fork --mount-proc true").status != 0) GTEST_SKIP() << "no process id namespaces here";
    Base b;
    b.put(1, mail(250, 7));
    // The shell is the first process there, so the run is not.
    runsh("cd " + shquote(b.dir.path) +
          " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0;"
          " LD_PRELOAD=" + shquote(FARDEL_FAULTS) +
          " FARDEL_KILL_CREATE=00fa0007.flo unshare --pid --fork --mount-proc sh -c " +
          shquote(shquote(FARDEL_BIN) + " to 250/7; true"));
    ASSERT_TRUE(fileexists(b.out("00fa0007.bsy")));
    std::string held = readfile(b.out("00fa0007.bsy"));
    std::string pid = held.substr(0, held.find(' '));
    std::string head = pid + " fardel " + fardel::xbootid() + " ";
    ASSERT_EQ(held.compare(0, head.size(), head), 0) << held;
    EXPECT_NE(held, ours(pid));

    // The stopped run's packet is in its bundle already: it goes into no
    // other, and the bundle waits to be listed.
    RunResult r = b.run({"to", "250/8"}, "2024-03-05 14:09:40");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out = listdir(b.dir / "Out");
    ASSERT_EQ(out.size(), 3u) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0].substr(0, 9), "0000fffe.");
    EXPECT_EQ(std::vector<std::string>(out.begin() + 1, out.end()),
              (std::vector<std::string>{"00fa0007.bsy", "00fa0007.flo"}));
    EXPECT_NE(r.out.find("The busy file Out/00fa0007.bsy was made by process " + pid +
                         " under another start of the system, on another system or in another container: remove it "
                         "once that run has ended\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Node 250/7 is busy: its new bundles are listed at a later run\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(readfile(b.out("00fa0007.bsy")), held);
    // The killed run had just made the flow file; nothing is listed since.
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), "");
}

// A busy file of ours that another holder took while we held it (the
// program that took it judged ours stale and made its own) is theirs: the
// run leaves it when it is done with the node, and so does a run that
// ends early.
TEST(BsoE2e, BusyFileTakenFromUsIsNotRemoved) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        Base b;
        const std::string bsy = b.real + "/00fa0007.bsy";
        writefile(b.dir / "swap.sh", "rm -f " + shquote(bsy) + " && printf 'binkd\\n' >" + shquote(bsy) +
                                         (fails ? " && exit 3\n" : "\nexec zip -jmq \"$@\"\n"));
        std::string cfg = CFG;
        cfg.replace(0, cfg.find("\r\n"), "ARCHIVE   ZIP  sh " + b.dir / "swap.sh" + " %A %P");
        writefile(b.dir / "FARDEL.CFG", cfg);
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(readfile(b.out("00fa0007.bsy")), "binkd\n") << r.out << r.err;
    }
}

// A run killed between writing its busy file and naming it leaves the
// hidden file behind: a later run removes it once it proves, as for the
// busy file, that it is ours and its process has ended; never one of a run
// still going, one it cannot judge (the older form, which gave the bare id;
// another start or system), nor any other hidden file.
TEST(BsoE2e, HiddenBusyFileOfAnEndedRunIsRemoved) {
    Base b;
    b.put(1, mail(250, 7));
    const std::string ended = endedpid();
    const std::string going = std::to_string(fardel::xgetpid());
    struct Row {
        std::string name, held;
        bool removed;
    } rows[] = {
        {".00fa0007.bsy." + ended, ours(ended), true},
        {".00fa0006.bsy." + ended, ended + "\n", false},
        {".00fa0005.bsy." + ended, ours(ended, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "1", OTHERHOST), false},
        {".00fa0004.bsy." + ended, ours("99999999"), true},  // what it holds proves it, whatever its name says
        {".00fa0008.bsy." + going, ours(going), false},
        {".00fa0009.bsy.x", ours(ended), false},
        {".keep", ours(ended), false},
    };
    for (const Row& row : rows) writefile(b.out(row.name), row.held);
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
    for (const Row& row : rows) {
        EXPECT_EQ(fileexists(b.out(row.name)), !row.removed) << row.name;
        if (!row.removed) {
            EXPECT_EQ(readfile(b.out(row.name)), row.held) << row.name;
        }
    }
}

// A power cut leaves behind the busy files that were held, and one just
// made may be empty (its contents were never flushed): an empty one from
// before the system started is removed. One of ours made on this system
// under its earlier start is removed too (the table above); any other
// proves no process gone, however old it is: one of ours from
// another system that shares the outbound directory may still run, and
// one of another program may be held from another system too. So it is
// left, and the node stays busy until its program or the user removes it;
// for one of ours, a line says whose it is.
TEST(BsoE2e, BusyFileFromBeforeTheSystemStartedIsLeft) {
    const std::string otherboot = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    struct Row {
        std::string held, says;
        bool removed = false;
    } rows[] = {
        // Empty: a power cut lost what it held, whoever made it; while it
        // is younger than the system's start, its maker may be writing it.
        {"", "Removed the busy file Out/00fa0007.bsy, left from before the system started\n", true},
        {"1\n", ""},
        {"99999999\n", ""},
        {ours("99999999", otherboot, fardel::xpidspace(), OTHERHOST),
         "The busy file Out/00fa0007.bsy was made by process 99999999 under another start of the system, on "
         "another system or in another container: remove it once that run has ended\n"},
        {ours("99999999", fardel::xbootid(), "1"),
         "The busy file Out/00fa0007.bsy was made by process 99999999 under another start of the system, on "
         "another system or in another container: remove it once that run has ended\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        Base b;
        b.put(1, mail(250, 7));
        writefile(b.out("00fa0007.bsy"), row.held);
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readfile(b.out("00fa0007.bsy")), row.held);

        settime(b.out("00fa0007.bsy"), "2000-01-01 00:00:00");
        r = b.run({"to", "250/8"}, "2024-03-05 14:09:40");
        EXPECT_EQ(r.status, 0) << r.err;
        if (row.removed) {
            EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" +
                                 "Looking for mail to node 250/8\nNo messages packed.\n" + row.says +
                                 "Bundle 0000fffe.67J listed for node 250/7\n");
            EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));
            EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
            continue;
        }
        EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" + "Looking for mail to node 250/8\nNo messages packed.\n" +
                             row.says + "Node 250/7 is busy: its new bundles are listed at a later run\n");
        EXPECT_EQ(readfile(b.out("00fa0007.bsy")), row.held);
        EXPECT_FALSE(fileexists(b.out("00fa0007.flo")));
    }
}

// The mailer's control files look like bundle names: the growth search
// passes over them, `to who` does not list them, and a new bundle never
// takes their extensions (BASE36 gives FLO on day 14 at 01:00, BSY on day
// 10 at 14:58) or a packet's, nor the name of a file that exists.
TEST(BsoE2e, ControlFilesAreNeverBundles) {
    Base b;
    for (const char* n : {"0000fffe.bsy", "0000FFFE.CLO", "0000fffe.hld", "0000fffe.out", "0000fffe.req"})
        writefile(b.out(n), "control");
    writefile(b.dir / "old.PKT", "an older packet");
    ASSERT_EQ(runsh("cd " + shquote(b.dir.path) + " && zip -jmq Out/0000fffe.XYZ old.PKT").status, 0);
    writefile(b.out("00fa0007.flo"), b.line("0000fffe.XYZ"));
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(zipnames(b.out("0000fffe.XYZ")).size(), 2u);
    for (const char* n : {"0000fffe.bsy", "0000FFFE.CLO", "0000fffe.hld", "0000fffe.out", "0000fffe.req"})
        EXPECT_EQ(readfile(b.out(n)), "control") << n;
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.XYZ"));

    r = b.run({"to", "who"}, nullptr);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("0000FFFE.XYZ |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nOne mail archive found\n"), std::string::npos) << r.out;

    struct Row {
        const char* when;
        std::vector<std::string> there;  // in the way already
        const char* mailer;
        const char* want;
    } rows[] = {
        {"2024-03-14 01:00:10", {}, "BSO", "FLP"},
        {"2024-03-10 14:58:00", {}, "BSO", "BSZ"},
        {"2024-03-23 00:29:00", {}, "BSO", "PKU"},  // a bare packet to the inbound job
        {"2024-03-14 01:00:10", {"0000fffe.FLP", "0000FFFE.flq"}, "BSO", "FLR"},
        {"2024-03-14 01:00:10", {}, "OLDTVK", "FLO"},  // other mailers: as ever
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.when << " " << row.mailer);
        Base c(CFG + "MAILER " + row.mailer + "\r\n");
        for (const std::string& n : row.there) writefile(c.out(n), "in the way");
        c.put(1, mail(250, 7));
        // /d0: nothing grows, every packet starts a bundle.
        RunResult rr = c.run({"to", "250/7", "/d0"}, row.when);
        EXPECT_EQ(rr.status, 1) << rr.err;
        std::string name = std::string("0000fffe.") + row.want;
        EXPECT_EQ(zipnames(c.out(name)).size(), 1u);
        for (const std::string& n : row.there) EXPECT_EQ(readfile(c.out(n)), "in the way") << n;
        // What is in the way has a bundle's name: the run lists it as well.
        std::string lines = c.line(name);
        for (const std::string& n : row.there) lines += c.line(n);
        if (std::string(row.mailer) == "BSO") {
            EXPECT_EQ(readfile(c.out("00fa0007.flo")), lines);
        }
    }
}

// An outbound shared with other mailers: ifcico's status file and binkd's
// try and hold files are named by the node's own address, which reads as
// a bundle for a node of a negative number (00FA0007 from 250/5: 0/-2), as
// does any other file of such a hexadecimal name; a point directory
// beside them. `to who` lists none of them and writes nothing; packing
// grows and lists only our own bundle, and no flow file names them.
TEST(BsoE2e, OtherMailersFilesAreNeverBundles) {
    Base b;
    const std::vector<std::string> theirs = {"00FA0007.STS", "00fa0007.try", "00fa0007.hld", "00fa0009.ABC"};
    for (const std::string& n : theirs) writefile(b.out(n), "theirs");
    makedirs(b.out("00fa0007.pnt"));
    writefile(b.out("00fa0007.pnt/0000002a.flo"), "");
    std::vector<std::string> before = listdir(b.dir / "Out");

    RunResult r = b.run({"to", "who"}, nullptr);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("No mail archives found.\n"), std::string::npos) << r.out;
    EXPECT_EQ(listdir(b.dir / "Out"), before);

    b.put(1, mail(250, 7));
    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    std::vector<std::string> after = before;
    for (const char* n : {"0000fffe.67J", "00fa0007.flo"}) after.push_back(n);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(listdir(b.dir / "Out"), after);
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    for (const std::string& n : theirs) EXPECT_EQ(readfile(b.out(n)), "theirs") << n;
    EXPECT_EQ(r.out.find("-2"), std::string::npos) << r.out;
}

// A flow file that cannot take the whole line: what did get written is
// turned into a line the mailer skips (a cut path could name another file
// for it to send and delete), the run fails with the message unmarked, the
// busy file goes, and the next run completes the hand-over: it lists the
// bundle and marks the message.
TEST(BsoE2e, FlowFileWriteFailure) {
    Base b;
    const std::string old = "#/srv/files/" + std::string(987, 'n') + "\n";
    ASSERT_EQ(old.size(), 1000u);
    writefile(b.out("00fa0007.flo"), old);
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"}, FAKE, {}, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not write flow file Out/00fa0007.flo: File too large\n"), std::string::npos)
        << r.err;
    std::string flo = readfile(b.out("00fa0007.flo"));
    ASSERT_EQ(flo.size(), 1024u);
    EXPECT_EQ(flo.substr(0, 1000), old);
    EXPECT_EQ(flo.substr(1000), ("~" + b.line("0000fffe.67J").substr(1)).substr(0, 24));
    EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));
    EXPECT_EQ(zipnames(b.out("0000fffe.67J")).size(), 1u);
    auto sent = [&] { return (readfile(b.dir / "netmail/1.MSG").at(186) & 0x08) != 0; };
    EXPECT_FALSE(sent());

    r = b.run({"to", "250/8"});
    // The stopped run's packet is in its bundle, as its round's note says:
    // the bundle is listed and the message marked, nothing archived again.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" for node 250/7, left by a run that was stopped\n"), std::string::npos) << r.out;
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), flo + "\n" + b.line("0000fffe.67J"));
    EXPECT_EQ(zipnames(b.out("0000fffe.67J")).size(), 1u);
    EXPECT_TRUE(sent());

    // No outbound directory: no busy file can be made, nothing is archived;
    // the packet waits under its hidden name, with its record, for a later
    // run, and the message is not marked.
    Base c(CFG, false);
    c.put(1, mail(250, 7));
    r = c.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot create busy file OUT/00fa0007.bsy: No such file or directory\n"),
              std::string::npos)
        << r.err;
    int pkts = 0;
    for (const std::string& f : listdir(c.dir.path)) pkts += f.size() == 12 && f.substr(8) == ".PKT";
    EXPECT_EQ(pkts, 0);
    int hidden = 0, records = 0;
    for (const std::string& f : listdir(c.dir.path)) {
        hidden += f.rfind(".fardel-packet-00fa0007-", 0) == 0;
        records += f.rfind(".fardel-packed-00fa0007-", 0) == 0;
    }
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(readfile(c.dir / "netmail/1.MSG").at(186) & 0x08, 0);

    // An archiver that cannot be run ends the run; the busy file goes too,
    // or the mailer would never call the node again.
    Base d("ARCHIVE ZIP nosuchzip %A %P\r\nUNARCHIVE ZIP unzip %A\r\nDEFAULT ZIP ZIP BASE36\r\n"
           "MAILER BSO\r\nFARDEL OUT\r\n");
    d.put(1, mail(250, 7));
    r = d.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not find nosuchzip"), std::string::npos) << r.err;
    EXPECT_TRUE(listdir(d.dir / "Out").empty());

    // A line end in the path would split the line in two, the second naming
    // whatever it names: such a path is never listed.
    TempDir e;
    const std::string home = e / "fido\n^" + "/etc/passwd";
    makedirs(home + "/netmail");
    makedirs(home + "/Out");
    writefile(home + "/CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
    writefile(home + "/FARDEL.CFG", CFG);
    writefile(home + "/netmail/1.MSG", msgfile(mail(250, 7)));
    r = runfardel({"to", "250/7"}, RunOpts{e.path, {{"TOVRIK", home}}, FAKE, "", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot be listed in a flow file: Invalid argument\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fileexists(home + "/Out/00fa0007.flo"));
    EXPECT_FALSE(fileexists(home + "/Out/00fa0007.bsy"));
}

// `from` in BSO mode: the bare packets that the mailer received beside the
// bundles are moved to the base directory, never over a file there, and
// unpacked with the packets lying there; none is taken for a bundle.
TEST(BsoE2e, BarePacketsAreUnpacked) {
    Node7 b(CFG7 + "MAILER BSO\r\n");
    PMsg p1, p2, p3;
    p1.subject = "Bare one";
    p2.subject = "Bare two";
    p3.subject = "Left before";
    writefile(b.dir / "inbound/1a2b3c4d.pkt", packet({p1}));
    writefile(b.dir / "inbound/0000FFFE.PKT", packet({p2}));
    writefile(b.dir / "1A2B3C4D.PKT", packet({p3}));  // an interrupted run's
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, HEAD7 + "Inbound packet 1a2b3c4d.pkt taken as 1a2b3c4e.pkt: its name is taken here\n"
                             "\n3 messages unpacked from no archives.\n");
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
    ASSERT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    std::vector<std::string> got = {b.msg(1), b.msg(2), b.msg(3)};
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = {msgfile(stored(p1)), msgfile(stored(p2)), msgfile(stored(p3))};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    for (const std::string& f : listdir(b.dir.path)) EXPECT_EQ(f.find(".PKT"), std::string::npos) << f;
}

// A move across file systems cut short by a power cut leaves the flushed
// copy here and the original in the inbound directory: the same bytes
// under the same name are one packet, stored once.
TEST(BsoE2e, BarePacketAlreadyCopiedIsStoredOnce) {
    Node7 b(CFG7 + "MAILER BSO\r\n");
    PMsg p;
    p.subject = "Copied before the cut";
    writefile(b.dir / "inbound/1a2b3c4d.pkt", packet({p}));
    writefile(b.dir / "1a2b3c4d.pkt", packet({p}));
    RunResult r = b.run({"from", "250/5"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, HEAD7 + "\nOne message unpacked from no archives.\n");
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
    ASSERT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(b.msg(1), msgfile(stored(p)));
}

// A run killed just after it has made the node's busy file, or the file
// it writes the busy file's contents into: the next run must find the node
// free (the mailer would skip it as long as a busy file names no process
// that has ended), list its bundle in the flow file and leave no busy file.
// An empty busy file names no process and would keep the node busy for the
// mailer and for us for ever.
TEST(BsoE2e, KilledRunLeavesNoBusyFileThatNamesNobody) {
    auto mail7 = [](const std::string& text) {
        Msg m = mail(250, 7);
        m.text = text;
        return m;
    };
    for (const char* at : {"00fa0007.bsy", ".00fa0007.bsy*"}) {
        SCOPED_TRACE(at);
        TempDir dir;
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(dir / "FARDEL.CFG",
                  "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
                  "DEFAULT ZIP ZIP BASE36\r\nMAILER BSO\r\nFARDEL OUT\r\n");
        makedirs(dir / "netmail");
        makedirs(dir / "OUT");
        writefile(dir / "netmail/1.MSG", msgfile(mail7("First\r")));
        runfardel({"to", "250/7"},
                  RunOpts{dir.path, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", at}}, FAKE, "", ""});

        writefile(dir / "netmail/2.MSG", msgfile(mail7("Second\r")));
        RunResult r = runfardel({"to", "250/7"}, RunOpts{dir.path, {}, "2024-03-05 14:09:10", "", ""});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out.find("busy"), std::string::npos) << r.out;
        EXPECT_FALSE(fileexists(dir / "OUT/00fa0007.bsy"));
        std::string flo = fileexists(dir / "OUT/00fa0007.flo") ? readfile(dir / "OUT/00fa0007.flo") : "";
        std::string real = std::filesystem::canonical(dir.path).string() + "/OUT/";
        int bundles = 0;
        for (const std::string& f : listdir(dir / "OUT")) {
            if (f.size() != 12 || f.substr(0, 9) != "0000fffe.") continue;
            ++bundles;
            EXPECT_NE(flo.find("^" + real + f + "\n"), std::string::npos) << f << " not listed:\n" << flo;
        }
        EXPECT_GE(bundles, 1);
    }
}

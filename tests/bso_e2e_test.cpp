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
#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J
const std::string HEAD = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n";
const std::string CFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n"
    "MAILER    BSO\r\n"
    "FARDEL    OUT\r\n";

// A base directory whose FARDEL.CFG names the outbound OUT, which is "Out"
// on disk: the flow file must give the name as it is on disk.
struct Base {
    TempDir dir;
    std::string real;  // the outbound's absolute path, links resolved

    explicit Base(const std::string& cfg = CFG, bool mkout = true) {
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
        if (mkout) makedirs(dir / "Out");
        real = std::filesystem::canonical(dir.path).string() + "/Out";
    }
    std::string out(const std::string& name) const { return dir / ("Out/" + name); }
    std::string line(const std::string& bundle) const { return "^" + real + "/" + bundle + "\n"; }
    void put(int n, const Msg& m) const { writefile(dir / ("netmail/" + std::to_string(n) + ".MSG"), msgfile(m)); }
    RunResult run(const std::vector<std::string>& args, const char* when = FAKE,
                  const std::string& prefix = "") const {
        return runfardel(args, RunOpts{dir.path, {}, when ? when : "", "", prefix});
    }
};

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
                         "One message packed for node 250/7\n\n"
                         "Node 250/7 is busy: the packet went into the new bundle 0000fffe.67K, to be listed at a "
                         "later run\n"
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

// A busy file left by a run that was killed names a process that is gone:
// it is removed, with a line, and the node is served; one whose process
// lives, or that names none, still means busy.
TEST(BsoE2e, StaleBusyFileOfAKilledRunIsRemoved) {
    Base b;
    b.put(1, mail(250, 7));
    writefile(b.out("00fa0007.bsy"), "99999999\n");  // above every pid
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" + "Looking for mail to node 250/7\n" +
                         "Packing mail to node 250/7\n" + "One message packed for node 250/7\n\n" +
                         "Removed the busy file OUT\\00fa0007.bsy, left by process 99999999, which has ended\n" +
                         "One message packed.\n");
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));

    for (const char* held : {"1\n", "binkd\n", ""}) {  // pid 1 always lives
        b.put(2, mail(250, 7, "Again"));
        writefile(b.out("00fa0007.bsy"), held);
        r = b.run({"to", "250/7"}, "2024-03-05 14:09:40");
        EXPECT_NE(r.out.find("Node 250/7 is busy"), std::string::npos) << held << r.out;
        EXPECT_EQ(readfile(b.out("00fa0007.bsy")), held);
        std::filesystem::remove(b.out("00fa0007.bsy"));
        for (const std::string& f : listdir(b.dir / "Out"))
            if (f != "0000fffe.67J" && f != "00fa0007.flo") std::filesystem::remove(b.out(f));
    }
}

// A run killed between writing its busy file and naming it leaves the
// hidden file behind: a later run removes it once its process has ended,
// and never one of a run still going (nor any other hidden file).
TEST(BsoE2e, HiddenBusyFileOfAnEndedRunIsRemoved) {
    Base b;
    b.put(1, mail(250, 7));
    std::string ended = runsh("sh -c 'echo $$'").out;
    ended.erase(ended.find_last_not_of('\n') + 1);
    std::string going = std::to_string(fardel::xgetpid());
    for (const std::string& f :
         std::vector<std::string>{".00fa0007.bsy." + ended, ".00fa0008.bsy." + going, ".00fa0009.bsy.x", ".keep"})
        writefile(b.out(f), "1\n");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
    EXPECT_FALSE(fileexists(b.out(".00fa0007.bsy." + ended)));
    for (const std::string& f : std::vector<std::string>{".00fa0008.bsy." + going, ".00fa0009.bsy.x", ".keep"})
        EXPECT_TRUE(fileexists(b.out(f))) << f;
}

// A power cut leaves behind the busy files that were held, and one just
// made may be empty (its contents were never flushed) or name an id that
// some other process has after the restart: one last written before the
// system started is removed, with a line, and the node's bundle listed.
// The same file written since still means busy.
TEST(BsoE2e, BusyFileFromBeforeTheSystemStartedIsRemoved) {
    for (const char* held : {"", "1\n"}) {  // pid 1 always lives
        SCOPED_TRACE(held);
        Base b;
        b.put(1, mail(250, 7));
        writefile(b.out("00fa0007.bsy"), held);
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find("Node 250/7 is busy: its new bundles are listed at a later run\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(readfile(b.out("00fa0007.bsy")), held);
        EXPECT_FALSE(fileexists(b.out("00fa0007.flo")));

        settime(b.out("00fa0007.bsy"), "2000-01-01 00:00:00");
        r = b.run({"to", "250/8"}, "2024-03-05 14:09:40");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, HEAD + "One message, number 1\n\n" + "Looking for mail to node 250/8\nNo messages packed.\n" +
                             "Removed the busy file OUT\\00fa0007.bsy, left from before the system started\n" +
                             "Bundle 0000fffe.67J listed for node 250/7\n");
        EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
        EXPECT_FALSE(fileexists(b.out("00fa0007.bsy")));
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
    RunResult r = b.run({"to", "250/7"}, FAKE, "trap '' XFSZ; ulimit -f 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Could not write flow file OUT\\00fa0007.flo: File too large\n"), std::string::npos)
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
    EXPECT_EQ(r.status, 0) << r.err;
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
    EXPECT_NE(r.err.find("Cannot create busy file OUT\\00fa0007.bsy: No such file or directory\n"),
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

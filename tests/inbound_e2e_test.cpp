// The inbound job end to end: bundles made by `fardel to` on one base
// directory unpacked by `fardel from` on another, the unarchiver chosen per
// node or from the fallback chain (stand-ins that do the work with unzip),
// the passes over the target list, the summary and the follow-up programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J
const std::string NOUNARC = "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\n";

std::string arrived(const std::string& name, const std::string& from = "250/5") {
    return "\n\nUnpacking mail archive " + name + " from " + from + "\n";
}

// 250/5 packs for 250/7 (and, through it, for 250/9); the bundle goes to
// 250/7's inbound directory under its name in lower and in upper case.
TEST(InboundE2e, BundleFromTheOutboundJobGivesTheMessagesBack) {
    for (bool upper : {false, true}) {
        SCOPED_TRACE(upper ? "upper-case name" : "lower-case name");
        TempDir a;
        writefile(a / "FARDEL.CFG",
                  "NODE 250/5\r\nMAIL netmail\r\nFILES inbound\r\n"
                  "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n");
        makedirs(a / "netmail");
        Msg m1 = mail(250, 7, 0x0101);
        m1.from = "Sysop";
        m1.to = "Joe Miller";
        m1.subject = "Meeting on Friday";
        m1.text = "Hi Joe,\r\rthe club meets on Friday.\r\n\x8e\xfe\r";
        Msg m2 = mail(250, 9, 0x0021, 300, 2);  // in transit through 250/7
        m2.subject = "Passing through";
        m2.cost = 12;
        Msg m3 = mail(250, 7, 0x5180);
        m3.text = "no line end";
        m3.datetime = "21 Dec 24  09:45:00";
        writefile(a / "netmail/1.MSG", msgfile(m1));
        writefile(a / "netmail/2.msg", msgfile(m2));
        writefile(a / "netmail/3.MSG", msgfile(m3));
        RunResult r = runfardel({"250/9", "to", "250/7"}, RunOpts{a.path, {}, FAKE, "", ""});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_EQ(listdir(a / "FARDEL"), std::vector<std::string>{"0000fffe.67J"});

        Node7 b;
        std::string name = upper ? "0000FFFE.67J" : "0000fffe.67j";
        runsh("cp " + shquote(a / "FARDEL/0000fffe.67J") + " " + shquote(b.dir / ("inbound/" + name)));
        r = b.run({"from", "250/5"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.67J") + "\n3 messages unpacked from one archive.\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
        ASSERT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));

        // The packed attribute (mask 0x7413) without Local, In transit for
        // the message that is not ours; the packer's Via line on the one
        // that came from elsewhere.
        Msg w1 = m1, w2 = m2, w3 = m3;
        w1.attr = 0x0001;
        w2.attr = 0x0021;
        w2.text += "\x01Via Node 250/5, 14:07 3/5 Fardel\r\n";
        w3.attr = 0x5000;
        EXPECT_EQ(b.msg(1), msgfile(w1));
        EXPECT_EQ(b.msg(2), msgfile(w2));
        EXPECT_EQ(b.msg(3), msgfile(w3));
    }
}

// The fallback chain: ZUBE.COM, then ZUB.EXE, with the run-wide rule.
struct Chain {
    Node7 b{NOUNARC};
    TempDir bin;

    Chain(bool zube, const std::string& zubebody, bool zub) {
        if (zube) put("ZUBE.COM", zubebody);
        if (zub) put("zub.exe", "unzip -Cjoq \"$2\" \"$3\"\n");
        for (const char* ext : {"MO0", "TU1"}) {
            PMsg p;
            p.subject = ext;
            b.bundle(std::string("0000fffe.") + ext, {{std::string(ext) + ".pkt", packet({p})}});
        }
        settime(b.dir / "inbound/0000fffe.MO0", "2024-03-04 10:00:00");
        settime(b.dir / "inbound/0000fffe.TU1", "2024-03-05 10:00:00");
    }
    void put(const std::string& name, const std::string& body) {
        writefile(bin / name, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >>\"$LOG\"\n" + body);
        makeexec(bin / name);
    }
    RunResult run(const std::vector<std::string>& args) const {
        return b.run(args, "", bin.path, {{"LOG", bin / "log"}});
    }
    // The log, the base directory's path shown as "@".
    std::string log() const {
        std::string l = readfile(bin / "log");
        for (size_t at; (at = l.find(b.dir.path)) != std::string::npos;) l.replace(at, b.dir.path.size(), "@");
        return l;
    }
};

TEST(InboundE2e, FallbackChain) {
    // The unarchiver runs in the private directory, given the bundle's
    // absolute path.
    const std::string b1 = "@/inbound/0000fffe.MO0", b2 = "@/inbound/0000fffe.TU1";
    const std::string extract = "unzip -Cjoq \"$1\" \"$2\"\n";
    struct Row {
        const char* what;
        bool zube;
        std::string zubebody;
        std::vector<std::string> extra;
        std::string log;
    } rows[] = {
        {"ZUBE.COM does it", true, extract, {},
         "ZUBE.COM " + b1 + " *.PKT /R\nZUBE.COM " + b2 + " *.PKT /R\n"},
        {"ZUBE.COM missing", false, "", {}, "zub.exe XO " + b1 + " *.PKT\nzub.exe XO " + b2 + " *.PKT\n"},
        {"ZUBE.COM fails, no packet", true, "exit 3\n", {},
         "ZUBE.COM " + b1 + " *.PKT /R\nzub.exe XO " + b1 + " *.PKT\nzub.exe XO " + b2 + " *.PKT\n"},
        {"ZUBE.COM fails after a packet", true, extract + "exit 1\n", {},
         "ZUBE.COM " + b1 + " *.PKT /R\nzub.exe XO " + b1 + " *.PKT\n" + "ZUBE.COM " + b2 +
             " *.PKT /R\nzub.exe XO " + b2 + " *.PKT\n"},
        {"a password", true, extract, {"/gSecret"},
         "zub.exe XOGSECRET " + b1 + " *.PKT\nzub.exe XOGSECRET " + b2 + " *.PKT\n"},
    };
    for (const Row& row : rows) {
        Chain c(row.zube, row.zubebody, true);
        std::vector<std::string> args = {"from", "250/5"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        RunResult r = c.run(args);
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + arrived("0000FFFE.TU1") +
                             "\n2 messages unpacked from 2 archives.\n")
            << row.what;
        EXPECT_EQ(r.status, 2) << row.what;
        EXPECT_EQ(c.log(), row.log) << row.what;
        EXPECT_EQ(c.b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"})) << row.what;
        EXPECT_EQ(listdir(c.b.dir / "inbound"), std::vector<std::string>{}) << row.what;
    }

    // ZUB.EXE missing while ZUBE.COM, failing, left a packet: that is
    // unpacked, and the run goes on.
    {
        Chain c(true, extract + "exit 1\n", false);
        RunResult r = c.run({"from", "250/5"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(c.log(), "ZUBE.COM " + b1 + " *.PKT /R\nZUBE.COM " + b2 + " *.PKT /R\n");
        EXPECT_EQ(c.b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    }

    // Neither program: the run ends, the bundle stays.
    Chain c(false, "", false);
    RunResult r = c.run({"from", "250/5"});
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0"));
    EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from node 250/5\n" +
                         "Could not find ZUB.EXE\n: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(c.b.dir / "inbound"), (std::vector<std::string>{"0000fffe.MO0", "0000fffe.TU1"}));
}

// A TARGET line's unarchiver wins over DEFAULT; "%A" in either case is the
// bundle, a word that only holds it is not; words beyond nine are kept.
TEST(InboundE2e, UnarchiverPerNodeAndDefault) {
    const std::string cfg =
        "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\n"
        "ARCHIVE   ZIP zip -jmq %A %P\r\n"
        "UNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
        "UNARCHIVE REC ./rec.sh %a x%A 1,2 3 4 5 6 7 8\r\n"
        "DEFAULT   ZIP ZIP BASE36\r\n"
        "TARGET    250/5 ZIP REC DAY\r\n";
    Node7 b(cfg);
    writefile(b.dir / "rec.sh", "#!/bin/sh\necho \"$*\" >>../log\nexec unzip -Cjoq \"$1\" '*.PKT'\n");
    makeexec(b.dir / "rec.sh");
    PMsg p5, p6;
    p6.orignode = 6;
    b.bundle("0000fffe.MO0", {{"a.pkt", packet({p5})}});
    b.bundle("0000ffff.MO0", {{"b.pkt", packet({p6})}});
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFF.MO0", "250/6") + arrived("0000FFFE.MO0") +
                         "\n2 messages unpacked from 2 archives.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(readfile(b.dir / "log"), b.dir / "inbound/0000fffe.MO0 x%A 1 2 3 4 5 6 7 8\n");
    EXPECT_EQ(b.msg(1), msgfile(stored(p6)));
    EXPECT_EQ(b.msg(2), msgfile(stored(p5)));
}

TEST(InboundE2e, UnarchiverThatCannotStart) {
    const std::string cfg =
        "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\n"
        "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
        "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
        "UNARCHIVE NOPE nosuchprog %A\r\n";
    // Per node: the run ends with the cause, after the earlier bundle.
    {
        Node7 b(cfg + "DEFAULT ZIP ZIP BASE36\r\nTARGET 250/5 ZIP NOPE DAY\r\n");
        b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
        b.bundle("0000ffff.MO0", {{"b.pkt", packet({PMsg()})}});
        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFF.MO0", "250/6") + arrived("0000FFFE.MO0"));
        EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from ALL\n" + "Unpacking packet B.PKT\n" +
                             "  Message #1  \r" + "Could not find nosuchprog\n: No such file or directory\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0"});
        EXPECT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
    }
    // An UNARCHIVE line without a command names no program: fatal for a
    // node's own, the same as one that cannot start for DEFAULT.
    {
        Node7 b(cfg + "UNARCHIVE EMPTY\r\nDEFAULT ZIP EMPTY BASE36\r\nTARGET 250/5 ZIP EMPTY DAY\r\n");
        b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
        b.bundle("0000ffff.MO0", {{"b.pkt", packet({PMsg()})}});
        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFF.MO0", "250/6") +
                             "inbound/0000ffff.MO0 does not appear to be a mail archive!\n" +
                             arrived("0000FFFE.MO0"));
        EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from ALL\n" +
                             "No unarchiver command for node 250/5\n: No such file or directory\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listdir(b.dir / "inbound"), (std::vector<std::string>{"0000fffe.MO0", "0000ffff.MO0"}));
    }
    // DEFAULT: nothing said of it; the bundle gave nothing and stays.
    {
        Node7 b(cfg + "DEFAULT ZIP NOPE BASE36\r\n");
        b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
        RunResult r = b.run({"from", "250/5"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") +
                             "inbound/0000fffe.MO0 does not appear to be a mail archive!\n" +
                             "\nNo messages unpacked.\n");
        EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from node 250/5\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{"0000fffe.MO0"});
    }
}

// Every target pattern gets its own pass; a bundle that gives no mail and
// never will is set aside, so the later patterns do not meet it; one that
// stays without giving mail is met again by the next pattern that matches
// it; bundles of nodes that match no pattern are never touched.
TEST(InboundE2e, PassesOverTheTargetList) {
    Node7 b;
    b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});           // 250/5
    b.bundle("0001fffc.MO0", {{"b.pkt", packet({PMsg(), PMsg()})}});   // 251/3
    b.bundle("0000ffff.MO0", {{"c.pkt", packet({PMsg()})}});           // 250/6
    b.bundle("0000fffd.MO0", {{"readme", "no packet here"}});          // 250/4
    b.bundle("ff06fffd.MO0", {{"d.pkt", packet({PMsg()})}});           // 0/4
    RunResult r = b.run({"from", "250/5", "251/ALL", "ALL/4", "250/4", "0/4"});
    EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from node 250/5\n" + "Unpacking packet A.PKT\n" +
                         "  Message #1  \r" + "Looking for mail from 251/ALL\n" + "Unpacking packet B.PKT\n" +
                         "  Message #2  \r  Message #3  \r" + "Looking for mail from ALL/4\n" +
                         "caution: filename not matched:  *.PKT\n" + "Unpacking packet D.PKT\n" + "  Message #4  \r" +
                         "Looking for mail from node 250/4\n" + "Looking for mail from node 4\n");
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + arrived("0001FFFC.MO0", "251/3") +
                         arrived("0000FFFD.MO0", "250/4") +
                         "inbound/0000fffd.MO0 does not appear to be a mail archive!\n"
                         "Set aside as inbound/0000fffd.MO0.bad; no later run takes it\n" +
                         arrived("FF06FFFD.MO0", "4") + "\n4 messages unpacked from 4 archives.\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(listdir(b.dir / "inbound"), (std::vector<std::string>{"0000fffd.MO0.bad", "0000ffff.MO0"}));

    // A bundle that matches two patterns and gives nothing (a packet cut
    // short in it): counted twice.
    std::string cut = packet({PMsg()});
    b.bundle("0000fffd.TU1", {{"e.pkt", cut.substr(0, cut.size() - 10)}});
    r = b.run({"from", "250/4", "250/ALL"});
    const std::string stays = "  Short packet          \nMail archive inbound/0000fffd.TU1 holds a packet that "
                              "does not read whole to its end mark; it stays\n";
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFD.TU1", "250/4") + stays + arrived("0000FFFF.MO0", "250/6") +
                         arrived("0000FFFD.TU1", "250/4") + stays + "\nOne message unpacked from 3 archives.\n");
    EXPECT_EQ(r.status, 3);
}

TEST(InboundE2e, SummaryWithoutMail) {
    Node7 b;
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + "\nNo messages unpacked.\n");
    EXPECT_EQ(r.err, BANNER + LOCKED + "Looking for mail from ALL\n");
    EXPECT_EQ(r.status, 0);

    b.bundle("0000fffe.MO0", {{"readme", "x"}});
    b.bundle("0000fffe.TU1", {{"readme", "y"}});
    r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + "inbound/0000fffe.MO0 does not appear to be a mail archive!\n" +
                         "Set aside as inbound/0000fffe.MO0.bad; no later run takes it\n" + arrived("0000FFFE.TU1") +
                         "inbound/0000fffe.TU1 does not appear to be a mail archive!\n" +
                         "Set aside as inbound/0000fffe.TU1.bad; no later run takes it\n" +
                         "\nNo messages unpacked.\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(listdir(b.dir / "inbound"), (std::vector<std::string>{"0000fffe.MO0.bad", "0000fffe.TU1.bad"}));
}

// /s and the /o command at the end: once, in the start directory, and only
// when mail arrived; KOMPACT.EXE is given the inbound directory.
TEST(InboundE2e, FollowUpProgramsWhenMailArrived) {
    Node7 b;
    TempDir start, bin;
    writefile(bin / "KOMPACT.EXE", "#!/bin/sh\necho \"kompact in $(pwd): $*\" >>\"$LOG\"\n");
    makeexec(bin / "KOMPACT.EXE");
    writefile(start / "end.sh", "#!/bin/sh\necho \"end in $(pwd): $*\" >>\"$LOG\"\n");
    makeexec(start / "end.sh");
    RunOpts opts{start.path, {{"TOVRIK", b.dir.path}, {"LOG", bin / "log"}}, "", bin.path, ""};
    std::vector<std::string> args = {"from", "250/5", "/s", "/o", "./end.sh", "/s", "x"};

    RunResult r = runfardel(args, opts);
    EXPECT_EQ(r.out, HEAD7 + "\nNo messages unpacked.\n");
    EXPECT_FALSE(fileexists(bin / "log"));

    b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
    r = runfardel(args, opts);
    EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + "\nOne message unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readfile(bin / "log"),
              "end in " + start.path + ": /s x\nkompact in " + start.path + ": " + b.dir.path + "/inbound\n");
}

TEST(InboundE2e, WhoListsAndTouchesNothing) {
    Node7 b;
    b.bundle("0000fffe.MO0", {{"a.pkt", packet({PMsg()})}});
    settime(b.dir / "inbound/0000fffe.MO0", "1992-03-05 14:07:33");
    writefile(b.dir / "00000001.PKT", packet({PMsg()}));
    std::string size = std::to_string(readfile(b.dir / "inbound/0000fffe.MO0").size());
    RunResult r = b.run({"from", "who"});
    EXPECT_EQ(r.out, HEAD7 +
                         "Looking for inbound mail archives.\n\n"
                         "   archive   |   size   |      created      |   from\n"
                         "-------------+----------+-------------------+----------\n"
                         "0000FFFE.MO0 |" + std::string(9 - size.size(), ' ') + size +
                         " | 03/05/92 14:07:33 |  250/5   \n"
                         "Total         " + std::string(9 - size.size(), ' ') + size + "\n"
                         "\nOne mail archive found\n");
    EXPECT_EQ(r.err, BANNER);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fileexists(b.dir / "00000001.PKT"));
    EXPECT_FALSE(fileexists(b.dir / "netmail/LASTREAD"));
    EXPECT_EQ(b.area(), std::vector<std::string>{});
}

}  // namespace

// A run that ends before its packets go (here: a packet of the base
// directory that cannot be removed) leaves the packet with its record: the
// next run stores nothing of it again and removes it, so that each message
// is stored once.
TEST(InboundE2e, RunEndingAfterAPacketStoresEachMessageOnce) {
    Node7 b;
    PMsg a1, a2, b1, b2;
    a1.subject = "A1";
    a2.subject = "A2";
    b1.subject = "B1";
    b2.subject = "B2";
    writefile(b.dir / "0a.pkt", packet({a1, a2}));
    writefile(b.dir / "0b.pkt", packet({b1, b2}));
    RunResult r = b.run({"from", "all"}, "", "", {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "0a.pkt"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot remove packet 0A.PKT"), std::string::npos) << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
    EXPECT_TRUE(fileexists(b.dir / "0a.pkt"));

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No messages unpacked."), std::string::npos) << r.out;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(stored(a1)));
    EXPECT_EQ(b.msg(2), msgfile(stored(a2)));
    EXPECT_EQ(b.msg(3), msgfile(stored(b1)));
    EXPECT_EQ(b.msg(4), msgfile(stored(b2)));
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// Two bundles of one name but for its case, the older without a packet:
// each is extracted once, whichever spelling holds the mail; the one that
// gave mail goes, the other is set aside under its own spelling.
TEST(InboundE2e, BundlesThatDifferOnlyInCaseAreEachExtracted) {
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
                             "inbound/" + row.empty + " does not appear to be a mail archive!\n" +
                             "Set aside as inbound/" + row.empty + ".bad; no later run takes it\n" +
                             arrived("0000FFFE.MO0") + "\nOne message unpacked from 2 archives.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{std::string(row.empty) + ".bad"});
        ASSERT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
        EXPECT_EQ(b.msg(1), msgfile(stored(p)));
    }
}

// The message base lock is released while the /o command runs; a second
// inbound run started meanwhile (here by the command itself) waits for the
// first to end instead of unpacking the packet that the first is reading,
// so every message is stored once.
TEST(InboundE2e, SecondInboundRunWaitsWhileTheFirstRunsItsCommand) {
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
TEST(InboundE2e, NewMessagePassesOverWhatIsInTheWay) {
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

// A run over several bundles and a packet left by `to`, under two patterns
// that both match the bundles: each bundle is unpacked once, each message
// stored once, and nothing of them (bundle, packet, record, what was
// extracted) is left once the run has let them go together.
TEST(InboundE2e, RunOverSeveralBundlesLeavesNoneAndStoresEachMessageOnce) {
    Node7 b;
    std::vector<PMsg> msgs(7);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    writefile(b.dir / "0a.pkt", packet({msgs[0]}));
    b.bundle("0000fffe.mo0", {{"a.pkt", packet({msgs[1], msgs[2]})}, {"b.pkt", packet({msgs[3]})}});
    b.bundle("0000ffff.mo0", {{"c.pkt", packet({msgs[4]})}});
    b.bundle("0000fffd.mo1", {{"d.pkt", packet({msgs[5], msgs[6]})}});
    RunResult r = b.run({"from", "250/ALL", "ALL"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    size_t arrivals = 0;
    for (size_t at = 0; (at = r.out.find("Unpacking mail archive", at)) != std::string::npos; ++at) ++arrivals;
    EXPECT_EQ(arrivals, 3u) << r.out;
    EXPECT_NE(r.out.find("\n7 messages unpacked from 3 archives.\n"), std::string::npos) << r.out;

    std::multiset<std::string> want, got;
    for (const PMsg& m : msgs) want.insert(msgfile(stored(m)));
    for (int n = 1; n <= 7; n++) got.insert(b.msg(n));
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG", "7.MSG"}));
    EXPECT_TRUE(got == want);
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// Packets too big to be held in memory until they are unpacked (beyond a
// mebibyte each, or beyond what the packets of one bundle may hold
// together) give their mail as the small ones do, in order, from a bundle
// as from the base directory.
TEST(InboundE2e, BigPacketsGiveTheirMailAsSmallOnesDo) {
    Node7 b;
    std::vector<PMsg> all;
    auto some = [&all](size_t n) {
        std::vector<PMsg> v(n);
        for (PMsg& m : v) {
            m.subject = "M" + std::to_string(all.size() + 1);
            m.text = std::string(4000, static_cast<char>('a' + all.size() % 26)) + "\r";
            all.push_back(m);
        }
        return packet(v);
    };
    writefile(b.dir / "0a.pkt", some(300));  // 1.2 MB
    std::string a = some(300), c = some(230), d = some(230), e = some(80);
    b.bundle("0000fffe.mo0", {{"a.pkt", a}, {"c.pkt", c}, {"d.pkt", d}, {"e.pkt", e}});
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(b.area().size(), all.size()) << r.out << r.err;
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(b.msg(static_cast<int>(i + 1)), msgfile(stored(all[i]))) << i;
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
    EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
}

// The /o command, run here after every message, finds the bundles that gave
// all their mail gone (their messages stored for good) and the one at hand
// still there; the rest of that bundle is unpacked after it.
TEST(InboundE2e, CommandDuringTheRunFindsTheBundlesThatGaveTheirMailGone) {
    Node7 b;
    std::vector<PMsg> msgs(3);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    b.bundle("0000ffff.mo0", {{"a.pkt", packet({msgs[0]})}, {"b.pkt", packet({msgs[1]})}});
    b.bundle("0000fffe.mo0", {{"c.pkt", packet({msgs[2]})}});
    writefile(b.dir / "seen.sh", "#!/bin/sh\nls inbound >>seen\necho >>seen\n");
    makeexec(b.dir / "seen.sh");
    RunResult r = b.run({"from", "all", "/o1,1", "./seen.sh"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    for (int i = 0; i < 3; i++) EXPECT_EQ(b.msg(i + 1), msgfile(stored(msgs[static_cast<size_t>(i)])));
    const std::string both = "0000fffe.mo0\n0000ffff.mo0\n\n";
    EXPECT_EQ(readfile(b.dir / "seen"), both + both + "0000fffe.mo0\n\n" + "\n");
    EXPECT_TRUE(listdir(b.dir / "inbound").empty());
}

// New messages take the numbers after the highest of the area, however high
// (sparse here): past a few thousand as below, up to the last a message can
// have (32767). There the mail that has no number left stays in its bundle,
// which the run keeps with the record of what it stored, and says so.
TEST(InboundE2e, NewMessagesAreNumberedAfterTheHighestUpToTheLast) {
    const std::string nonumber = "No message number is left after 32767!  Renumber your messages!\n";
    struct Case {
        std::vector<int> area;    // numbers there before the run
        std::vector<int> stored;  // the numbers the packet's messages get
        bool kept;                // no number is left for the last: the bundle stays
    } cases[] = {
        {{1, 2, 7000}, {7001, 7002, 7003}, false},
        {{5, 30000}, {30001, 30002, 30003}, false},
        {{32765}, {32766, 32767}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("highest " + std::to_string(c.area.back()));
        Node7 b;
        std::vector<std::string> names;
        for (int n : c.area) {
            writefile(b.dir / ("netmail/" + std::to_string(n) + ".MSG"), "old " + std::to_string(n));
            names.push_back(std::to_string(n) + ".MSG");
        }
        std::vector<PMsg> msgs(3);
        for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
        b.bundle("0000fffe.mo0", {{"a.pkt", packet(msgs)}});
        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.status, 1) << r.err;
        std::string progress;
        for (int n : c.stored) progress += "  Message #" + std::to_string(n) + "  \r";
        EXPECT_EQ(tail(r.err, "Unpacking packet"), "Unpacking packet A.PKT\n" + progress);
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") + (c.kept ? nonumber : "") + "\n" +
                             std::to_string(c.stored.size()) + " messages unpacked from one archive.\n");
        for (size_t i = 0; i < c.stored.size(); i++) {
            EXPECT_EQ(b.msg(c.stored[i]), msgfile(stored(msgs[i])));
            names.push_back(std::to_string(c.stored[i]) + ".MSG");
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(b.area(), names);
        for (int n : c.area) EXPECT_EQ(b.msg(n), "old " + std::to_string(n));
        EXPECT_EQ(listdir(b.dir / "inbound"), c.kept ? std::vector<std::string>{"0000fffe.mo0"}
                                                     : std::vector<std::string>{});
        EXPECT_EQ(fileexists(b.dir / ".fardel-bundle-0000fffe.mo0.rec"), c.kept);
    }
}

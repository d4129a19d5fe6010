// `fardel to` with MAILER BSO end to end: each bundle is listed in the flow
// file of its mail's flavour (hold .hlo, normal .flo, direct .dlo, crash
// .clo, immediate .ilo), in one flow file only, and `to who` tells which.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/bso_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = BSOFAKE;
const std::string& HEAD = BSOHEAD;
const std::string& CFG = BSOCFG;

struct Base : BsoBase {
    using BsoBase::BsoBase;
    // `to who`, its table's rows alone.
    std::string rows() const {
        RunResult r = runfardel({"to", "who"}, RunOpts{dir.path, {}, "", "", ""});
        std::string text = r.out;
        size_t head = text.find("-+--------------\n");
        size_t end = text.find("Total");
        if (head == std::string::npos || end == std::string::npos) return text;
        head += 17;
        return text.substr(head, end - head);
    }
};

Msg withtext(int attr, const std::string& text) {
    Msg m = mail(250, 7, attr);
    m.text = text;
    return m;
}

// A text whose FLAGS DIR line begins `at` bytes before the end of the
// first block the message file is read in (16384 bytes with the header's
// 190): across the blocks, or (0) at the start of the second.
Msg flagsacross(int at) {
    return withtext(0, std::string(static_cast<size_t>(16384 - 190 - 2 - at), 'x') + "\r\x01" "FLAGS DIR\r");
}

const int PRIVATE = 0x0001, CRASH = 0x0002, HOLD = 0x0200, KILLSENT = 0x0080;

// `to who`'s row of a bundle of one packet for 250/7 made at FAKE.
std::string whorow(const std::string& bundle, long size, const std::string& flow) {
    char b[160];
    std::snprintf(b, sizeof b, "%12s |%9ld | 03/05/124 14:07:33 |  250/7    | %s\n", bundle.c_str(), size,
                  flow.c_str());
    return b;
}

}  // namespace

// What the messages of a run ask for decides the one flow file that lists
// their bundle: Crash (packed with /c) crash, Hold hold whatever else it
// asks for, a FLAGS line's DIR direct and IMM immediate; a bundle goes as
// its most urgent message asks, and is held only when all its mail is.
TEST(FlavourE2e, EachBundleIsListedInTheFlowFileOfItsMail) {
    struct Row {
        const char* name;
        std::vector<Msg> msgs;
        std::vector<std::string> switches;
        const char* flow;  // nullptr: nothing packed
    };
    const std::vector<Row> rows = {
        {"normal", {mail(250, 7)}, {}, "00fa0007.flo"},
        {"normal, /c", {mail(250, 7)}, {"/c"}, "00fa0007.flo"},
        {"crash, /c", {mail(250, 7, PRIVATE | CRASH)}, {"/c"}, "00fa0007.clo"},
        {"crash without /c", {mail(250, 7, PRIVATE | CRASH)}, {}, nullptr},
        {"crash, kill when sent, /c", {mail(250, 7, CRASH | KILLSENT)}, {"/c"}, "00fa0007.clo"},
        {"hold", {mail(250, 7, PRIVATE | HOLD)}, {}, "00fa0007.hlo"},
        {"hold and crash, /c", {mail(250, 7, CRASH | HOLD)}, {"/c"}, "00fa0007.hlo"},
        {"hold, FLAGS DIR", {withtext(HOLD, "\x01" "FLAGS DIR\rText\r")}, {}, "00fa0007.hlo"},
        {"FLAGS DIR", {withtext(PRIVATE, "\x01" "FLAGS DIR\rText\r")}, {}, "00fa0007.dlo"},
        {"FLAGS among others, LF", {withtext(PRIVATE, "Text\n\x01" "FLAGS KFS DIR\n")}, {}, "00fa0007.dlo"},
        {"FLAGS IMM", {withtext(PRIVATE, "\x01" "FLAGS IMM\r")}, {}, "00fa0007.ilo"},
        {"crash and FLAGS DIR, /c", {withtext(CRASH, "\x01" "FLAGS DIR\rText\r")}, {"/c"}, "00fa0007.clo"},
        {"FLAGS DIR inside a line", {withtext(PRIVATE, "Text \x01" "FLAGS DIR\r")}, {}, "00fa0007.flo"},
        {"other FLAGS", {withtext(PRIVATE, "\x01" "FLAGS KFS DIRECT\r\x01" "FLAGSDIR\r")}, {}, "00fa0007.flo"},
        {"normal and crash, /c", {mail(250, 7), mail(250, 7, CRASH)}, {"/c"}, "00fa0007.clo"},
        {"hold and normal", {mail(250, 7, HOLD), mail(250, 7)}, {}, "00fa0007.flo"},
        {"hold and crash apart, /c", {mail(250, 7, HOLD), mail(250, 7, CRASH)}, {"/c"}, "00fa0007.clo"},
        {"held only", {mail(250, 7, HOLD), mail(250, 7, HOLD | KILLSENT)}, {}, "00fa0007.hlo"},
        {"FLAGS line across two blocks", {flagsacross(3)}, {}, "00fa0007.dlo"},
        {"FLAGS line at the start of a block", {flagsacross(0)}, {}, "00fa0007.dlo"},
        {"direct and immediate", {withtext(0, "\x01" "FLAGS DIR\r"), withtext(0, "\x01" "FLAGS IMM\r")}, {},
         "00fa0007.ilo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        for (size_t i = 0; i < row.msgs.size(); i++) b.put(static_cast<int>(i + 1), row.msgs[i]);
        std::vector<std::string> args{"to", "250/7"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        RunResult r = b.run(args);
        if (!row.flow) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(listdir(b.dir / "Out"), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(listdir(b.dir / "Out"), (std::vector<std::string>{"0000fffe.67J", row.flow}));
        EXPECT_EQ(readfile(b.out(row.flow)), b.line("0000fffe.67J"));
        long size = static_cast<long>(std::filesystem::file_size(b.out("0000fffe.67J")));
        settime(b.out("0000fffe.67J"), FAKE);
        EXPECT_EQ(b.rows(), whorow("0000FFFE.67J", size, row.flow));
    }
}

// A bundle listed in one flow file grows only with mail of that flavour:
// crash mail for a node whose bundle waits in the normal flow file goes
// into a new bundle listed in the crash one, and is never listed twice;
// later normal mail grows the first bundle again, crash mail the second.
TEST(FlavourE2e, BundleGrowsOnlyWithMailOfItsFlowFile) {
    Base b;
    b.put(1, mail(250, 7));
    ASSERT_EQ(b.run({"to", "250/7"}).status, 1);

    b.put(2, mail(250, 7, CRASH));
    RunResult r = b.run({"to", "250/7", "/c"}, "2024-03-05 14:09:40");  // BASE36 67L
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(listdir(b.dir / "Out"),
              (std::vector<std::string>{"0000fffe.67J", "0000fffe.67L", "00fa0007.clo", "00fa0007.flo"}));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_EQ(readfile(b.out("00fa0007.clo")), b.line("0000fffe.67L"));
    EXPECT_EQ(zipnames(b.out("0000fffe.67J")).size(), 1u);
    EXPECT_EQ(zipnames(b.out("0000fffe.67L")).size(), 1u);

    b.put(3, mail(250, 7));
    ASSERT_EQ(b.run({"to", "250/7"}, "2024-03-05 14:11:00").status, 1);
    b.put(4, mail(250, 7, CRASH | KILLSENT));
    ASSERT_EQ(b.run({"to", "250/7", "/c"}, "2024-03-05 14:12:00").status, 1);
    EXPECT_EQ(listdir(b.dir / "Out"),
              (std::vector<std::string>{"0000fffe.67J", "0000fffe.67L", "00fa0007.clo", "00fa0007.flo"}));
    EXPECT_EQ(zipnames(b.out("0000fffe.67J")).size(), 2u);
    EXPECT_EQ(zipnames(b.out("0000fffe.67L")).size(), 2u);
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    EXPECT_EQ(readfile(b.out("00fa0007.clo")), b.line("0000fffe.67L"));

    // `to who` names each bundle's flow file; one that no flow file lists
    // yet (its node is busy) shows "-".
    writefile(b.out("00fa0007.bsy"), "mailer");
    writefile(b.out("0000fffe.zzz"), "x");
    settime(b.out("0000fffe.zzz"), FAKE);
    long j = static_cast<long>(std::filesystem::file_size(b.out("0000fffe.67J")));
    long l = static_cast<long>(std::filesystem::file_size(b.out("0000fffe.67L")));
    settime(b.out("0000fffe.67J"), FAKE);
    settime(b.out("0000fffe.67L"), FAKE);
    RunResult w = runfardel({"to", "who"}, RunOpts{b.dir.path, {}, "", "", ""});
    char total[64];
    std::snprintf(total, sizeof total, "Total         %9ld\n", j + l + 1);
    EXPECT_EQ(w.status, 3);
    EXPECT_EQ(w.out, HEAD + "Node 250/7 is busy: its new bundles are listed at a later run\n"
                            "Looking for outbound mail archives.\n"
                            "\n   archive   |   size   |      created      |    to     | flow file\n"
                            "-------------+----------+-------------------+-----------+--------------\n" +
                         whorow("0000FFFE.67J", j, "00fa0007.flo") + whorow("0000FFFE.67L", l, "00fa0007.clo") +
                         whorow("0000FFFE.ZZZ", 1, "-") + total + "\n3 mail archives found\n");
}

// A bundle that another program listed in two flow files is never listed
// a third time, and grows no more: mail of either flavour goes into a new
// bundle of its own.
TEST(FlavourE2e, BundleListedTwiceElsewhereIsLeftAsItIs) {
    Base b;
    b.put(1, mail(250, 7));
    ASSERT_EQ(b.run({"to", "250/7"}).status, 1);
    writefile(b.out("00fa0007.clo"), b.line("0000fffe.67J"));  // of another program
    b.put(2, mail(250, 7, CRASH));
    ASSERT_EQ(b.run({"to", "250/7", "/c"}, "2024-03-05 14:09:40").status, 1);
    b.put(3, mail(250, 7));
    ASSERT_EQ(b.run({"to", "250/7"}, "2024-03-05 14:11:00").status, 1);
    EXPECT_EQ(readfile(b.out("00fa0007.clo")), b.line("0000fffe.67J") + b.line("0000fffe.67L"));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J") + b.line("0000fffe.67N"));
    for (const char* n : {"0000fffe.67J", "0000fffe.67L", "0000fffe.67N"}) EXPECT_EQ(zipnames(b.out(n)).size(), 1u) << n;
}

// A run killed once its archiver is done leaves the packet's record; the
// next run archives the packet again and lists its bundle as its messages
// asked, without /c: the record keeps each message's flavour.
TEST(FlavourE2e, StoppedRunsPacketKeepsItsFlavour) {
    const std::string kill = "zip -jmq \"$1\" \"$2\"\n" + KILLRUN + "\n";
    std::string killcfg = CFG;
    killcfg.replace(killcfg.find("zip -jmq %A %P"), 14, "sh kill.sh %A %P");
    Base b(killcfg);
    writefile(b.dir / "kill.sh", kill);
    b.put(1, mail(250, 7, CRASH));
    b.put(2, withtext(KILLSENT, "\x01" "FLAGS DIR\r"));
    RunResult r = b.run({"to", "250/7", "/c"});
    EXPECT_EQ(r.out.find("One message packed."), std::string::npos) << r.out;
    std::vector<std::string> records;
    for (const std::string& f : listdir(b.dir.path))
        if (f.rfind(".fardel-packed-", 0) == 0) records.push_back(f);
    ASSERT_EQ(records.size(), 1u);
    std::string record = readfile(b.dir / records[0]);
    EXPECT_NE(record.find(" S c\n"), std::string::npos) << record;
    EXPECT_NE(record.find(" D d\n"), std::string::npos) << record;

    writefile(b.dir / "FARDEL.CFG", CFG);
    r = b.run({"to", "250/8"}, "2024-03-05 14:09:40");  // BASE36 67L
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(listdir(b.dir / "Out"), (std::vector<std::string>{"0000fffe.67L", "00fa0007.clo"}));
    EXPECT_EQ(readfile(b.out("00fa0007.clo")), b.line("0000fffe.67L"));
    EXPECT_EQ(zipnames(b.out("0000fffe.67L")).size(), 1u);
    EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "LASTREAD"}));
}

// A bundle that waits to be listed keeps its flavour in a note beside it:
// one made for a busy node, and one whose run was killed as it listed it,
// are listed later as their mail asked, and the note goes. While it waits,
// mail of another flavour does not go into it.
TEST(FlavourE2e, BundleThatWaitsIsListedLaterAsItsMailAsked) {
    Base b;
    writefile(b.out("00fa0007.bsy"), "mailer");
    b.put(1, mail(250, 7, CRASH));
    RunResult r = b.run({"to", "250/7", "/c"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(listdir(b.dir / "Out"),
              (std::vector<std::string>{".fardel-flavour-c-0000fffe.67J", "0000fffe.67J", "00fa0007.bsy"}));
    std::filesystem::remove(b.out("00fa0007.bsy"));

    // Normal mail passes over the crash bundle; the closing sweep lists it
    // in the crash flow file.
    b.put(2, mail(250, 7));
    r = b.run({"to", "250/7"}, "2024-03-05 14:09:40");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Bundle 0000fffe.67J listed for node 250/7\n"), std::string::npos) << r.out;
    EXPECT_EQ(listdir(b.dir / "Out"),
              (std::vector<std::string>{"0000fffe.67J", "0000fffe.67L", "00fa0007.clo", "00fa0007.flo"}));
    EXPECT_EQ(readfile(b.out("00fa0007.clo")), b.line("0000fffe.67J"));
    EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67L"));

    // Killed as it makes the hold flow file: the bundle is on the disk, not
    // listed, and its note tells the next run where it goes.
    Base k;
    k.put(1, mail(250, 7, HOLD));
    k.run({"to", "250/7"}, FAKE, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", "00fa0007.hlo"}});
    EXPECT_TRUE(fileexists(k.out(".fardel-flavour-h-0000fffe.67J")));
    EXPECT_EQ(readfile(k.out("00fa0007.hlo")), "");
    r = k.run({"to", "250/8"}, "2024-03-05 14:09:40");
    // The packet is in its bundle, as the round's note says: only its
    // marks are made, and the note goes.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
    EXPECT_EQ(zipnames(k.out("0000fffe.67J")).size(), 1u);
    EXPECT_FALSE(fileexists(k.out(".fardel-archived-00fa0007-65e72725-0")));
    EXPECT_FALSE(fileexists(k.out(".fardel-flavour-h-0000fffe.67J")));
    EXPECT_FALSE(fileexists(k.out("00fa0007.flo")));
    EXPECT_EQ(readfile(k.out("00fa0007.hlo")), k.line("0000fffe.67J"));
    EXPECT_EQ(listdir(k.dir / "netmail"), (std::vector<std::string>{"1.MSG", "LASTREAD"}));
}

// A note whose bundle is gone (sent, or never made) goes, and says
// nothing of a new bundle that takes its name.
TEST(FlavourE2e, NoteOfABundleGoneIsNotANewOnes) {
    for (bool sweep : {true, false}) {
        SCOPED_TRACE(sweep ? "swept" : "taken by a new bundle");
        Base b;
        writefile(b.out(".fardel-flavour-h-0000fffe.67J"), "");
        writefile(b.out(".fardel-flavour-c-0000fffe.67J"), "");
        if (sweep) {
            RunResult r = b.run({"to", "250/7"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(listdir(b.dir / "Out"), std::vector<std::string>{});
            continue;
        }
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(listdir(b.dir / "Out"), (std::vector<std::string>{"0000fffe.67J", "00fa0007.flo"}));
        EXPECT_EQ(readfile(b.out("00fa0007.flo")), b.line("0000fffe.67J"));
    }
}

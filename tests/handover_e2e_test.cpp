// The hand-over of a packet across a run that is stopped in the middle:
// nothing is marked before the bundle and its announcement are on the disk,
// and the next run completes what the stopped one recorded, or packs again
// what it had not yet recorded, so that every message travels once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The archiver does its work, then the run is killed: the packet is in the
// bundle, nothing is announced or marked yet.
const std::string KILLCFG =
    "ARCHIVE   ZIP  sh kill.sh %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";
const std::string KILLSH = "zip -jmq \"$1\" \"$2\"\n" + KILLRUN + "\n";
const std::string BSO = "MAILER    BSO\r\n";

// The lines of the flow file, or the attach messages, that name the bundle.
int announcements(const Base& b, const std::string& bundle) {
    int n = 0;
    if (fileexists(b.fardel("00fa0007.flo"))) {
        std::string flo = readfile(b.fardel("00fa0007.flo"));
        for (size_t at = 0; (at = flo.find(bundle, at)) != std::string::npos; at += bundle.size()) ++n;
    }
    // A message's hidden second name (a mark kept until it is flushed) is
    // no second message.
    for (const std::string& f : listdir(b.dir / "netmail")) {
        std::string m = readfile(b.dir / ("netmail/" + f));
        if (f[0] != '.' && m.size() >= 144 && m.compare(72, 7 + bundle.size(), "FARDEL\\" + bundle) == 0) ++n;
    }
    return n;
}

// Whether the run ended before its closing summary: packing and archiving
// are done, and the marks and the summary were still to come.
bool stopped(const std::string& out) {
    return out.find("One message packed.\n") == std::string::npos &&
           out.find(" messages packed in ") == std::string::npos && out.find("No messages packed.") == std::string::npos;
}

std::vector<std::string> startingwith(const Base& b, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& f : listdir(b.dir.path))
        if (f.rfind(prefix, 0) == 0) found.push_back(f);
    return found;
}

}  // namespace

TEST(HandoverE2e, StoppedRunIsCompletedOnce) {
    struct Row {
        const char* name;
        std::string killcfg, cfg;
        std::vector<std::pair<std::string, std::string>> env;
        bool recorded;  // the stopped run had recorded the packet
    };
    const std::vector<Row> rows = {
        {"killed after the archiver, attach messages", KILLCFG, ZIPCFG, {}, true},
        {"killed after the archiver, flow files", KILLCFG + BSO, ZIPCFG + BSO, {}, true},
        {"killed as the record is made", ZIPCFG, ZIPCFG,
         {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", ".fardel-packed-*"}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", row.killcfg);
        writefile(b.dir / "kill.sh", KILLSH);
        b.put(1, mail(250, 7));
        b.put(2, mail(250, 7, 0x0180));  // kill when sent
        b.put(3, mail(250, 8));
        RunResult r = b.run({"to", "250/7"}, FAKE, "", "", row.env);
        EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
        for (int n = 1; n <= 3; ++n) b.expectuntouched(n);
        EXPECT_EQ(startingwith(b, ".fardel-packed-00fa0007-").size(), 1u);

        writefile(b.dir / "FARDEL.CFG", row.cfg);
        r = b.run({"to", "250/7"});
        // The packet is archived again, or packed again: one either way.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("Completing packet ") != std::string::npos, row.recorded) << r.out;
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[2]));
        EXPECT_EQ(announcements(b, "0000fffe.67J"), 1);
        b.expectsent(1);
        b.expectdeleted(2);
        b.expectuntouched(3);
        // No packet is left; the records that stay are those whose marks
        // wait for the disk, as the note of the run says.
        for (const std::string& f : listdir(b.dir.path)) EXPECT_EQ(f.find(".PKT"), std::string::npos) << f;
        EXPECT_TRUE(startingwith(b, ".fardel-packet").empty());
        std::string note = readfile(b.dir / ".fardel-marked");
        for (const std::string& f : startingwith(b, ".fardel-packed"))
            EXPECT_NE(note.find("\n" + f + "\n"), std::string::npos) << f << " not in " << note;

        // Nothing is left for a later run to send again.
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
    }
}

namespace {

// What the mailer does between two runs: sends every announced bundle and
// removes it with its announcement (attach message or flow-file line).
void mailersends(const Base& b) {
    for (const std::string& f : listdir(b.dir / "FARDEL")) {
        if (f.size() < 4 || f.substr(f.size() - 4) != ".flo") continue;
        std::string text = readfile(b.fardel(f));
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string path = text.substr(at + 1, nl - at - 1);
            if (text[at] == '^') std::remove(path.c_str());
        }
        std::remove(b.fardel(f).c_str());
    }
    for (const std::string& f : listdir(b.dir / "netmail")) {
        std::string m = readfile(b.dir / ("netmail/" + f));
        if (m.size() < 190 || m.compare(72, 7, "FARDEL\\") != 0) continue;
        std::remove(b.fardel(cstr(m.substr(79, 64))).c_str());
        std::remove((b.dir / ("netmail/" + f)).c_str());
    }
}

std::vector<std::string> bundlesin(const Base& b) {
    std::vector<std::string> v;
    for (const std::string& f : listdir(b.dir / "FARDEL"))
        if (f[0] != '.' && f.find(".flo") == std::string::npos && f.find(".bsy") == std::string::npos) v.push_back(f);
    return v;
}

}  // namespace

// A run stopped while a bundle grows: the archiver writes a working copy,
// and the bundle, which the mailer may send at any time, is never touched
// before the copy takes its place whole. So the bundle holds what it held,
// byte for byte; a mailer that sends it before the next run sends the
// earlier mail alone, and the next run puts the packet into a new bundle;
// without a mailer in between, it grows the bundle. Either way each
// message goes once, and nothing of the old bundle comes back.
TEST(HandoverE2e, StoppedGrowthLeavesTheBundleAlone) {
    for (const char* cfg : {"", "MAILER    BSO\r\n"}) {
        for (bool mailer : {false, true}) {
            SCOPED_TRACE(std::string(*cfg ? "flow files" : "attach messages") + (mailer ? ", a mailer between" : ""));
            Base b;
            writefile(b.dir / "FARDEL.CFG", ZIPCFG + cfg);
            b.put(1, mail(250, 7));
            RunResult r = b.run({"to", "250/7"});
            ASSERT_EQ(r.status, 1) << r.out << r.err;
            std::string first = readfile(b.fardel("0000fffe.67J"));

            writefile(b.dir / "FARDEL.CFG", KILLCFG + cfg);
            writefile(b.dir / "kill.sh", KILLSH);
            Msg later = mail(250, 7);
            later.text = "Later\r";
            b.put(3, later);
            r = b.run({"to", "250/7"}, "2024-03-05 14:09:33");
            EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
            EXPECT_EQ(readfile(b.fardel("0000fffe.67J")), first);
            b.expectuntouched(3);
            if (mailer) mailersends(b);

            writefile(b.dir / "FARDEL.CFG", ZIPCFG + cfg);
            r = b.run({"to", "250/7"}, "2024-03-05 14:09:33");
            EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
            std::vector<std::string> bundles = bundlesin(b);
            ASSERT_EQ(bundles.size(), 1u);
            EXPECT_EQ(b.packedin(bundles[0]), mailer ? packed(later) : packed(b.msgs[1]) + packed(later));
            EXPECT_EQ(announcements(b, bundles[0]), 1);
            b.expectsent(3);
            for (const std::string& f : listdir(b.dir / "FARDEL"))
                EXPECT_TRUE(f[0] != '.' || f.find(".bsy") != std::string::npos) << f;
        }
    }
}

// An earlier version grew the bundle itself and kept its former self in
// FARDEL/.fardel-grown, with .fardel-growing naming it, until the grown
// one was on the disk. Such a pair left by a stopped run is put back only
// while the bundle is still there (whole, or emptied by a power cut): once
// the mailer has taken it, the copy holds mail that has gone, and it never
// comes back.
TEST(HandoverE2e, GrowthLeftByAnEarlierVersion) {
    enum { there, emptied, taken };
    for (int kind : {there, emptied, taken}) {
        bool mailer = kind == taken;
        SCOPED_TRACE(kind == there ? "the bundle still there" : kind == emptied ? "the grown bundle lost to a power cut"
                                                                                : "the mailer took the bundle");
        Base b;
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        std::string first = readfile(b.fardel("0000fffe.67J"));
        writefile(b.dir / "FARDEL.CFG", KILLCFG);
        writefile(b.dir / "kill.sh", KILLSH);
        Msg later = mail(250, 7);
        later.text = "Later\r";
        b.put(3, later);
        r = b.run({"to", "250/7"}, "2024-03-05 14:09:33");
        EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
        // What the earlier version left: the bundle grown, its copy, the note.
        for (const std::string& f : listdir(b.dir / "FARDEL"))
            if (f.rfind(".fardel-building-", 0) == 0) std::rename(b.fardel(f).c_str(), b.fardel("0000fffe.67J").c_str());
        ASSERT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 2u);
        writefile(b.fardel(".fardel-grown"), first);
        writefile(b.dir / ".fardel-growing", std::to_string(first.size()) + " FARDEL\\0000fffe.67J\n");
        if (kind == emptied) writefile(b.fardel("0000fffe.67J"), "");
        if (mailer) mailersends(b);

        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7"}, "2024-03-05 14:09:33");
        EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
        std::vector<std::string> bundles = bundlesin(b);
        ASSERT_EQ(bundles.size(), 1u);
        EXPECT_EQ(b.packedin(bundles[0]), mailer ? packed(later) : packed(b.msgs[1]) + packed(later));
        EXPECT_FALSE(fileexists(b.fardel(".fardel-grown")));
        EXPECT_FALSE(fileexists(b.dir / ".fardel-growing"));
        b.expectsent(3);
    }
}

// A run stopped after its bundles took their packets (announced or not
// yet) and before its hidden packets went: a mailer may send the bundles
// before the next run, which must then archive none of those packets
// again; a bundle not yet announced is announced by the next run. Stopped
// at its first flush, before any bundle took a packet, the run leaves the
// bundles as they were, and the next run archives its packets.
TEST(HandoverE2e, RunStoppedAtAFlushSendsNothingTwice) {
    if (runsh("command -v strace >/dev/null").status != 0) {
        if (inci()) FAIL() << "strace not found, and CI is set";
        GTEST_SKIP() << "strace is not installed";
    }
    struct Row {
        const char* name;
        std::string cfg;
        int flush;       // the flush the run is killed at
        bool committed;  // the bundles had taken the packets
    };
    const std::vector<Row> rows = {
        {"flow files, killed at the last flush", "MAILER    BSO\r\n", 2, true},
        {"attach messages, killed at the last flush", "", 2, true},
        {"flow files, killed at the first flush", "MAILER    BSO\r\n", 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", ZIPCFG + row.cfg);
        for (int n = 1; n <= 5; n++) b.put(n, mail(250, 7));
        for (int n = 6; n <= 10; n++) b.put(n, mail(250, 8));
        RunResult r = runbuilt("strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
                                          "inject=syncfs:signal=SIGKILL:when=" + std::to_string(row.flush),
                                          FARDEL_BIN, "to", "ALL"},
                               RunOpts{b.dir.path, {}, FAKE, "", ""});
        EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
        for (int n = 1; n <= 10; n++) b.expectuntouched(n);
        EXPECT_EQ(bundlesin(b).size(), row.committed ? 2u : 0u);
        mailersends(b);

        r = b.run({"to", "ALL"});
        EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
        // None that the mailer took comes back; packets that no bundle took
        // are archived now.
        EXPECT_EQ(bundlesin(b).size(), row.committed ? 0u : 2u) << r.out;
        for (int n = 1; n <= 10; n++) b.expectsent(n);
    }
}

// The marks of a run are left for the disk to take in its own time, with a
// note of the boot they were made under. The next run under the same boot
// flushes once and the records go; after a reboot (a power cut that may
// have lost the marks) it makes them again from the records, and nothing
// is packed twice.
TEST(HandoverE2e, MarksLeftForTheDiskAreMadeAgainAfterAReboot) {
    for (bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "after a reboot" : "under the same boot");
        Base b;
        b.put(1, mail(250, 7));
        b.put(2, mail(250, 7, 0x0180));  // kill when sent
        RunResult r = b.run({"to", "250/7"});
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        b.expectsent(1);
        b.expectdeleted(2);
        std::vector<std::string> records = startingwith(b, ".fardel-packed-00fa0007-");
        ASSERT_EQ(records.size(), 1u);
        std::string note = readfile(b.dir / ".fardel-marked");
        ASSERT_EQ(note.compare(0, 14, "fardel marked\n"), 0) << note;
        EXPECT_EQ(note.substr(note.size() - records[0].size() - 4), "\n" + records[0] + "\n.\n") << note;

        if (reboot) {
            // The power cut took the mark and the deletion with it.
            b.put(1, b.msgs[1]);
            b.put(2, b.msgs[2]);
            size_t id = note.find('\n') + 1;
            note.replace(id, note.find('\n', id) - id, "00000000-0000-0000-0000-000000000000");
            writefile(b.dir / ".fardel-marked", note);
        }
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Completing packet ") != std::string::npos, reboot) << r.out;
        EXPECT_NE(r.out.find("No messages packed for node 250/7"), std::string::npos) << r.out;
        b.expectsent(1);
        b.expectdeleted(2);
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
        EXPECT_FALSE(fileexists(b.dir / ".fardel-marked"));
        EXPECT_TRUE(startingwith(b, ".fardel-packe").empty());
    }
}

// Two nodes' packets of one run may have one name, and both stay under
// their hidden names until the flush at the end of the run has put their
// bundles on the disk. A run stopped there, or while the second lies under
// that name for its archiver, leaves both: the next run archives each into
// its own node's bundle (replacing the copy a bundle holds already), once,
// never the one lying there for the other.
TEST(HandoverE2e, StoppedRunWithTwoPacketsOfOneName) {
    struct Row {
        const char* name;
        std::string cfg;
        std::vector<std::pair<std::string, std::string>> env;
        size_t bundles;  // made by the stopped run (an archiver writes a working copy first)
    };
    const std::string SECOND =
        "ARCHIVE   ZIP  sh second.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n";
    const std::vector<Row> rows = {
        {"stopped after both bundles", ZIPCFG,
         {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_UNLINK", ".fardel-packet-00fa0007-*"}}, 2},
        {"stopped at the second archiver", SECOND, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", row.cfg);
        // The first call archives; the second stops the run before it does.
        writefile(b.dir / "second.sh",
                  "if [ -e once ]; then " + KILLRUN + "; sleep 5; fi\n: >once\nzip -jmq \"$1\" \"$2\"\n");
        b.put(1, mail(250, 7));
        b.put(2, mail(250, 8));
        RunResult r = b.run({"to", "250/7", "250/8"}, FAKE, "", "", row.env);
        EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
        std::vector<std::string> hidden = startingwith(b, ".fardel-packet-");
        ASSERT_EQ(hidden.size(), 2u) << r.out << r.err;
        EXPECT_EQ(hidden[0].substr(24), hidden[1].substr(24));
        size_t made = 0;
        for (const std::string& f : listdir(b.dir / "FARDEL")) made += f[0] != '.';
        EXPECT_EQ(made, row.bundles);
        b.expectuntouched(1);
        b.expectuntouched(2);

        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7"});
        // Both packets of the stopped run, archived again unless their
        // bundles had taken them.
        EXPECT_EQ(r.status, row.bundles == 0 ? 2 : 0) << r.out << r.err;
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
        EXPECT_EQ(b.packedin("0000fffd.67J"), packed(b.msgs[2]));
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
        EXPECT_EQ(zipnames(b.fardel("0000fffd.67J")).size(), 1u);
        EXPECT_EQ(announcements(b, "0000fffe.67J"), 1);
        EXPECT_EQ(announcements(b, "0000fffd.67J"), 1);
        b.expectsent(1);
        b.expectsent(2);
        for (const std::string& f : listdir(b.dir.path)) EXPECT_EQ(f.find(".PKT"), std::string::npos) << f;
    }
}

// An archiver that fails leaves the packet it was given under its own name
// in the base directory, where the next `from` would unpack it as mail in
// transit and the next `to` archive both copies. No name of the packet but
// its hidden one outlives the archiver's call, whatever became of it; the
// packet then goes once, when an archiver takes it.
TEST(HandoverE2e, FailedArchiverLeavesNoSecondCopy) {
    struct Row {
        const char* name;
        std::string archive;  // the ARCHIVE line's command
    };
    const std::vector<Row> rows = {
        {"not installed", "nosuch %A %P"},
        {"not allowed to run", "./noexec %A %P"},
        {"ends in failure", "sh fail.sh %A %P"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", "ARCHIVE   ZIP  " + row.archive + "\r\n" +
                                            "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
        writefile(b.dir / "noexec", "#!/bin/sh\nexit 0\n");
        writefile(b.dir / "fail.sh", "exit 3\n");
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        for (const std::string& f : listdir(b.dir.path)) EXPECT_FALSE(ispkt(f)) << f;
        b.expectuntouched(1);

        r = b.run({"from", "all"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
        // The message and its bundle's attach message: `from` stored nothing.
        size_t msgs = 0;
        for (const std::string& f : listdir(b.dir / "netmail")) msgs += f.size() > 4 && f.substr(f.size() - 4) == ".MSG";
        EXPECT_EQ(msgs, 2u);
        b.expectsent(1);
    }
}

// The flush that a run makes first, of the marks the run before left for
// the disk to take, fails: the run says so and ends, and trusts none of
// those marks; the records stay, and the next run makes the marks again.
TEST(HandoverE2e, FailedFlushOfTheMarksLeftIsReported) {
    if (runsh("command -v strace >/dev/null").status != 0) {
        if (inci()) FAIL() << "strace not found, and CI is set";
        GTEST_SKIP() << "strace is not installed";
    }
    Base b;
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 7, 0x0180));  // kill when sent
    RunResult r = b.run({"to", "250/7"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(fileexists(b.dir / ".fardel-marked"));
    std::vector<std::string> records = startingwith(b, ".fardel-packed-");
    ASSERT_EQ(records.size(), 1u);

    // Its first flush is that of the marks left.
    r = runbuilt("strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e", "inject=syncfs:error=EIO:when=1",
                            FARDEL_BIN, "to", "250/7"},
                 RunOpts{b.dir.path, {}, FAKE, "", ""});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot flush the marks of the packed messages to the disk"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Packing mail"), std::string::npos) << r.out;
    EXPECT_FALSE(fileexists(b.dir / ".fardel-marked"));
    EXPECT_EQ(startingwith(b, ".fardel-packed-"), records);

    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
    b.expectsent(1);
    b.expectdeleted(2);
    EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
    EXPECT_TRUE(startingwith(b, ".fardel-packe").empty());
}

// A message changed while the run goes on (an editor saves it while the
// archiver works, in place or through a new file renamed over it) is not
// the one packed: it is neither deleted nor marked Sent, and the next run
// packs it as it now stands. The others are dealt with as always.
TEST(HandoverE2e, MessageChangedOncePackedIsNotMarked) {
    struct Row {
        const char* name;
        int attr;              // of message 1
        std::string edit;      // run by the archiver, after its work
        bool newfile;          // message 1 is then the file `new1`
    };
    const std::vector<Row> rows = {
        {"to be deleted, replaced through a rename", 0x0180, "cp new1 netmail/.tmp && mv netmail/.tmp netmail/1.MSG",
         true},
        {"to be deleted, its text changed in place", 0x0180,
         "printf Next | dd of=netmail/1.MSG bs=1 seek=190 conv=notrunc 2>/dev/null", false},
        {"to be marked Sent, its text changed in place", 0x0100,
         "printf Next | dd of=netmail/1.MSG bs=1 seek=190 conv=notrunc 2>/dev/null", false},
        {"to be marked Sent, replaced through a rename", 0x0100,
         "cp new1 netmail/.tmp && mv netmail/.tmp netmail/1.MSG", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG",
                  "ARCHIVE   ZIP  sh edit.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
        writefile(b.dir / "edit.sh", "zip -jmq \"$1\" \"$2\" && " + row.edit + "\n");
        b.put(1, mail(250, 7, row.attr));
        b.put(2, mail(250, 7, 0x0180));  // kill when sent, left alone
        Msg now = b.msgs[1];
        now.text = row.newfile ? "Rewritten by the editor\r" : "Next\r";
        if (row.newfile) writefile(b.dir / "new1", msgfile(now));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Message #1 was changed once packed; it is not marked and goes again\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(readfile(b.file(1)), msgfile(now));
        b.expectdeleted(2);
        for (const std::string& f : listdir(b.dir / "netmail")) EXPECT_EQ(f.find(".fardel-claim"), std::string::npos) << f;

        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[2]) + packed(now));
        b.msgs[1] = now;
        if (row.attr & 0x0080)
            b.expectdeleted(1);
        else
            b.expectsent(1);
    }
}

// A record that an earlier version left, whose first line has no version
// and whose checksums are of the headers alone, is completed as one of
// ours is.
TEST(HandoverE2e, RecordOfAnEarlierVersionIsCompleted) {
    Base b(std::string("NODE 250/5\r\nAKA 250/50\r\nMAIL NETMAIL\r\n"), KILLCFG);
    writefile(b.dir / "kill.sh", KILLSH);
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 7, 0x0180));  // kill when sent
    RunResult r = b.run({"to", "250/7"});
    EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
    std::vector<std::string> records = startingwith(b, ".fardel-packed-00fa0007-");
    ASSERT_EQ(records.size(), 1u);
    std::string record = readfile(b.dir / records[0]);
    ASSERT_EQ(record.compare(0, 16, "fardel packed 2\n"), 0) << record;
    auto sum = [](const Msg& m) {
        std::string h = msgfile(m).substr(0, 190);
        uint64_t s = 0xcbf29ce484222325ULL;
        for (unsigned char c : h) s = (s ^ c) * 0x100000001b3ULL;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(s));
        return std::string(hex);
    };
    std::string name = record.substr(16, record.find('\n', 16) - 16);
    writefile(b.dir / records[0], "fardel packed\n" + name + "\n250 7\n1 " + sum(b.msgs[1]) + " S\n2 " +
                                      sum(b.msgs[2]) + " D\n.\n");

    writefile(b.dir / "FARDEL.CFG", ZIPCFG);
    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Completing packet " + name + " for node 250/7"), std::string::npos) << r.out;
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[2]));
    b.expectsent(1);
    b.expectdeleted(2);
}

// The mailer sends the bundle (and removes it with its attach message)
// while the archiver grows its copy: the copy never takes the place of a
// bundle that is no longer the file copied. The packet goes round again,
// into a new bundle, and the mail that went does not come back.
TEST(HandoverE2e, BundleTakenWhileItsCopyGrows) {
    Base b;
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_TRUE(fileexists(b.dir / "netmail/2.MSG"));

    writefile(b.dir / "FARDEL.CFG",
              "ARCHIVE   ZIP  sh send.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
    writefile(b.dir / "send.sh",
              "zip -jmq \"$1\" \"$2\" || exit 1\nif [ -e once ]; then rm -f once FARDEL/0000fffe.67J netmail/2.MSG; fi\n");
    writefile(b.dir / "once", "");
    Msg later = mail(250, 7);
    later.text = "Later\r";
    b.put(3, later);
    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(fileexists(b.dir / "once"));
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(later));
    EXPECT_EQ(announcements(b, "0000fffe.67J"), 1);
    b.expectsent(3);
    for (const std::string& f : listdir(b.dir / "FARDEL")) EXPECT_NE(f[0], '.') << f;
}

// The flush of the attach messages that the closing sweep wrote fails: the
// run says so and ends; the message keeps its hidden mark, and the next
// run finds it whole and announces nothing twice.
TEST(HandoverE2e, FailedFlushOfTheSweepsAttachMessagesIsReported) {
    if (runsh("command -v strace >/dev/null").status != 0) {
        if (inci()) FAIL() << "strace not found, and CI is set";
        GTEST_SKIP() << "strace is not installed";
    }
    Base b;
    makedirs(b.dir / "FARDEL");
    writefile(b.dir / "6b3b0001.PKT", std::string(60, '\0'));
    ASSERT_EQ(runsh("cd " + shquote(b.dir.path) + " && zip -jmq FARDEL/0000fffe.67J 6b3b0001.PKT").status, 0);
    RunResult r = runbuilt("strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=syncfs", "-e",
                                      "inject=syncfs:error=EIO:when=1", FARDEL_BIN, "to", "250/7"},
                           RunOpts{b.dir.path, {}, FAKE, "", ""});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Bundle 0000FFFE.67J announced for node 250/7"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Cannot flush the attach messages to the disk"), std::string::npos) << r.err;
    EXPECT_EQ(announcements(b, "0000fffe.67J"), 1);

    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(announcements(b, "0000fffe.67J"), 1);
    for (const std::string& f : listdir(b.dir / "netmail")) EXPECT_NE(f[0], '.') << f;
}

// A power cut while the archiver ran may keep the packet's second name and
// lose the end of its record: the record counts for nothing, its messages
// are packed again, and neither the hidden packet nor its second name is
// left for `from` to take as mail in transit.
TEST(HandoverE2e, SecondNameOfAPacketWhoseRecordWasCut) {
    Base b;
    writefile(b.dir / "FARDEL.CFG",
              "ARCHIVE   ZIP  sh stop.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
    writefile(b.dir / "stop.sh", KILLRUN + "\n");
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;
    std::vector<std::string> records = startingwith(b, ".fardel-packed-");
    ASSERT_EQ(records.size(), 1u);
    std::string record = readfile(b.dir / records[0]);
    writefile(b.dir / records[0], record.substr(0, record.size() - 2));  // the end mark lost
    size_t own = 0;
    for (const std::string& f : listdir(b.dir.path)) own += ispkt(f);
    ASSERT_EQ(own, 1u);

    writefile(b.dir / "FARDEL.CFG", ZIPCFG);
    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Completing packet "), std::string::npos) << r.out;
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    b.expectsent(1);
    for (const std::string& f : listdir(b.dir.path)) EXPECT_FALSE(ispkt(f)) << f;
    EXPECT_TRUE(startingwith(b, ".fardel-packet").empty());
}

// A run that completes a stopped run's packets counts them: its summary,
// its exit status and its log say how many packets it put into bundles,
// with the messages they hold.
TEST(HandoverE2e, CompletedPacketsAreCounted) {
    struct Row {
        const char* name;
        std::vector<std::string> args;  // of the completing run
        std::string summary;
        int status;
        const char* logged;
    };
    const std::vector<Row> rows = {
        {"nothing new", {"to", "250/7"}, "2 messages packed in one archive.\n", 1, "(1 packet)"},
        {"and a new packet", {"to", "250/7", "250/8"}, "3 messages packed in 2 archives.\n", 2, "(2 packets)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", KILLCFG);
        writefile(b.dir / "kill.sh", KILLSH);
        b.put(1, mail(250, 7));
        b.put(2, mail(250, 7, 0x0180));  // kill when sent
        b.put(3, mail(250, 8));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_TRUE(stopped(r.out)) << "not stopped: " << r.out;

        writefile(b.dir / "FARDEL.CFG", ZIPCFG + "LOG fardel.log\r\n");
        r = b.run(row.args);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        // The stopped run's messages are marked before the scan; 250/7 finds
        // nothing more.
        EXPECT_EQ(tail(r.out, "Looking"), "Looking for mail to node 250/7\nPacking mail to node 250/7\n"
                                          "No messages packed for node 250/7\n\n" +
                                              std::string(row.args.size() == 3 ? "Looking for mail to node 250/8\n"
                                                                                 "Packing mail to node 250/8\n"
                                                                                 "One message packed for node 250/8\n\n"
                                                                               : "") +
                                              row.summary);
        std::string log = readfile(b.dir / "fardel.log");
        EXPECT_NE(log.find(std::string("END, exit status ") + std::to_string(row.status) + " " + row.logged),
                  std::string::npos)
            << log;
        b.expectsent(1);
        b.expectdeleted(2);
    }
}

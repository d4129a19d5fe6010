// The outbound job's records and notes as the one reader of records takes
// them: what lies under one of their names that is no record of ours (a
// link, a directory, a FIFO, a file far too big) is never read, written
// through or removed; it is set aside under a name that says so, with a
// line, and the run packs and sends the mail once all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/planted.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const std::vector<Planted> PLANTS = {
    {"a link to a file outside", "ln -s \"$o\" \"$r\"", "link", "it is a symbolic link, not a record"},
    {"a directory", "mkdir \"$r\" && echo kept > \"$r/inside\"", "dir", "it is a directory, not a record"},
    {"a FIFO", "mkfifo \"$r\"", "fifo", "it is a FIFO, not a record"},
    {"a sparse file of 6 GB", "truncate -s 6G \"$r\"", "file", "it is far bigger than a record"},
};

const std::string SENT = "\nOne message packed.\n";

// The run's lines, the set-aside line put after the head.
std::string withline(const std::string& control, const std::string& line) {
    return control.substr(0, HEAD.size()) + line + control.substr(HEAD.size());
}

// The archiver does its work, then the run is killed: the packet is in the
// working copy of its bundle, its record beside the hidden packet.
const std::string KILLCFG =
    "ARCHIVE   ZIP  sh kill.sh %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

}  // namespace

TEST(OutRecordsE2e, WhatIsNoRecordIsSetAsideAndTheMailSentOnce) {
    struct Name {
        std::string dir;   // "" for the base directory, else "FARDEL"
        std::string name;  // the record's or note's
        std::string left;  // what lies under the name after the run
    };
    const std::vector<Name> names = {
        {"", ".fardel-packed-00fa0007-5f3a1b2c", "none"},
        {"", ".fardel-packed", "none"},
        {"", ".fardel-marked", "file"},  // the run's own note of its marks
        {"", ".fardel-growing", "none"},
        {"FARDEL", ".fardel-archived-00fa0007-5f3a1b2c-0", "none"},
        {"FARDEL", ".fardel-archiving-00fa0007-5f3a1b2c-0", "none"},
    };
    // What a run says and leaves with nothing planted.
    Base control;
    control.put(1, mail(250, 7));
    RunResult first = control.run({"to", "250/7"});
    RunResult again = control.run({"to", "250/7"});
    for (const Name& n : names) {
        for (const Planted& p : PLANTS) {
            SCOPED_TRACE(n.name + ": " + p.what);
            Base b;
            b.put(1, mail(250, 7));
            makedirs(b.dir / "FARDEL");
            TempDir outside;
            writefile(outside / "o", "outside\n");
            std::string dir = n.dir.empty() ? b.dir.path : b.dir / n.dir;
            std::string rec = dir + "/" + n.name, aside = dir + "/.fardel-unsound-1-" + n.name.substr(8);
            RunResult made = runsh("o=" + shquote(outside / "o") + " r=" + shquote(rec) + "; " + p.make);
            ASSERT_EQ(made.status, 0) << made.err;
            std::string shown = n.dir.empty() ? n.name : n.dir + "/" + n.name;
            RunResult r = b.run({"to", "250/7"});
            EXPECT_EQ(r.out, withline(first.out, "Set aside " + shown + " as .fardel-unsound-1-" + n.name.substr(8) +
                                                     ": " + p.why + "\n"));
            EXPECT_EQ(r.status, first.status);
            EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
            b.expectsent(1);
            EXPECT_EQ(readfile(outside / "o"), "outside\n");
            EXPECT_EQ(kindof(aside), p.kind);
            EXPECT_EQ(kindof(rec), n.left);
            if (n.left == "file") {
                EXPECT_EQ(readfile(rec).rfind("fardel marked\n", 0), 0u);
            }
            if (p.kind == "dir") {
                EXPECT_EQ(readfile(aside + "/inside"), "kept\n");
            }
            // Set aside for good: the next run finds nothing to do.
            r = b.run({"to", "250/7"});
            EXPECT_EQ(r.out, again.out);
            EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
            EXPECT_EQ(kindof(aside), p.kind);
        }
    }
}

// A run stopped after its archiver left a hidden packet and its record;
// what then lies under the record's name is no record: the packet counts
// as one without its record, it goes with its working copy, and its
// message, never marked, is packed again, once.
TEST(OutRecordsE2e, PacketWhoseRecordIsNoRecordIsPackedAgain) {
    for (const Planted& p : PLANTS) {
        SCOPED_TRACE(p.what);
        Base b;
        writefile(b.dir / "FARDEL.CFG", KILLCFG);
        writefile(b.dir / "kill.sh", "zip -jmq \"$1\" \"$2\"\n" + KILLRUN + "\n");
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"});
        std::string rec;
        for (const std::string& f : listdir(b.dir.path))
            if (f.rfind(".fardel-packed-00fa0007-", 0) == 0) rec = f;
        ASSERT_NE(rec, "") << r.out;
        b.expectuntouched(1);
        TempDir outside;
        writefile(outside / "o", "outside\n");
        std::remove((b.dir / rec).c_str());
        RunResult made = runsh("o=" + shquote(outside / "o") + " r=" + shquote(b.dir / rec) + "; " + p.make);
        ASSERT_EQ(made.status, 0) << made.err;

        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7"});
        std::string aside = ".fardel-unsound-1-" + rec.substr(8);
        EXPECT_EQ(r.out.substr(0, HEAD.size()), HEAD);
        EXPECT_EQ(r.out.substr(HEAD.size()).rfind("Set aside " + rec + " as " + aside + ": " + p.why + "\n", 0), 0u)
            << r.out;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
        b.expectsent(1);
        EXPECT_EQ(readfile(outside / "o"), "outside\n");
        EXPECT_EQ(kindof(b.dir / aside), p.kind);
        for (const std::string& f : listdir(b.dir.path))
            EXPECT_EQ(f.rfind(".fardel-packet", 0), std::string::npos) << f;
        for (const std::string& f : listdir(b.dir / "FARDEL"))
            EXPECT_EQ(f.rfind(".fardel-building-", 0), std::string::npos) << f;
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(zipnames(b.fardel("0000fffe.67J")).size(), 1u);
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    }
}

// The note of a bundle that an earlier version grew names the bundle as a
// file of the outbound directory: one that names any other file is set
// aside, and that file never takes the copy's place.
TEST(OutRecordsE2e, GrowingNoteNamingAFileElsewhereIsSetAside) {
    TempDir outside;
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"a file outside", outside / "o"},
        {"the configuration, up from the outbound directory", "FARDEL\\..\\CONFIG.TVK"},
        {"a file of a directory within", "FARDEL\\sub\\0000fffe.67J"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        Base b;
        makedirs(b.dir / "FARDEL/sub");
        writefile(outside / "o", "outside\n");
        writefile(b.dir / "FARDEL/sub/0000fffe.67J", "inside\n");
        std::string tvk = readfile(b.dir / "CONFIG.TVK");
        const std::string copy = "the copy\n";
        writefile(b.fardel(".fardel-grown"), copy);
        std::string note = std::to_string(copy.size()) + " " + row.second + "\n";
        writefile(b.dir / ".fardel-growing", note);
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.out, HEAD + "Set aside .fardel-growing as .fardel-unsound-1-growing: it names " + row.second +
                             ", not a bundle of the outbound directory\n"
                             "Looking for mail to node 250/7\nNo messages packed.\n");
        EXPECT_EQ(readfile(outside / "o"), "outside\n");
        EXPECT_EQ(readfile(b.dir / "CONFIG.TVK"), tvk);
        EXPECT_EQ(readfile(b.dir / "FARDEL/sub/0000fffe.67J"), "inside\n");
        EXPECT_EQ(readfile(b.dir / ".fardel-unsound-1-growing"), note);
        EXPECT_FALSE(fileexists(b.fardel(".fardel-grown")));
    }
}

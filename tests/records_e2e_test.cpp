// The inbound job's records as the one reader of records takes them: what
// lies under a record's name that is no record of ours (a link, a
// directory, a FIFO, a file far too big) is never read, written through or
// removed; it is set aside under a name that says so, with a line, and the
// run stores the mail once all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/planted.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string arrived(const std::string& name) {
    return "\n\nUnpacking mail archive " + name + " from 250/5\n";
}

}  // namespace

TEST(RecordsE2e, WhatIsNoRecordIsSetAsideAndTheMailStoredOnce) {
    const std::vector<Planted> plants = {
        {"a link to a file outside", "ln -s \"$o\" \"$r\"", "link", "it is a symbolic link, not a record"},
        {"a directory", "mkdir \"$r\" && echo kept > \"$r/inside\"", "dir", "it is a directory, not a record"},
        {"a FIFO", "mkfifo \"$r\"", "fifo", "it is a FIFO, not a record"},
        {"a sparse file of 6 GB", "truncate -s 6G \"$r\"", "file", "it is far bigger than a record"},
    };
    const PMsg m;
    for (bool bundle : {false, true}) {
        for (const Planted& p : plants) {
            SCOPED_TRACE(std::string(bundle ? "bundle record: " : "packet record: ") + p.what);
            Node7 b;
            TempDir outside;
            writefile(outside / "o", "outside\n");
            std::string rec, summary;
            if (bundle) {
                b.bundle("0000FFFE.MO0", {{"0000abcd.PKT", packet({m})}});
                rec = ".fardel-bundle-0000FFFE.MO0.rec";
                summary = arrived("0000FFFE.MO0") + "\nOne message unpacked from one archive.\n";
            } else {
                writefile(b.dir / "0000abcd.PKT", packet({m}));
                rec = ".fardel-unpacked-0000abcd.PKT.rec";
                summary = "\nOne message unpacked from no archives.\n";
            }
            RunResult made = runsh("o=" + shquote(outside / "o") + " r=" + shquote(b.dir / rec) + "; " + p.make);
            ASSERT_EQ(made.status, 0) << made.err;
            std::string aside = ".fardel-unsound-1-" + rec.substr(8);
            RunResult r = b.run({"from", "all"});
            EXPECT_EQ(r.out, HEAD7 + "Set aside " + rec + " as " + aside + ": " + p.why + "\n" + summary);
            EXPECT_EQ(r.status, bundle ? 1 : 0);
            EXPECT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
            EXPECT_EQ(b.msg(1), msgfile(stored(m)));
            EXPECT_EQ(readfile(outside / "o"), "outside\n");
            EXPECT_EQ(kindof(b.dir / aside), p.kind);
            EXPECT_EQ(kindof(b.dir / rec), "none");
            if (p.kind == "dir") {
                EXPECT_EQ(readfile(b.dir / (aside + "/inside")), "kept\n");
            }
            // Set aside for good: the next run finds nothing to do.
            r = b.run({"from", "all"});
            EXPECT_EQ(r.out, HEAD7 + "\nNo messages unpacked.\n");
            EXPECT_EQ(kindof(b.dir / aside), p.kind);
        }
    }
}

// A bundle's record names the bundle it is kept for: one that names
// another file is set aside, and that file is left alone.
TEST(RecordsE2e, BundleRecordNamingAnotherFileIsSetAside) {
    Node7 b;
    TempDir outside;
    writefile(outside / "o", "outside\n");
    RunResult st = runsh("stat -c '%s %Y' " + shquote(outside / "o"));
    std::string line = "B " + st.out.substr(0, st.out.find('\n')) + " " + outside.path + "/o\n";
    const std::string rec = ".fardel-bundle-0000FFFE.MO0.rec";
    writefile(b.dir / rec, line);
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.out, HEAD7 + "Set aside " + rec + " as .fardel-unsound-1-bundle-0000FFFE.MO0.rec: it names " +
                         outside.path + "/o, not the bundle it was kept for\n\nNo messages unpacked.\n");
    EXPECT_EQ(readfile(b.dir / ".fardel-unsound-1-bundle-0000FFFE.MO0.rec"), line);
    EXPECT_EQ(readfile(outside / "o"), "outside\n");
}

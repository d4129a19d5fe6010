// The program's records at the platform's door: read only as regular files
// of at most the size asked, appended to without following a link or
// waiting on a FIFO, renamed as themselves without replacing anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

namespace {

struct Entry {
    const char* what;
    std::string make;  // shell words that make $r
    recread read;      // what reading it at most 8 bytes gives
    recwhy why;
    bool appends;      // whether it opens for appending
};

}  // namespace

TEST(PlatformRecfiles, OnlyARegularFileOfItsSizeIsARecord) {
    const std::vector<Entry> rows = {
        {"missing", "true", recread::missing, recwhy::none, true},
        {"empty", ": > \"$r\"", recread::read, recwhy::none, true},
        {"as big as it may be", "printf 12345678 > \"$r\"", recread::read, recwhy::none, true},
        {"a byte bigger", "printf 123456789 > \"$r\"", recread::unsound, recwhy::big, true},
        {"sparse, 6 GB", "truncate -s 6G \"$r\"", recread::unsound, recwhy::big, true},
        {"a link to a file", "echo x > \"$r.to\" && ln -s \"$r.to\" \"$r\"", recread::unsound, recwhy::link, false},
        {"a link to nowhere", "ln -s \"$r.none\" \"$r\"", recread::unsound, recwhy::link, false},
        {"a directory", "mkdir \"$r\"", recread::unsound, recwhy::dir, false},
        {"a FIFO", "mkfifo \"$r\"", recread::unsound, recwhy::fifo, false},
    };
    for (const Entry& e : rows) {
        SCOPED_TRACE(e.what);
        TempDir t;
        ASSERT_EQ(runsh("r=" + shquote(t / "rec") + "; " + e.make).status, 0);
        std::string text = "junk";
        recwhy why = recwhy::none;
        EXPECT_EQ(xreadrec(t.path, "rec", 8, text, why), e.read);
        EXPECT_EQ(why, e.why);
        if (e.read != recread::read) {
            EXPECT_EQ(text, "");
        }
        recwhy awhy = recwhy::none;
        int fd = xappendrec(t.path, "rec", awhy);
        EXPECT_EQ(fd >= 0, e.appends);
        if (fd >= 0) {
            EXPECT_EQ(xwritefd(fd, "+", 1), 0);
            xclosefd(fd);
        } else {
            EXPECT_EQ(awhy, e.why);
        }
        // Nothing was written through a link.
        if (fileexists(t / "rec.to")) {
            EXPECT_EQ(readfile(t / "rec.to"), "x\n");
        }
    }
}

TEST(PlatformRecfiles, ARecordIsAnEntryNeverAPath) {
    TempDir t;
    makedirs(t / "sub");
    writefile(t / "sub/rec", "inside");
    std::string text;
    recwhy why = recwhy::none;
    for (const char* name : {"sub/rec", "", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(xreadrec(t.path, name, 100, text, why), recread::failed);
        EXPECT_LT(xappendrec(t.path, name, why), 0);
    }
    // A backslash is part of the name, as the directory stores it.
    int fd = xappendrec(t.path, "a\\b", why);
    ASSERT_GE(fd, 0);
    xclosefd(fd);
    EXPECT_TRUE(fileexists(t / "a\\b"));
}

TEST(PlatformRecfiles, RenameNeverReplaces) {
    TempDir t;
    writefile(t / "a", "a");
    writefile(t / "b", "b");
    EXPECT_NE(xrenameentry(t.path, "a", "b"), 0);
    EXPECT_EQ(readfile(t / "b"), "b");
    ASSERT_EQ(runsh("ln -s nowhere " + shquote(t / "l") + " && mkdir " + shquote(t / "d")).status, 0);
    EXPECT_EQ(xrenameentry(t.path, "l", "l2"), 0);
    EXPECT_EQ(xrenameentry(t.path, "d", "d2"), 0);
    EXPECT_EQ(runsh("[ -L " + shquote(t / "l2") + " ] && [ -d " + shquote(t / "d2") + " ]").status, 0);
}

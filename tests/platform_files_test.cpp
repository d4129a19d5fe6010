// Files and directories: creation, opening, status, removal, renaming,
// attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformFiles, CreationAndOpening) {
    TempDir t;
    writefile(t / "1.msg", "old");
    std::string base = t.path + "\\";

    // Exclusive creation counts a name in another case as existing.
    EXPECT_EQ(xcreate(base + "1.MSG"), nullptr);
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "File exists");
    EXPECT_EQ(readfile(t / "1.msg"), "old");
    FILE* f = xcreate(base + "2.MSG");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(xcreate(base + "2.msg"), nullptr);

    // "w" on another case writes that file; a new name is made as spelled.
    f = xfopen(base + "1.MSG", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("rewritten", f);
    std::fclose(f);
    f = xfopen(base + "LASTREAD", "ab");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"1.msg", "2.MSG", "LASTREAD"}));
    seterr(ERR_NOMEM);
    f = xfopen(base + "lastread", "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(lasterr(), ERR_NOMEM);  // a call that worked leaves the error
    EXPECT_EQ(readfile(t / "1.msg"), "rewritten");

    // Reading sees the bytes as they are.
    writefile(t / "bin.pkt", std::string("a\r\nb\x1a" "c", 6));
    f = xfopen(base + "BIN.PKT", "r");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
    std::fclose(f);

    makedirs(t / "5.msg");
    EXPECT_EQ(xfopen(base + "5.MSG", "rb"), nullptr);
    EXPECT_EQ(errtext(), "Is a directory");
    EXPECT_EQ(xfopen(base + "NONE.MSG", "rb"), nullptr);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xcreate(base + "NODIR\\1.MSG"), nullptr);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

TEST(PlatformFiles, StatusRemovalAndRename) {
    TempDir t;
    std::string base = t.path + "\\";
    writefile(t / "a.pkt", "12345");
    makedirs(t / "Dir");
    xstatinfo st;
    ASSERT_EQ(xstat(base + "A.PKT", st), 0);
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(st.isdir);
    settime(t / "a.pkt", "1992-03-05 14:07:33");
    ASSERT_EQ(xstat(base + "A.PKT", st), 0);
    EXPECT_EQ(st.mtime, localclock(1992, 3, 5, 14, 7, 33));
    ASSERT_EQ(xstat(base + "DIR", st), 0);
    EXPECT_TRUE(st.isdir);
    EXPECT_EQ(xstat(base + "B.PKT", st), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_TRUE(xexists(base + "DIR"));
    EXPECT_TRUE(xexists(base + "a.PKT"));
    EXPECT_FALSE(xexists(base + "B.PKT"));

    // Rename: the new name as spelled; never over another file.
    writefile(t / "keep.pkt", "keep");
    EXPECT_EQ(xrename(base + "A.PKT", base + "KEEP.PKT"), -1);
    EXPECT_EQ(readfile(t / "keep.pkt"), "keep");
    EXPECT_EQ(xrename(base + "A.PKT", base + "Moved.PKT"), 0);
    EXPECT_EQ(readfile(t / "Moved.PKT"), "12345");
    EXPECT_EQ(xrename(base + "moved.pkt", base + "MOVED.PKT"), 0);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"Dir", "MOVED.PKT", "keep.pkt"}));
    EXPECT_EQ(xrename(base + "NONE", base + "OTHER"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);

    // Removal: files only.
    EXPECT_EQ(xremove(base + "Dir"), -1);
    EXPECT_EQ(xremove(base + "moved.pkt"), 0);
    EXPECT_EQ(xremove(base + "moved.pkt"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"Dir", "keep.pkt"}));
}

TEST(PlatformFiles, DirectoriesAndAttributes) {
    TempDir t;
    std::string base = t.path + "\\";
    EXPECT_EQ(xmkdir(base + "FARDEL"), 0);
    EXPECT_EQ(xmkdir(base + "fardel"), -1);  // exists in another case
    EXPECT_EQ(xmkdir(base + "A\\B"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    writefile(t / "FARDEL/x", "");
    EXPECT_EQ(xrmdir(base + "fardel"), -1);
    fs::remove(t / "FARDEL/x");
    EXPECT_EQ(xrmdir(base + "fardel"), 0);
    EXPECT_EQ(listdir(t.path), std::vector<std::string>{});

    writefile(t / "1.msg", "");
    fs::permissions(t / "1.msg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read);
    EXPECT_EQ(xsetreadonly(base + "1.MSG"), 0);
    EXPECT_EQ(fs::status(t / "1.msg").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read);
    EXPECT_EQ(xsetattrnone(base + "1.MSG"), 0);
    EXPECT_EQ(fs::status(t / "1.msg").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::group_write |
                                                          fs::perms::others_read);
    EXPECT_EQ(xsetattrnone(base + "2.MSG"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xsetreadonly(base + "2.MSG"), -1);
}

// The flushes: each works on what exists (a file, a directory, by name in
// any letter case) and fails, with the error set, on what does not or on
// the wrong kind; a link gives a second name, and a copy makes a new file,
// neither ever taking a name in use.
TEST(PlatformFiles, FlushesLinksAndCopies) {
    TempDir t;
    writefile(t / "Data.PKT", "bytes");
    makedirs(t / "Sub");
    std::string base = t.path + "\\";

    FILE* f = xfopen(base + "data.pkt", "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(" more", f);
    EXPECT_EQ(xfsync(f), 0);
    std::fclose(f);
    EXPECT_EQ(readfile(t / "Data.PKT"), "bytes more");

    struct Row {
        const char* what;
        int (*flush)(const std::string&);
        std::string path;
        int result;
        int err;
    } rows[] = {
        {"file", xfsyncpath, base + "DATA.PKT", 0, 0},
        {"missing file", xfsyncpath, base + "none.pkt", -1, ERR_NOTFOUND},
        {"directory", xfsyncdir, base + "sub", 0, 0},
        {"file as a directory", xfsyncdir, base + "Data.PKT", -1, ERR_OTHER},
        {"missing directory", xfsyncdir, base + "none", -1, ERR_NOTFOUND},
        {"file system of a file", xsyncfs, base + "Data.PKT", 0, 0},
        {"file system of a directory", xsyncfs, t.path, 0, 0},
        {"missing path", xsyncfs, base + "none\\x", -1, ERR_NOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        seterr(0);
        EXPECT_EQ(row.flush(row.path), row.result);
        if (row.result != 0) {
            EXPECT_EQ(lasterr(), row.err);
        }
    }
    EXPECT_EQ(xsyncfsall({t.path, base + "Data.PKT", base + "sub"}), 0);
    EXPECT_EQ(xsyncfsall({base + "none", t.path}), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);

    EXPECT_EQ(xlink(base + "data.pkt", base + "Other.PKT"), 0);
    EXPECT_EQ(readfile(t / "Other.PKT"), "bytes more");
    EXPECT_TRUE(xsamefile(base + "Other.PKT", base + "Data.PKT"));
    EXPECT_EQ(xlink(base + "Other.PKT", base + "DATA.pkt"), -1);
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(xlink(base + "none.pkt", base + "New.PKT"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_FALSE(fileexists(t / "New.PKT"));

    // A copy is a file of its own, made new or not at all.
    EXPECT_TRUE(xcopyfile(base + "DATA.pkt", base + "Copy.PKT"));
    EXPECT_EQ(readfile(t / "Copy.PKT"), "bytes more");
    EXPECT_FALSE(xsamefile(base + "Copy.PKT", base + "Data.PKT"));
    EXPECT_FALSE(xcopyfile(base + "Data.PKT", base + "copy.pkt"));
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(readfile(t / "Copy.PKT"), "bytes more");
    EXPECT_FALSE(xcopyfile(base + "none.pkt", base + "New.PKT"));
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_FALSE(fileexists(t / "New.PKT"));
}

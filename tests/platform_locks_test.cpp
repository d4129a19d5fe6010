// One-byte locks against another program and another open.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformLocks, OneByteLockAgainstAnotherProgram) {
    TempDir t;
    std::string file = t / "LASTREAD";
    writefile(file, "kept");
    std::string out = t / "holder.out";
    RunResult bg = runsh("( " + shquote(selfexe()) + " --hold-lock " + shquote(file) + " 3; echo done ) >" +
                         shquote(out) + " 2>&1 &");
    ASSERT_EQ(bg.status, 0);
    ASSERT_TRUE(waitfor(out, "locked")) << readfile(out);

    int h = lockopen(t.path + "\\lastread");
    ASSERT_GE(h, 0);
    EXPECT_EQ(lockbyte(h), LOCK_HELD);
    ASSERT_TRUE(waitfor(out, "done")) << readfile(out);
    EXPECT_EQ(lockbyte(h), LOCK_OK);
    lockclose(h);
    EXPECT_EQ(readfile(file), "kept");
}

TEST(PlatformLocks, HeldByTheOpenNotTheProcess) {
    TempDir t;
    std::string file = t.path + "\\LASTREAD";
    int a = lockopen(file);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(fileexists(t / "LASTREAD"));
    EXPECT_EQ(lockbyte(a), LOCK_OK);
    EXPECT_EQ(lockbyte(a), LOCK_OK);  // taking it again is harmless

    // Another open, even in this program, finds it held; closing some other
    // descriptor of the file does not let it go.
    int b = lockopen(file);
    int c = lockopen(file);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(lockbyte(b), LOCK_HELD);
    lockclose(c);
    EXPECT_EQ(lockbyte(b), LOCK_HELD);

    // A program started meanwhile does not inherit it either.
    EXPECT_EQ(runshell("ls -l /proc/$$/fd | grep -c LASTREAD"), 1);

    lockclose(a);
    EXPECT_EQ(lockbyte(b), LOCK_OK);
    lockclose(b);

    EXPECT_EQ(lockbyte(-1), LOCK_FAIL);
    lockclose(-1);
    EXPECT_EQ(lockopen(t.path + "\\NODIR\\LASTREAD"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    makedirs(t / "adir");
    EXPECT_EQ(lockopen(t.path + "\\ADIR"), -1);
    EXPECT_EQ(lasterr(), ERR_OTHER);
}

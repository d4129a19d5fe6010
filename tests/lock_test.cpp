// The message base lock, against this program and a second one.
#include <gtest/gtest.h>

#include <string>

#include "msgbase/msgbase.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class LockTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string lastread() const { return dir / "LASTREAD"; }

    // What a second program finds when it tries the lock byte once:
    // "locked" when it got it, "failed" when it did not.
    std::string otherprogram() {
        return runsh(shquote(selfexe()) + " --hold-lock " + shquote(lastread()) + " 0").out;
    }

    std::string ylock(const std::string& d) {
        testing::internal::CaptureStderr();
        fardel::ylock(d);
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST_F(LockTest, FreeLockIsTakenAtOnce) {
    EXPECT_EQ(ylock(dir.path), "  \b\b");
    ASSERT_TRUE(fileexists(lastread()));
    EXPECT_EQ(readfile(lastread()), "");
    EXPECT_EQ(otherprogram(), "failed\n");
    fardel::yunlock();
    EXPECT_EQ(otherprogram(), "locked\n");
}

TEST_F(LockTest, ExistingFileIsLeftAsItIs) {
    writefile(dir / "lastread", std::string("\x01\x00\x02\x00", 4));
    EXPECT_EQ(ylock(dir.path), "  \b\b");
    EXPECT_EQ(listdir(dir.path), std::vector<std::string>{"lastread"});
    EXPECT_EQ(readfile(dir / "lastread"), std::string("\x01\x00\x02\x00", 4));
}

TEST_F(LockTest, TwoLocksLeaveOne) {
    EXPECT_EQ(ylock(dir.path), "  \b\b");
    EXPECT_EQ(ylock(dir.path), "  \b\b");
    EXPECT_EQ(otherprogram(), "failed\n");
    fardel::yunlock();
    EXPECT_EQ(otherprogram(), "locked\n");
}

TEST_F(LockTest, UnlockWithoutALockDoesNothing) {
    testing::internal::CaptureStderr();
    fardel::yunlock();
    fardel::yunlock();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(listdir(dir.path).empty());
}

TEST_F(LockTest, NoLockFileMeansNoLockAndNoMessage) {
    writefile(dir / "NETMAIL", "a file where the directory should be");
    EXPECT_EQ(ylock(dir / "NETMAIL"), "");
    fardel::yunlock();
    EXPECT_EQ(listdir(dir.path), std::vector<std::string>{"NETMAIL"});
    // Nothing was left held: a later lock elsewhere works as usual.
    EXPECT_EQ(ylock(dir.path), "  \b\b");
}

TEST_F(LockTest, WaitsForAnotherProgramShowingTheSpinner) {
    std::string said = dir / "holder.out";
    runsh(shquote(selfexe()) + " --hold-lock " + shquote(lastread()) + " 3 >" + shquote(said) + " 2>&1 &");
    ASSERT_TRUE(waitfor(said, "\n"));
    ASSERT_EQ(readfile(said), "locked\n");

    std::string err = ylock(dir.path);

    // Each attempt shows the next spinner byte twice and backs over it; the
    // last line wipes it.
    const unsigned char turn[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xB2, 0xB1};
    ASSERT_GE(err.size(), 8u) << "no spinner shown";
    ASSERT_EQ(err.size() % 4, 0u);
    std::string want;
    for (size_t i = 0; want.size() + 4 < err.size(); ++i) {
        char c = static_cast<char>(turn[i % 6]);
        want += std::string{c, c, '\b', '\b'};
    }
    want += "  \b\b";
    EXPECT_EQ(err, want);
    EXPECT_EQ(otherprogram(), "failed\n");
}

// Local time and its text; when the system started.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformClock, LocalTimeAndItsText) {
    int64_t t = localclock(1992, 3, 5, 14, 7, 33);
    localtm l = xlocal(t);
    EXPECT_EQ(l.year, 1992);
    EXPECT_EQ(l.mon, 2);
    EXPECT_EQ(l.mday, 5);
    EXPECT_EQ(l.wday, 4);
    EXPECT_EQ(l.hour, 14);
    EXPECT_EQ(l.min, 7);
    EXPECT_EQ(l.sec, 33);
    EXPECT_EQ(xctime(t), "Thu Mar  5 14:07:33 1992\n");
    EXPECT_EQ(xctime(INT64_MAX), "");
    localtm far = xlocal(INT64_MAX);
    EXPECT_EQ(far.year, 1970);

    int64_t now = xclock();
    EXPECT_GE(now, static_cast<int64_t>(std::time(nullptr)) - 1);
    sleepuntil(now - 10);  // already past: returns at once
    sleepuntil(now + 1);
    EXPECT_GE(xclock(), now + 1);
}

// The start of the system is as long ago as the system has been up (its
// count of seconds up since, /proc/uptime); a file written now is after
// it, one dated years back before it.
TEST(PlatformClock, WhenTheSystemStarted) {
    seterr(ERR_NOMEM);
    int64_t boot = xboottime();
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    double up = 0;
    std::sscanf(readfile("/proc/uptime").c_str(), "%lf", &up);
    ASSERT_GT(up, 0);
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(boot), static_cast<double>(now) - up, 2.0);

    TempDir t;
    writefile(t / "old", "");
    settime(t / "old", "2000-01-01 00:00:00");
    xstatinfo old;
    ASSERT_EQ(xstat(t / "old", old), 0);
    EXPECT_LT(old.mtime, boot);
    writefile(t / "fresh", "");
    xstatinfo fresh;
    ASSERT_EQ(xstat(t / "fresh", fresh), 0);
    EXPECT_GE(fresh.mtime, boot);
}

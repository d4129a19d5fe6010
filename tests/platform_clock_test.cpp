// Local time and its text.
#include <gtest/gtest.h>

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

// The one way out: the exit hook, and what a run leaves dropped on the
// way.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformExit, HookTakesOver) {
    Restore keep;
    exithook = [](int status) { throw status; };
    try {
        xexit(9);
        FAIL() << "xexit returned";
    } catch (int status) {
        EXPECT_EQ(status, 9);
    }
}

namespace {
std::string endorder;
}  // namespace

TEST(PlatformExit, WhatARunLeavesIsDroppedLastFirst) {
    Restore keep;
    static bool added = false;
    if (!added) {
        onexit([] { endorder += "a"; });
        onexit([] { endorder += "b"; });
        added = true;
    }
    exithook = [](int status) { throw status; };
    for (int run = 0; run < 2; run++) {
        endorder.clear();
        try {
            xexit(3);
        } catch (int status) {
            EXPECT_EQ(status, 3);
        }
        EXPECT_EQ(endorder, "ba");
    }
}

// The console's shading blocks, as bytes or as the characters they stand
// for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

// Run only as the child of PlatformConsole.ShadingBlocks: writes the four
// shading blocks and a letter between markers on standard error.
TEST(PlatformConsoleChild, Write) {
    if (!std::getenv("FARDEL_CP437_CHILD")) GTEST_SKIP() << "runs as a child of PlatformConsole.ShadingBlocks";
    std::fputs("<<", stderr);
    for (unsigned char c : {0xB0, 0xB1, 0xB2, 0xDB, 0x41}) putcp437(c);
    std::fputs(">>", stderr);
}

TEST(PlatformConsole, ShadingBlocks) {
    TempDir t;
    std::string child = "env FARDEL_CP437_CHILD=1 LC_ALL= LC_CTYPE= %s " + shquote(selfexe()) +
                        " --gtest_filter=PlatformConsoleChild.Write";
    auto between = [](const std::string& s) {
        size_t a = s.find("<<"), b = s.find(">>");
        return a == std::string::npos || b == std::string::npos ? std::string("?") : s.substr(a + 2, b - a - 2);
    };
    auto run = [&](const std::string& lang, bool tty) {
        std::string cmd = child;
        cmd.replace(cmd.find("%s"), 2, "LANG=" + lang);
        if (tty) return between(runsh("script -qec " + shquote(cmd) + " /dev/null").out);
        return between(runsh(cmd).err);
    };
    const std::string raw = "\xB0\xB1\xB2\xDB" "A";
    EXPECT_EQ(run("C.UTF-8", false), raw);
    EXPECT_EQ(run("C", true), raw);
    EXPECT_EQ(run("en_US.utf8", true), "\u2591\u2592\u2593\u2588" "A");
}

// The standard streams copied to a line sink: what a line is (line ends,
// progress overwritten, backspaces, the spinner, blank lines), which lines
// report failures, and the end of the copy at the way out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

namespace {

// Writes every line it is handed, and the end, into the file that
// FARDEL_CAPTURE_RECORD names.
struct linerecord final : linesink {
    std::string seen;
    void line(int fd, const std::string& text, bool failed) override {
        seen += std::to_string(fd) + (failed ? " ! " : "   ") + text + "\n";
    }
    void end(int status) override {
        seen += "end " + std::to_string(status) + "\n";
        if (FILE* f = std::fopen(std::getenv("FARDEL_CAPTURE_RECORD"), "w")) {
            std::fputs(seen.c_str(), f);
            std::fclose(f);
        }
    }
};

}  // namespace

// Run only as the child of PlatformCapture.LinesAsTheTerminalShowsThem: the
// copy stays installed in the process, so it runs in one of its own.
TEST(PlatformCaptureChild, Print) {
    if (!std::getenv("FARDEL_CAPTURE_RECORD")) GTEST_SKIP() << "runs as a child of PlatformCapture";
    static linerecord sink;
    ASSERT_TRUE(capture(&sink));
    std::printf("one\n");
    std::fputs("progress 1\rprogress 2\r", stderr);
    std::fputs("two\n", stderr);
    std::printf("abc\b\bX\n");
    std::fputs("spin ", stderr);
    putcp437(0xB0);
    std::fputs("\b", stderr);
    putcp437(0xB1);
    std::fputs("\bdone\n", stderr);
    std::fputs("line\r\n", stderr);
    std::printf("   \n");
    logerrorline();
    std::printf("\n");
    std::printf("bad\n");
    std::printf("fine\n");
    logerrorline("Permission denied");
    std::printf("denied\n");
    std::printf("after\n");
    std::printf("partial");
    logerrors();
    std::fputs("err\n", stderr);
    std::fputs("tail\r", stderr);
    xexit(300);
}

TEST(PlatformCapture, LinesAsTheTerminalShowsThem) {
    TempDir t;
    std::string record = t / "record";
    RunResult r = runsh("FARDEL_CAPTURE_RECORD=" + shquote(record) + " " + shquote(selfexe()) +
                        " --gtest_filter=PlatformCaptureChild.Print");
    EXPECT_EQ(r.status, 300 & 0xff) << r.out << r.err;
    EXPECT_EQ(readfile(record),
              "1   one\n"
              "2   two\n"
              "1   aX\n"
              "2   spin done\n"
              "2   line\n"
              "1 ! bad\n"
              "1   fine\n"
              "1 ! denied: Permission denied\n"
              "1   after\n"
              "2 ! err\n"
              "1 ! partial\n"
              "end 300\n");
    // The console itself is as it was printed.
    EXPECT_NE(r.err.find("progress 1\rprogress 2\rtwo\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("abc\b\bX\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("fine\ndenied\nafter\n"), std::string::npos) << r.out;
}

// The way out and the way between directories in process: an error's
// message and the system's text, and gotodir over drive letters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base.h"
#include "platform/platform.h"
#include "tests/inprocess_testutil.h"

using namespace fardeltest;

namespace {

class Fatal : public InProcess {};

TEST_F(Fatal, MessageThenTheSystemText) {
    fardel::seterr(fardel::ERR_NOTFOUND);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exitstatus([] { fardel::error("Could not find %s\n", "ZUB.EXE"); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not find ZUB.EXE\n: No such file or directory\n");
    fardel::seterr(fardel::ERR_NOTFOUND);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exitstatus([] { fardel::error("%s", ""); }), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No such file or directory\n");
}

class Drives : public InProcess {
protected:
    TempDir c, d;
    void SetUp() override {
        InProcess::SetUp();
        makedirs(c / "MAIL");
        makedirs(d / "mail/DATA");
        setenv("FARDEL_DRIVES", ("C=" + c.path + ";D=" + d.path).c_str(), 1);
        fardel::xresetdrives();
    }
    void TearDown() override {
        unsetenv("FARDEL_DRIVES");
        InProcess::TearDown();
    }
    static std::string real(const std::string& p) { return std::filesystem::canonical(p).string(); }
};

TEST_F(Drives, GotodirSelectsTheDriveOfTheFirstLetter) {
    EXPECT_EQ(fardel::gotodir("C:\\MAIL"), 0);
    EXPECT_EQ(fardel::xgetcwd(), real(c / "MAIL"));
    // A lower-case letter names no drive to select: only drive D's own
    // directory moves.
    EXPECT_EQ(fardel::gotodir("d:\\mail"), 0);
    EXPECT_EQ(fardel::xgetcwd(), real(c / "MAIL"));
    EXPECT_EQ(fardel::gotodir("D:"), 0);
    EXPECT_EQ(fardel::xgetcwd(), real(d / "mail"));
    // A relative name that begins with a drive's letter selects it first.
    EXPECT_EQ(fardel::gotodir("C:\\"), 0);
    EXPECT_EQ(fardel::gotodir("DATA"), 0);
    EXPECT_EQ(fardel::xgetcwd(), real(d / "mail/DATA"));
    EXPECT_EQ(fardel::gotodir("E:\\MAIL"), -1);
    EXPECT_EQ(fardel::xgetcwd(), real(d / "mail/DATA"));
    EXPECT_EQ(fardel::gotodir("C:\\NOSUCH"), -1);
    EXPECT_EQ(fardel::xgetcwd(), real(c.path));
    EXPECT_EQ(fardel::gotodir(""), -1);
    EXPECT_EQ(fardel::xgetcwd(), real(c.path));
    EXPECT_EQ(fardel::gotodir(dir.path), 0);
    EXPECT_EQ(fardel::xgetcwd(), real(dir.path));
}

}  // namespace

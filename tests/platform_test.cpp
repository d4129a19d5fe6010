// The platform layer on real temporary directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;
using namespace fardel;

namespace {

// Puts back the current directory, FARDEL_DRIVES, PATH and the drive state
// that a test changes.
struct Restore {
    std::string cwd = std::filesystem::current_path().string();
    std::string drives, path;
    bool hadrives, hadpath;
    Restore() {
        const char* d = std::getenv("FARDEL_DRIVES");
        hadrives = d != nullptr;
        if (d) drives = d;
        const char* p = std::getenv("PATH");
        hadpath = p != nullptr;
        if (p) path = p;
    }
    ~Restore() {
        if (hadrives)
            setenv("FARDEL_DRIVES", drives.c_str(), 1);
        else
            unsetenv("FARDEL_DRIVES");
        if (hadpath) setenv("PATH", path.c_str(), 1);
        std::filesystem::current_path(cwd);
        xresetdrives();
        xforgetdirs();
    }
};

void setdrives(const std::string& map) {
    setenv("FARDEL_DRIVES", map.c_str(), 1);
    xresetdrives();
}

}  // namespace

TEST(PlatformPaths, CaseInsensitiveLookup) {
    TempDir t;
    makedirs(t / "netmail/Sub");
    writefile(t / "netmail/1.msg", "a");
    writefile(t / "netmail/Sub/MixEd.Txt", "b");
    struct Case {
        std::string in, want;
    } cases[] = {
        {"netmail/1.msg", "netmail/1.msg"},
        {"NETMAIL\\1.MSG", "netmail/1.msg"},
        {"NetMail\\1.Msg", "netmail/1.msg"},
        {"netmail\\sub\\mixed.txt", "netmail/Sub/MixEd.Txt"},
        {"NETMAIL\\SUB\\MIXED.TXT", "netmail/Sub/MixEd.Txt"},
        {"NETMAIL\\2.MSG", "netmail/2.MSG"},
        {"NOPE\\DEEPER\\X.MSG", "NOPE/DEEPER/X.MSG"},
        {"NETMAIL\\", "netmail/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nativepath(t.path + "\\" + c.in), t.path + "/" + c.want) << c.in;
    }
}

TEST(PlatformFiles, ExclusiveCreateSeesOtherCase) {
    TempDir t;
    writefile(t / "1.msg", "x");
    EXPECT_EQ(xcreate(t.path + "\\1.MSG"), nullptr);
    FILE* f = xcreate(t.path + "\\2.MSG");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(fileexists(t / "2.MSG"));
}

TEST(PlatformFind, SortedUpperWithSizes) {
    TempDir t;
    writefile(t / "b.msg", "12");
    writefile(t / "A.MSG", "1");
    writefile(t / "c.msgx", "1");
    writefile(t / ".hidden.msg", "1");
    makedirs(t / "d.msg");
    auto r = xfind(t.path + "\\*.MSG");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "A.MSG");
    EXPECT_EQ(r[1].name, "B.MSG");
    EXPECT_EQ(r[1].native, "b.msg");
    EXPECT_EQ(r[1].size, 2);
}

TEST(PlatformLocks, FreeLock) {
    TempDir t;
    int h = lockopen(t.path + "\\LASTREAD");
    ASSERT_GE(h, 0);
    EXPECT_EQ(lockbyte(h), LOCK_OK);
    lockclose(h);
}

TEST(PlatformRun, ExitStatus) {
    EXPECT_EQ(runshell("exit 3"), 3);
    EXPECT_EQ(runprog("true", {"true"}), 0);
    EXPECT_EQ(runprog("no-such-program-here", {"x"}), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

TEST(PlatformDrives, DriveLetters) {
    Restore keep;
    TempDir t;
    makedirs(t / "c/mail");
    setdrives("C=" + t / "c");
    EXPECT_EQ(nativepath("c:\\MAIL"), t.path + "/c/mail");
    EXPECT_EQ(nativepath("D:\\MAIL"), "");
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

// The listings behind the lookups: kept exact by change notices or by the
// directories' times, and dropped after a child program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformListings, ListingFollowsChanges) {
    Restore keep;
    for (bool watch : {true, false}) {
        xwatchdirs(watch);
        TempDir t;
        makedirs(t / "d");
        writefile(t / "d/one.msg", "1");
        // A directory last changed long ago, so that even without notices
        // its listing is believed on a miss while its time stays the same.
        auto old = fs::last_write_time(t / "d") - std::chrono::hours(24 * 400);
        fs::last_write_time(t / "d", old);
        EXPECT_EQ(nativepath(t.path + "/d/TWO.MSG"), t.path + "/d/TWO.MSG") << watch;

        // Another program adds a name: the directory's time moves on.
        writefile(t / "d/two.msg", "2");
        EXPECT_EQ(nativepath(t.path + "/d/TWO.MSG"), t.path + "/d/two.msg") << watch;

        // A cached name that has gone is looked for again, even when the
        // directory's time was put back.
        fs::last_write_time(t / "d", old);
        EXPECT_EQ(nativepath(t.path + "/d/ONE.MSG"), t.path + "/d/one.msg") << watch;
        fs::rename(t / "d/one.msg", t / "d/One.Msg");
        fs::last_write_time(t / "d", old);
        EXPECT_EQ(nativepath(t.path + "/d/ONE.MSG"), t.path + "/d/One.Msg") << watch;

        // A directory that changed just now may change again within the
        // same tick of its clock; a miss then reads it again.
        fs::last_write_time(t / "d", fs::file_time_type::clock::now());
        auto now = fs::last_write_time(t / "d");
        EXPECT_EQ(nativepath(t.path + "/d/THREE.MSG"), t.path + "/d/THREE.MSG") << watch;
        writefile(t / "d/three.msg", "3");
        fs::last_write_time(t / "d", now);
        EXPECT_EQ(nativepath(t.path + "/d/THREE.MSG"), t.path + "/d/three.msg") << watch;

        // The program's own changes: a variant made here is found at once,
        // and the next in byte order takes over when the first goes.
        FILE* f = xcreate(t.path + "\\d\\Four.msg");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(nativepath(t.path + "/d/FOUR.MSG"), t.path + "/d/Four.msg") << watch;
        EXPECT_EQ(xcreate(t.path + "\\d\\FOUR.MSG"), nullptr) << watch;
        f = xfopen(t.path + "/d/four.msg", "wb");  // the existing one
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        if (watch) {
            // Without notices a name that exists stays the choice until a
            // miss; with them a variant earlier in byte order wins at once.
            writefile(t / "d/FOUR.msg", "");
            EXPECT_EQ(nativepath(t.path + "/d/four.MSG"), t.path + "/d/FOUR.msg");
            EXPECT_EQ(xremove(t.path + "/d/FOUR.msg"), 0);
            EXPECT_EQ(nativepath(t.path + "/d/four.MSG"), t.path + "/d/Four.msg");
        }
        EXPECT_EQ(xrename(t.path + "/d/FOUR.MSG", t.path + "/d/5.MSG"), 0) << watch;
        EXPECT_EQ(nativepath(t.path + "/d/four.MSG"), t.path + "/d/four.MSG") << watch;
        EXPECT_EQ(listdir(t / "d"), (std::vector<std::string>{"5.MSG", "One.Msg", "three.msg", "two.msg"}))
            << watch;
    }
}

TEST(PlatformListings, NoticesSeeWhatTheClockCannot) {
    // Another program adds a name and the directory's time stays the same
    // (a change within one tick of the file system's clock).
    TempDir t;
    makedirs(t / "d");
    auto old = fs::last_write_time(t / "d") - std::chrono::hours(24 * 400);
    fs::last_write_time(t / "d", old);
    EXPECT_EQ(nativepath(t.path + "/d/X.PKT"), t.path + "/d/X.PKT");
    writefile(t / "d/x.pkt", "");
    fs::last_write_time(t / "d", old);
    EXPECT_EQ(nativepath(t.path + "/d/X.PKT"), t.path + "/d/x.pkt");
}

TEST(PlatformListings, ListingForgottenAfterAChildProgram) {
    Restore keep;
    for (bool watch : {true, false}) {
        xwatchdirs(watch);
        TempDir t;
        makedirs(t / "d");
        auto old = fs::last_write_time(t / "d") - std::chrono::hours(24 * 400);
        fs::last_write_time(t / "d", old);
        EXPECT_EQ(nativepath(t.path + "/d/X.PKT"), t.path + "/d/X.PKT");
        // The child leaves the directory's time as it found it.
        std::string d = shquote(t / "d");
        ASSERT_EQ(runshell("t=$(stat -c %y " + d + "); : >" + shquote(t / "d/x.pkt") + "; touch -m -d \"$t\" " + d),
                  0);
        EXPECT_EQ(fs::last_write_time(t / "d"), old);
        EXPECT_EQ(nativepath(t.path + "/d/X.PKT"), t.path + "/d/x.pkt") << watch;
    }
}

// A directory of thousands of names that come and go, some in two cases:
// each lookup finds what is there, the first in byte order of a name's
// cases, and nothing of what went.
TEST(PlatformListings, ManyNamesComeAndGo) {
    Restore keep;
    xwatchdirs(true);
    TempDir t;
    makedirs(t / "d");
    const int n = 2000;
    EXPECT_EQ(nativepath(t.path + "/d/1.Msg"), t.path + "/d/1.Msg");  // listed while empty
    for (int i = 1; i <= n; ++i) {
        FILE* f = xcreate(t.path + "/d/" + std::to_string(i) + ".MSG");
        ASSERT_NE(f, nullptr) << i;
        std::fclose(f);
        if (i % 5 == 0) writefile(t / ("d/" + std::to_string(i) + ".msg"), "");  // another program's
    }
    for (int i = 1; i <= n; i += 2) EXPECT_EQ(xremove(t.path + "/d/" + std::to_string(i) + ".MSG"), 0) << i;
    for (int i = 1; i <= n; ++i) {
        std::string asked = std::to_string(i) + ".Msg";
        std::string want = i % 2 == 0 ? ".MSG" : i % 5 == 0 ? ".msg" : ".Msg";
        EXPECT_EQ(nativepath(t.path + "/d/" + asked), t.path + "/d/" + std::to_string(i) + want) << i;
        EXPECT_EQ(xtaken(t.path + "/d/" + asked), i % 2 == 0 || i % 5 == 0) << i;
    }
}

// Names tried as spelled first, walks answered from watched listings: the
// answers must stay those of a fresh lookup whatever other programs do to
// the directories between two calls.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardel;
using namespace fardeltest;
namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& syspath) {
    FILE* f = xfopen(syspath, "rb");
    if (!f) return "<none>";
    std::string s;
    int c;
    while ((c = std::fgetc(f)) != EOF) s += static_cast<char>(c);
    std::fclose(f);
    return s;
}

struct Listings : ::testing::TestWithParam<bool> {
    void SetUp() override { xwatchdirs(GetParam()); }
    void TearDown() override { xwatchdirs(true); }
};

}  // namespace

// Another program adds and removes names between our calls: an exact name
// always wins, and a name that has gone is never handed out.
TEST_P(Listings, OtherProgramsChangesAreSeen) {
    TempDir t;
    makedirs(t / "NetMail");
    std::string area = t.path + "\\NETMAIL\\";
    writefile(t / "NetMail/5.msg", "lower");
    EXPECT_EQ(contents(area + "5.MSG"), "lower");

    writefile(t / "NetMail/5.MSG", "exact");
    EXPECT_EQ(contents(area + "5.MSG"), "exact");
    EXPECT_EQ(contents(area + "5.msg"), "lower");
    fs::remove(t / "NetMail/5.MSG");
    EXPECT_EQ(contents(area + "5.MSG"), "lower");
    fs::remove(t / "NetMail/5.msg");
    EXPECT_EQ(contents(area + "5.MSG"), "<none>");
    writefile(t / "NetMail/5.Msg", "mixed");
    EXPECT_EQ(contents(area + "5.MSG"), "mixed");

    // The directory itself goes and another takes its name in other case.
    fs::rename(t / "NetMail", t / "old");
    makedirs(t / "netmail");
    writefile(t / "netmail/5.msg", "new area");
    EXPECT_EQ(contents(area + "5.MSG"), "new area");
    xforgetdirs();
    EXPECT_EQ(contents(area + "5.MSG"), "new area");
}

// Every call that does not create finds a name in another case, and one
// that works leaves the error number as it was.
TEST_P(Listings, CallsThatDoNotCreate) {
    TempDir t;
    makedirs(t / "Mail");
    std::string p = t.path + "\\MAIL\\A.MSG";
    writefile(t / "Mail/a.msg", "12345");
    makedirs(t / "Mail/Sub");

    seterr(ERR_NOMEM);
    xstatinfo st;
    ASSERT_EQ(xstat(p, st), 0);
    EXPECT_EQ(st.size, 5);
    EXPECT_TRUE(xexists(p));
    EXPECT_TRUE(xsamefile(p, t / "Mail/a.msg"));
    EXPECT_EQ(xsetreadonly(p), 0);
    EXPECT_EQ(xsetattrnone(p), 0);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    FILE* f = xfopen(p, "r+b");
    ASSERT_NE(f, nullptr);
    std::fputc('X', f);
    std::fclose(f);
    EXPECT_EQ(readfile(t / "Mail/a.msg"), "X2345");
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    EXPECT_EQ(xremove(p), 0);
    EXPECT_EQ(xrmdir(t.path + "\\mail\\SUB"), 0);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    EXPECT_FALSE(fileexists(t / "Mail/a.msg"));
    EXPECT_FALSE(fs::exists(t / "Mail/Sub"));

    // What is not there in any case fails as before.
    EXPECT_EQ(xremove(p), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xfopen(p, "rb"), nullptr);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_FALSE(xexists(t.path + "\\NOPE\\A.MSG"));
    // A directory is no file to read, also when found in another case.
    EXPECT_EQ(xfopen(t.path + "\\MAIL", "rb"), nullptr);
}

// A search gives every file its own date and time, however many share a
// second and however many seconds there are.
TEST_P(Listings, SearchDatesOfManySeconds) {
    TempDir t;
    makedirs(t / "Dir");
    std::vector<std::pair<std::string, int64_t>> files;
    for (int i = 0; i < 40; ++i) {
        std::string name = std::to_string(i) + ".MSG";
        writefile(t / ("Dir/" + name), "x");
        // 40 files over 20 seconds, two apart: the same slots come round.
        int64_t when = 946684800 + 2 * (i % 20) + 32 * (i / 20);
        settime(t / ("Dir/" + name), "@" + std::to_string(when));
        files.emplace_back(name, when);
    }
    std::vector<findent> found = xfind(t.path + "\\dir\\*.MSG");
    ASSERT_EQ(found.size(), files.size());
    for (const findent& f : found) {
        int64_t when = -1;
        for (const auto& p : files)
            if (p.first == f.name) when = p.second;
        uint16_t d, tm;
        dosdatetime(when, d, tm);
        EXPECT_EQ(f.mtime, when) << f.name;
        EXPECT_EQ(f.date, d) << f.name;
        EXPECT_EQ(f.time, tm) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(NoticesAndTimes, Listings, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "notices" : "times"; });

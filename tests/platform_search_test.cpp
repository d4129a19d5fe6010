// The directory search: wildcards, ordinary files sorted in upper case,
// DOS dates and times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformSearch, Wildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.MSG", "1.MSG", true},     {"*.MSG", "1.msg", true},       {"*.MSG", "1.MSGX", false},
        {"*.MSG", "MSG", false},      {"*.MSG", "a.b.msg", true},     {"*.*", "README", true},
        {"*.*", "a.b", true},         {"*", "a.b", true},             {"*.PKT", "05140710.PKT", true},
        {"*.PKT", "05140710.PKTS", false}, {"0000FFFE.*", "0000fffe.mo0", true},
        {"0000FFFE.*", "0000fffe", true}, {"0000FFFE.*", "0000fffe0.mo0", false},
        {"????????.PKT", "0514071.PKT", true},  // a '?' at the end of a part may take nothing
        {"????????.PKT", "051407100.PKT", false}, {"*.MO?", "x.MO", true}, {"*.MO?", "x.MO12", false},
        {"A?C", "abc", true},         {"A?C", "ac", false},           {"NAME.", "name", true},
        {"NAME.", "name.x", false},   {"PACKET.FLI", "packet.fli", true}, {"*X", "abx", true},
        {"*X", "abxy", false},        {"A*B*C", "aXXbYYc", true},      {"A*B*C", "aXXcYYb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(wildmatch(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(PlatformSearch, OrdinaryFilesSortedInUpperCase) {
    Restore keep;
    TempDir t;
    makedirs(t / "NetMail");
    writefile(t / "NetMail/b.msg", "12");
    writefile(t / "NetMail/A.MSG", "1");
    writefile(t / "NetMail/10.Msg", "123");
    writefile(t / "NetMail/c.msgx", "1");
    writefile(t / "NetMail/.hidden.msg", "1");
    makedirs(t / "NetMail/d.msg");
    fs::create_symlink("A.MSG", t / "NetMail/link.msg");
    fs::create_symlink("nowhere", t / "NetMail/dangling.msg");

    auto names = [](const std::vector<findent>& v) {
        std::string s;
        for (auto& f : v) s += f.name + "/" + f.native + "/" + std::to_string(f.size) + " ";
        return s;
    };
    EXPECT_EQ(names(xfind(t.path + "\\NETMAIL\\*.MSG")), "10.MSG/10.Msg/3 A.MSG/A.MSG/1 B.MSG/b.msg/2 LINK.MSG/link.msg/1 ");
    EXPECT_EQ(names(xfind(t.path + "\\netmail\\b.MSG")), "B.MSG/b.msg/2 ");
    fs::current_path(t / "NetMail");
    xresetdrives();  // the process moved behind the layer's back
    EXPECT_EQ(names(xfind("*.MSGX")), "C.MSGX/c.msgx/1 ");
    setdrives("N=" + t / "NetMail");
    EXPECT_EQ(names(xfind("N:*.MSGX")), "C.MSGX/c.msgx/1 ");
    EXPECT_EQ(names(xfind("n:\\A.*")), "A.MSG/A.MSG/1 ");

    // A path built from a result reaches the same file.
    for (auto& f : xfind(t.path + "/netmail/*.*")) EXPECT_TRUE(xexists(t.path + "\\NETMAIL\\" + f.name)) << f.name;

    EXPECT_TRUE(xfind(t.path + "\\NONE\\*.*").empty());
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_TRUE(xfind(t.path + "\\NETMAIL\\").empty());
    EXPECT_TRUE(xfind("Q:*.*").empty());
}

// The outbound and inbound directories are searched again and again in a
// run; the names may come from the listing the change notices keep, but
// every search must see what another program did in between.
TEST(PlatformSearch, SearchedAgainSeesEveryChange) {
    Restore keep;
    TempDir t;
    makedirs(t / "out");
    writefile(t / "out/0000ff70.su0", "12");
    writefile(t / "out/0000FF71.MO1", "1");
    auto names = [](const std::vector<findent>& v) {
        std::string s;
        for (auto& f : v) s += f.native + "/" + std::to_string(f.size) + " ";
        return s;
    };
    std::string pat = t.path + "\\out\\0000FF7?.*";
    EXPECT_EQ(names(xfind(pat)), "0000ff70.su0/2 0000FF71.MO1/1 ");
    // Behind the layer's back, as another program would.
    fs::remove(t / "out/0000ff70.su0");
    writefile(t / "out/0000ff72.tu0", "123");
    writefile(t / "out/0000FF71.MO1", "1234");
    makedirs(t / "out/0000ff73.we0");
    fs::create_symlink("0000ff72.tu0", t / "out/0000ff74.th0");
    fs::create_symlink("nowhere", t / "out/0000ff75.fr0");
    writefile(t / "out/.0000ff76.sa0", "1");
    EXPECT_EQ(names(xfind(pat)), "0000FF71.MO1/4 0000ff72.tu0/3 0000ff74.th0/3 ");
    fs::rename(t / "out/0000ff72.tu0", t / "out/0000FF77.TU1");
    EXPECT_EQ(names(xfind(pat)), "0000FF71.MO1/4 0000FF77.TU1/3 ");
    // The directory itself gone and made again.
    fs::remove_all(t / "out");
    EXPECT_TRUE(xfind(pat).empty());
    makedirs(t / "out");
    writefile(t / "out/0000ff78.su2", "1");
    EXPECT_EQ(names(xfind(pat)), "0000ff78.su2/1 ");
    // Relative to the current directory as well.
    fs::current_path(t / "out");
    xresetdrives();  // the process moved behind the layer's back
    EXPECT_EQ(names(xfind("*.SU?")), "0000ff78.su2/1 ");
    writefile(t / "out/0000ff79.su3", "12");
    EXPECT_EQ(names(xfind("*.SU?")), "0000ff78.su2/1 0000ff79.su3/2 ");
}

TEST(PlatformSearch, DosDateAndTime) {
    struct Case {
        int64_t t;
        int date, time;  // the expected words, from the fields they pack
        const char* what;
    } cases[] = {
        {localclock(1992, 3, 5, 14, 7, 33), (12 << 9) | (3 << 5) | 5, (14 << 11) | (7 << 5) | 16, "odd second"},
        {localclock(1992, 3, 5, 14, 7, 32), (12 << 9) | (3 << 5) | 5, (14 << 11) | (7 << 5) | 16, "even second"},
        {localclock(1980, 1, 1, 0, 0, 0), (1 << 5) | 1, 0, "first moment"},
        {localclock(1980, 1, 1, 0, 0, 1), (1 << 5) | 1, 0, "1980, odd"},
        {localclock(1979, 12, 31, 23, 59, 59), (1 << 5) | 1, 0, "before 1980"},
        {localclock(1970, 1, 1, 0, 0, 0), (1 << 5) | 1, 0, "1970"},
        {-86400 * 365 * 100LL, (1 << 5) | 1, 0, "1870"},
        {localclock(2107, 12, 31, 23, 59, 59), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, "last"},
        {localclock(2108, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, "after 2107"},
        {INT64_MAX / 2, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, "far future"},
        {INT64_MIN / 2, (1 << 5) | 1, 0, "far past"},
        {localclock(2000, 2, 29, 23, 59, 58), (20 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, "leap day"},
    };
    for (const Case& c : cases) {
        uint16_t d = 1, tm = 1;
        dosdatetime(c.t, d, tm);
        EXPECT_EQ(d, c.date) << c.what;
        EXPECT_EQ(tm, c.time) << c.what;
    }

    // The search gives the same words for a file's local time.
    TempDir t;
    writefile(t / "old.pkt", "");
    writefile(t / "new.pkt", "");
    settime(t / "old.pkt", "1975-06-01 12:00:00");
    settime(t / "new.pkt", "1992-03-05 14:07:33");
    auto r = xfind(t.path + "\\*.PKT");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].name, "NEW.PKT");
    EXPECT_EQ(r[0].date, (12 << 9) | (3 << 5) | 5);
    EXPECT_EQ(r[0].time, (14 << 11) | (7 << 5) | 16);
    EXPECT_EQ(r[0].mtime, localclock(1992, 3, 5, 14, 7, 33));
    EXPECT_EQ(r[1].date, (1 << 5) | 1);
    EXPECT_EQ(r[1].time, 0);
}

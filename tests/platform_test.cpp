// The platform layer on real temporary directories: paths and drives,
// files, the directory search, DOS dates, text files, locks, programs, the
// clock and the console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;
using namespace fardel;
namespace fs = std::filesystem;

namespace {

// Puts back what a test changes: the current directory, FARDEL_DRIVES,
// PATH and TZ, the state of the program and the exit hook.
struct Restore {
    std::string cwd = fs::current_path().string();
    std::vector<std::pair<std::string, bool>> vars;  // name, was set
    std::vector<std::string> values;
    Restore() {
        for (const char* n : {"FARDEL_DRIVES", "PATH", "TZ"}) {
            const char* v = std::getenv(n);
            values.push_back(v ? v : "");
            vars.emplace_back(n, v != nullptr);
        }
    }
    ~Restore() {
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].second)
                setenv(vars[i].first.c_str(), values[i].c_str(), 1);
            else
                unsetenv(vars[i].first.c_str());
        }
        tzset();
        fs::current_path(cwd);
        resetall();
        exithook = nullptr;
    }
};

void setdrives(const std::string& map) {
    setenv("FARDEL_DRIVES", map.c_str(), 1);
    xresetdrives();
}

std::string here() { return fs::current_path().string(); }

// A script that records its arguments, one a line, in `record`.
void recorder(const std::string& path, const std::string& record, const std::string& extra = "") {
    writefile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >" + shquote(record) + "\n" +
                        extra);
    makeexec(path);
}

std::string readtext(const std::string& syspath) {
    textfile tf;
    if (!topen(syspath, tf)) return "<cannot open>";
    std::string all, line;
    while (tgets(tf, line, 100)) all += "[" + line + "]";
    return all;
}

int64_t localclock(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace

// ---------------------------------------------------------------- errors

TEST(PlatformErrors, NumbersAndTexts) {
    struct Case {
        int set, want;
        const char* text;
    } cases[] = {
        {ERR_NOTFOUND, ERR_NOTFOUND, "No such file or directory"},
        {ERR_NOMEM, ERR_NOMEM, "Cannot allocate memory"},
        {ERR_NONE, ERR_NONE, "Success"},
        {9999, ERR_OTHER, "Unknown error"},
    };
    for (const Case& c : cases) {
        seterr(c.set);
        EXPECT_EQ(lasterr(), c.want) << c.set;
        EXPECT_EQ(errtext(), c.text) << c.set;
    }
    seterr(ERR_NOTFOUND);
    seterr(ERR_OTHER);
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "Invalid argument");
    // No system cause: an earlier cause of the kind "other" is not kept.
    seterr(9999);
    nosyserr();
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "Invalid argument");
}

// ---------------------------------------------------------------- paths

TEST(PlatformPaths, FoundWithoutRegardToCase) {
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
        {"NETMAIL/.\\SUB//MIXED.TXT", "netmail/Sub/MixEd.Txt"},
        // Missing names keep the system's spelling, after the part that exists.
        {"NETMAIL\\2.MSG", "netmail/2.MSG"},
        {"NETMAIL\\SUB\\NEW\\X.MSG", "netmail/Sub/NEW/X.MSG"},
        {"NOPE\\DEEPER\\X.MSG", "NOPE/DEEPER/X.MSG"},
        {"NETMAIL\\", "netmail/"},
        {"NETMAIL\\1.MSG\\X", "netmail/1.msg/X"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nativepath(t.path + "\\" + c.in), t.path + "/" + c.want) << c.in;
    }
    // A POSIX path that a configuration reader upper-cased still works.
    EXPECT_EQ(nativepath(upcase(t.path) + "/NETMAIL/SUB"), t.path + "/netmail/Sub");
}

TEST(PlatformPaths, RelativePathsStayRelative) {
    Restore keep;
    TempDir t;
    makedirs(t / "Fardel");
    writefile(t / "05140710.pkt", "p");
    fs::current_path(t.path);
    xresetdrives();  // the process moved behind the layer's back
    struct Case {
        std::string in, want;
    } cases[] = {
        {"05140710.PKT", "05140710.pkt"},
        {"FARDEL", "Fardel"},
        {"FARDEL\\0000FFFE.MO0", "Fardel/0000FFFE.MO0"},
        {".", "."},
        {"FARDEL\\..", "Fardel/.."},
    };
    for (const Case& c : cases) EXPECT_EQ(nativepath(c.in), c.want) << c.in;
    EXPECT_EQ(nativepath(""), "");
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

TEST(PlatformPaths, NamesDifferingOnlyInCase) {
    TempDir t;
    writefile(t / "ab.msg", "1");
    writefile(t / "AB.MSG", "2");
    writefile(t / "Ab.msg", "3");
    struct Case {
        std::string in, want;
    } cases[] = {
        {"ab.msg", "ab.msg"},  // an exact match wins
        {"Ab.msg", "Ab.msg"},
        {"AB.MSG", "AB.MSG"},
        {"aB.MsG", "AB.MSG"},  // else the first in byte order
        {"ab.MSG", "AB.MSG"},
    };
    for (const Case& c : cases) EXPECT_EQ(nativepath(t.path + "\\" + c.in), t.path + "/" + c.want) << c.in;
    auto found = xfind(t.path + "\\*.*");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].native, "AB.MSG");
    EXPECT_EQ(found[1].native, "Ab.msg");
    EXPECT_EQ(found[2].native, "ab.msg");
    for (auto& f : found) EXPECT_EQ(f.name, "AB.MSG");
}

TEST(PlatformPaths, ListingFollowsChanges) {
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

TEST(PlatformPaths, NoticesSeeWhatTheClockCannot) {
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

TEST(PlatformPaths, ListingForgottenAfterAChildProgram) {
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

// ---------------------------------------------------------------- drives

TEST(PlatformDrives, PathsOnDrives) {
    Restore keep;
    TempDir t;
    std::string c = t / "c", d = t / "dee";
    makedirs(c + "/Mail/In");
    makedirs(d + "/x");
    setdrives("C=" + c + "/; d=" + d + " ;bogus;1=/tmp;E=relative");
    struct Case {
        std::string in, want;
    } cases[] = {
        {"C:\\MAIL", c + "/Mail"},
        {"c:\\mail\\in\\", c + "/Mail/In/"},
        {"C:MAIL\\IN", c + "/Mail/In"},  // C's directory is its root at first
        {"C:", c},
        {"C:\\", c},
        {"C:\\..\\..\\MAIL", c + "/Mail"},  // never above the root
        {"D:\\X", d + "/x"},
        {"\\MAIL", "/MAIL"},  // no drive selected: the native root
    };
    for (const Case& k : cases) EXPECT_EQ(nativepath(k.in), k.want) << k.in;
    for (std::string bad : {"E:\\X", "F:X", "1:X"}) {
        seterr(ERR_NONE);
        std::string np = nativepath(bad);
        if (bad == "1:X") {
            // Not a drive letter at all: an ordinary relative name.
            EXPECT_EQ(np, "1:X");
            continue;
        }
        EXPECT_EQ(np, "") << bad;
        EXPECT_EQ(lasterr(), ERR_NOTFOUND) << bad;
        EXPECT_FALSE(xexists(bad)) << bad;
        EXPECT_EQ(xfopen(bad, "wb"), nullptr) << bad;
        EXPECT_EQ(xmkdir(bad), -1) << bad;
    }
    EXPECT_FALSE(fileexists("E:"));
}

TEST(PlatformDrives, EachDriveKeepsItsDirectory) {
    Restore keep;
    TempDir t;
    std::string c = t / "c", d = t / "d";
    makedirs(c + "/MAIL/IN");
    makedirs(d + "/Work");
    makedirs(t / "start");
    fs::current_path(t / "start");
    xresetdrives();  // the process moved behind the layer's back
    std::string start = here();
    setdrives("C=" + c + ";D=" + d);

    // A drive that is not current: only its own directory changes.
    EXPECT_EQ(xchdir("c:\\mail"), 0);
    EXPECT_EQ(here(), start);
    EXPECT_EQ(nativepath("C:IN"), c + "/MAIL/IN");
    EXPECT_EQ(nativepath("\\X"), "/X");

    // Selecting it goes there.
    xsetdrive('C' - 64);
    EXPECT_EQ(here(), c + "/MAIL");
    EXPECT_EQ(nativepath("\\X"), c + "/X");
    EXPECT_EQ(nativepath("IN"), "IN");

    // Numbers that name no drive change nothing.
    for (int n : {0, 'c' - 64, '\\' - 64, '1' - 64, 'E' - 64, 27, -5}) {
        xsetdrive(n);
        EXPECT_EQ(here(), c + "/MAIL") << n;
    }

    // On the current drive a change moves the process too, and the drive
    // follows relative changes.
    EXPECT_EQ(xchdir("C:\\MAIL\\IN"), 0);
    EXPECT_EQ(here(), c + "/MAIL/IN");
    EXPECT_EQ(xchdir(".."), 0);
    EXPECT_EQ(nativepath("C:IN"), c + "/MAIL/IN");
    EXPECT_EQ(xchdir("d:work"), 0);
    EXPECT_EQ(here(), c + "/MAIL");
    xsetdrive(4);
    EXPECT_EQ(here(), d + "/Work");
    xsetdrive(3);
    EXPECT_EQ(here(), c + "/MAIL");

    // Back to the start directory, a native path: no drive is current.
    EXPECT_EQ(xchdir(start), 0);
    EXPECT_EQ(here(), start);
    EXPECT_EQ(nativepath("\\X"), "/X");
    EXPECT_EQ(nativepath("C:IN"), c + "/MAIL/IN");
    EXPECT_EQ(xgetcwd(), start);

    // Failures change nothing.
    writefile(c + "/FILE", "x");
    EXPECT_EQ(xchdir("C:\\FILE"), -1);
    EXPECT_EQ(xchdir("C:\\NOPE"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xchdir("E:\\"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xchdir(t / "nope"), -1);
    EXPECT_EQ(here(), start);
    EXPECT_EQ(nativepath("C:IN"), c + "/MAIL/IN");

    // The map read again: every drive back at its root.
    xresetdrives();
    EXPECT_EQ(nativepath("C:IN"), c + "/IN");
}

TEST(PlatformDrives, NoMapNoDrives) {
    Restore keep;
    unsetenv("FARDEL_DRIVES");
    xresetdrives();
    std::string cwd = here();
    xsetdrive(3);
    EXPECT_EQ(here(), cwd);
    EXPECT_EQ(nativepath("C:\\MAIL"), "");
    EXPECT_EQ(xchdir("C:\\"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

// ---------------------------------------------------------------- files

TEST(PlatformFiles, CreationAndOpening) {
    TempDir t;
    writefile(t / "1.msg", "old");
    std::string base = t.path + "\\";

    // Exclusive creation counts a name in another case as existing.
    EXPECT_EQ(xcreate(base + "1.MSG"), nullptr);
    EXPECT_EQ(lasterr(), ERR_OTHER);
    EXPECT_EQ(errtext(), "File exists");
    EXPECT_EQ(readfile(t / "1.msg"), "old");
    FILE* f = xcreate(base + "2.MSG");
    ASSERT_NE(f, nullptr);
    std::fputs("new", f);
    std::fclose(f);
    EXPECT_EQ(xcreate(base + "2.msg"), nullptr);

    // "w" on another case writes that file; a new name is made as spelled.
    f = xfopen(base + "1.MSG", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("rewritten", f);
    std::fclose(f);
    f = xfopen(base + "LASTREAD", "ab");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"1.msg", "2.MSG", "LASTREAD"}));
    seterr(ERR_NOMEM);
    f = xfopen(base + "lastread", "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(lasterr(), ERR_NOMEM);  // a call that worked leaves the error
    EXPECT_EQ(readfile(t / "1.msg"), "rewritten");

    // Reading sees the bytes as they are.
    writefile(t / "bin.pkt", std::string("a\r\nb\x1a" "c", 6));
    f = xfopen(base + "BIN.PKT", "r");
    ASSERT_NE(f, nullptr);
    char buf[16];
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
    std::fclose(f);

    makedirs(t / "5.msg");
    EXPECT_EQ(xfopen(base + "5.MSG", "rb"), nullptr);
    EXPECT_EQ(errtext(), "Is a directory");
    EXPECT_EQ(xfopen(base + "NONE.MSG", "rb"), nullptr);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xcreate(base + "NODIR\\1.MSG"), nullptr);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
}

TEST(PlatformFiles, StatusRemovalAndRename) {
    TempDir t;
    std::string base = t.path + "\\";
    writefile(t / "a.pkt", "12345");
    makedirs(t / "Dir");
    xstatinfo st;
    ASSERT_EQ(xstat(base + "A.PKT", st), 0);
    EXPECT_EQ(st.size, 5);
    EXPECT_FALSE(st.isdir);
    settime(t / "a.pkt", "1992-03-05 14:07:33");
    ASSERT_EQ(xstat(base + "A.PKT", st), 0);
    EXPECT_EQ(st.mtime, localclock(1992, 3, 5, 14, 7, 33));
    ASSERT_EQ(xstat(base + "DIR", st), 0);
    EXPECT_TRUE(st.isdir);
    EXPECT_EQ(xstat(base + "B.PKT", st), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_TRUE(xexists(base + "DIR"));
    EXPECT_TRUE(xexists(base + "a.PKT"));
    EXPECT_FALSE(xexists(base + "B.PKT"));

    // Rename: the new name as spelled; never over another file.
    writefile(t / "keep.pkt", "keep");
    EXPECT_EQ(xrename(base + "A.PKT", base + "KEEP.PKT"), -1);
    EXPECT_EQ(readfile(t / "keep.pkt"), "keep");
    EXPECT_EQ(xrename(base + "A.PKT", base + "Moved.PKT"), 0);
    EXPECT_EQ(readfile(t / "Moved.PKT"), "12345");
    EXPECT_EQ(xrename(base + "moved.pkt", base + "MOVED.PKT"), 0);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"Dir", "MOVED.PKT", "keep.pkt"}));
    EXPECT_EQ(xrename(base + "NONE", base + "OTHER"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);

    // Removal: files only.
    EXPECT_EQ(xremove(base + "Dir"), -1);
    EXPECT_EQ(xremove(base + "moved.pkt"), 0);
    EXPECT_EQ(xremove(base + "moved.pkt"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(listdir(t.path), (std::vector<std::string>{"Dir", "keep.pkt"}));
}

TEST(PlatformFiles, DirectoriesAndAttributes) {
    TempDir t;
    std::string base = t.path + "\\";
    EXPECT_EQ(xmkdir(base + "FARDEL"), 0);
    EXPECT_EQ(xmkdir(base + "fardel"), -1);  // exists in another case
    EXPECT_EQ(xmkdir(base + "A\\B"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    writefile(t / "FARDEL/x", "");
    EXPECT_EQ(xrmdir(base + "fardel"), -1);
    fs::remove(t / "FARDEL/x");
    EXPECT_EQ(xrmdir(base + "fardel"), 0);
    EXPECT_EQ(listdir(t.path), std::vector<std::string>{});

    writefile(t / "1.msg", "");
    fs::permissions(t / "1.msg", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::group_write | fs::perms::others_read);
    EXPECT_EQ(xsetreadonly(base + "1.MSG"), 0);
    EXPECT_EQ(fs::status(t / "1.msg").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read);
    EXPECT_EQ(xsetattrnone(base + "1.MSG"), 0);
    EXPECT_EQ(fs::status(t / "1.msg").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                          fs::perms::group_read | fs::perms::group_write |
                                                          fs::perms::others_read);
    EXPECT_EQ(xsetattrnone(base + "2.MSG"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xsetreadonly(base + "2.MSG"), -1);
}

// ------------------------------------------------------ directory search

TEST(PlatformFind, Wildcards) {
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

TEST(PlatformFind, OrdinaryFilesSortedInUpperCase) {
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

TEST(PlatformFind, DosDateAndTime) {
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

// ------------------------------------------------------------ text files

TEST(PlatformText, DosTextStreams) {
    TempDir t;
    struct Case {
        std::string bytes, lines;
    } cases[] = {
        {"a\r\nb\r\n", "[a\n][b\n]"},
        {"a\nb", "[a\n][b]"},
        {"a\rb\n", "[a\rb\n]"},         // a CR on its own stays
        {"x\r", "[x\r]"},
        {"\r\r\n", "[\r\n]"},
        {"a\r\n\x1a" "b\r\n", "[a\n]"},  // Ctrl-Z ends the file
        {"\x1a", ""},
        {"a\r\x1a\n", "[a\r]"},
        {"", ""},
        {std::string("a\0b\n", 4), std::string("[a\0b\n]", 6)},
    };
    for (const Case& c : cases) {
        writefile(t / "file.cfg", c.bytes);
        EXPECT_EQ(readtext(t.path + "\\FILE.CFG"), c.lines) << "bytes: " << c.bytes;
    }

    // Lines come in pieces as fgets gives them.
    writefile(t / "long.txt", "abcdef\r\ngh");
    textfile tf;
    ASSERT_TRUE(topen(t.path + "/LONG.TXT", tf));
    std::string line;
    std::vector<std::string> got;
    while (tgets(tf, line, 4)) {
        got.push_back(line);
        if (got.size() == 3) {
            EXPECT_FALSE(teof(tf));
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "\n", "gh"}));
    EXPECT_TRUE(teof(tf));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(tgets(tf, line, 4));

    EXPECT_FALSE(topen(t.path + "/NONE.CFG", tf));
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_FALSE(topen(t.path, tf));
    EXPECT_EQ(lasterr(), ERR_OTHER);
}

// ----------------------------------------------------------------- locks

TEST(PlatformLocks, OneByteLockAgainstAnotherProgram) {
    TempDir t;
    std::string file = t / "LASTREAD";
    writefile(file, "kept");
    std::string out = t / "holder.out";
    RunResult bg = runsh("( " + shquote(selfexe()) + " --hold-lock " + shquote(file) + " 3; echo done ) >" +
                         shquote(out) + " 2>&1 &");
    ASSERT_EQ(bg.status, 0);
    ASSERT_TRUE(waitfor(out, "locked")) << readfile(out);

    int h = lockopen(t.path + "\\lastread");
    ASSERT_GE(h, 0);
    EXPECT_EQ(lockbyte(h), LOCK_HELD);
    ASSERT_TRUE(waitfor(out, "done")) << readfile(out);
    EXPECT_EQ(lockbyte(h), LOCK_OK);
    lockclose(h);
    EXPECT_EQ(readfile(file), "kept");
}

TEST(PlatformLocks, HeldByTheOpenNotTheProcess) {
    TempDir t;
    std::string file = t.path + "\\LASTREAD";
    int a = lockopen(file);
    ASSERT_GE(a, 0);
    EXPECT_TRUE(fileexists(t / "LASTREAD"));
    EXPECT_EQ(lockbyte(a), LOCK_OK);
    EXPECT_EQ(lockbyte(a), LOCK_OK);  // taking it again is harmless

    // Another open, even in this program, finds it held; closing some other
    // descriptor of the file does not let it go.
    int b = lockopen(file);
    int c = lockopen(file);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(lockbyte(b), LOCK_HELD);
    lockclose(c);
    EXPECT_EQ(lockbyte(b), LOCK_HELD);

    // A program started meanwhile does not inherit it either.
    EXPECT_EQ(runshell("ls -l /proc/$$/fd | grep -c LASTREAD"), 1);

    lockclose(a);
    EXPECT_EQ(lockbyte(b), LOCK_OK);
    lockclose(b);

    EXPECT_EQ(lockbyte(-1), LOCK_FAIL);
    lockclose(-1);
    EXPECT_EQ(lockopen(t.path + "\\NODIR\\LASTREAD"), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    makedirs(t / "adir");
    EXPECT_EQ(lockopen(t.path + "\\ADIR"), -1);
    EXPECT_EQ(lasterr(), ERR_OTHER);
}

// --------------------------------------------------------- running programs

TEST(PlatformRun, WhereProgramsAreFound) {
    Restore keep;
    TempDir t;
    makedirs(t / "work");
    makedirs(t / "bin");
    makedirs(t / "bin2");
    std::string rec = t / "record";
    auto which = [&](const std::string& dir, const std::string& name) {
        writefile(dir + "/" + name, "#!/bin/sh\necho " + dir + "/" + name + " >" + shquote(rec) + "\n");
        makeexec(dir + "/" + name);
    };
    which(t / "work", "ZUB.EXE");
    which(t / "bin", "ZUB.EXE");
    which(t / "bin", "qzub.exe");
    writefile(t / "work/ZUBA.COM", "#!/bin/sh\nexit 0\n");  // not executable
    which(t / "bin2", "ZUBA.COM");
    makedirs(t / "work/KOMPACT.EXE");  // a directory is no program
    which(t / "bin2", "kompact.exe");
    writefile(t / "bin/NOEXEC.EXE", "#!/bin/sh\n");
    writefile(t / "bin/plain.sh", "echo plain >" + shquote(rec) + "\n");
    makeexec(t / "bin/plain.sh");
    fs::current_path(t / "work");
    xresetdrives();  // the process moved behind the layer's back
    setenv("PATH", (t / "bin" + ":" + t / "bin2" + ":/usr/bin:/bin").c_str(), 1);

    struct Case {
        std::string prog, ran;
        int status, err;
    } cases[] = {
        {"ZUB.EXE", t / "work/ZUB.EXE", 0, 0},  // the current directory first
        {"zub.exe", t / "work/ZUB.EXE", 0, 0},
        {"QZUB.EXE", t / "bin/qzub.exe", 0, 0},
        {"ZUBA.COM", t / "bin2/ZUBA.COM", 0, 0},
        {"KOMPACT.EXE", t / "bin2/kompact.exe", 0, 0},
        {"PLAIN.SH", "plain", 0, 0},  // no "#!" line: the shell runs it
        {"ZUBE.COM", "", -1, ERR_NOTFOUND},
        {"NOEXEC.EXE", "", -1, ERR_OTHER},
        {t.path + "\\BIN\\QZUB.EXE", t / "bin/qzub.exe", 0, 0},
        {"..\\BIN\\ZUB.EXE", t / "bin/ZUB.EXE", 0, 0},
    };
    for (const Case& c : cases) {
        fs::remove(rec);
        seterr(ERR_NONE);
        EXPECT_EQ(runprog(c.prog, {c.prog}), c.status) << c.prog;
        EXPECT_EQ(lasterr(), c.err) << c.prog;
        std::string ran = readfile(rec);
        if (!ran.empty()) ran.pop_back();
        EXPECT_EQ(ran, c.ran) << c.prog;
    }
    seterr(ERR_NONE);
    runprog("ZUBE.COM", {"ZUBE.COM"});
    EXPECT_EQ(errtext(), "No such file or directory");
    runprog("NOEXEC.EXE", {"NOEXEC.EXE"});
    EXPECT_EQ(errtext(), "Permission denied");

    // An empty PATH element is the current directory too.
    fs::current_path(t.path);
    xresetdrives();  // the process moved behind the layer's back
    setenv("PATH", (":" + t / "bin").c_str(), 1);
    which(t.path, "LOCAL.EXE");
    EXPECT_EQ(runprog("local.exe", {"local.exe"}), 0);
    EXPECT_EQ(readfile(rec), t / "LOCAL.EXE\n");
}

TEST(PlatformRun, StatusesSignalsAndArguments) {
    Restore keep;
    TempDir t;
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {"exit 0", 0},       {"exit 1", 1},           {"exit 255", 255},
        {"kill -9 $$", 137}, {"kill -TERM $$", 143}, {"kill -SEGV $$", 139},
    };
    for (const Case& c : cases) {
        writefile(t / "prog", "#!/bin/sh\n" + c.body + "\n");
        makeexec(t / "prog");
        EXPECT_EQ(runprog(t / "prog", {"prog"}), c.status) << c.body;
        EXPECT_EQ(runshell(c.body), c.status) << c.body;
    }

    // Words pass unchanged; paths the system made arrive as native paths.
    makedirs(t / "Fardel");
    writefile(t / "05140710.pkt", "");
    fs::current_path(t.path);
    xresetdrives();  // the process moved behind the layer's back
    recorder(t / "ARC.SH", t / "args");
    std::vector<std::string> args = {"ARC.SH",        "-jmq", nativepath("FARDEL\\0000FFFE.MO0"),
                                     nativepath("05140710.PKT"), "",     "two words", "*.PKT", "%A"};
    EXPECT_EQ(runprog("arc.sh", args), 0);
    EXPECT_EQ(readfile(t / "args"), "-jmq\nFardel/0000FFFE.MO0\n05140710.pkt\n\ntwo words\n*.PKT\n%A\n");

    // With no arguments at all the program still gets its name.
    EXPECT_EQ(runprog("ARC.SH", {}), 0);
    EXPECT_EQ(readfile(t / "args"), "");

    // An argument the system cannot pass is "not enough memory", as at home.
    EXPECT_EQ(runprog("ARC.SH", {"ARC.SH", std::string(300000, 'x')}), -1);
    EXPECT_EQ(lasterr(), ERR_NOMEM);

    EXPECT_EQ(runshell("echo \"$0\" \"$1\" >" + shquote(t / "sh") + "; exit 4"), 4);
    EXPECT_EQ(readfile(t / "sh"), "sh \n");
}

TEST(PlatformRun, ChildrenInheritTheEnvironmentWithoutTZ) {
    Restore keep;
    TempDir t;
    setenv("TZ", "XYZ+5", 1);
    setenv("FARDEL_TEST_WORD", "seen", 1);
    removetz();
    EXPECT_EQ(xgetenv("TZ"), nullptr);
    EXPECT_STREQ(xgetenv("FARDEL_TEST_WORD"), "seen");
    EXPECT_EQ(runshell("echo \"${TZ-none} $FARDEL_TEST_WORD\" >" + shquote(t / "env")), 0);
    EXPECT_EQ(readfile(t / "env"), "none seen\n");
    unsetenv("FARDEL_TEST_WORD");
}

TEST(PlatformRun, StartedProgramLeavesTheErrorAsItWas) {
    // A program that ran keeps the cause of the last failure for `error`.
    seterr(ERR_NOMEM);
    EXPECT_EQ(runprog("false", {"false"}), 1);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    EXPECT_EQ(runshell("exit 0"), 0);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
}

// ------------------------------------------------------ clock and console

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

// ------------------------------------------------------------ ending a run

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

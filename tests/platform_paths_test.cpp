// System paths to native ones: names found without regard to case,
// relative paths, names that differ only in case.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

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

// What a message shows: the native path, relative where the system's was,
// a drive's under its mapped root; the system's own form where there is no
// native path; and the error number of the failure being told untouched.
TEST(PlatformPaths, ShownAsTheSystemNamesThem) {
    Restore keep;
    TempDir t;
    makedirs(t / "Out");
    makedirs(t / "c/Fido");
    writefile(t / "Out/00fa0007.bsy", "");
    fs::current_path(t.path);
    setenv("FARDEL_DRIVES", ("C=" + t / "c").c_str(), 1);
    xresetdrives();
    struct Case {
        std::string in, want;
    } cases[] = {
        {"OUT\\00FA0007.BSY", "Out/00fa0007.bsy"},
        {"OUT\\00fa0007.flo", "Out/00fa0007.flo"},  // not there: as spelled, under the directory found
        {"NOPE\\X.MSG", "NOPE/X.MSG"},
        {"C:\\FIDO\\NETMAIL", t / "c/Fido/NETMAIL"},
        {"c:fido", t / "c/Fido"},
        {"Q:\\OUT\\0000fffe.67J", "Q:\\OUT\\0000fffe.67J"},  // no map names Q
        {"/srv/fido/out", "/srv/fido/out"},
        {"", ""},
    };
    for (const Case& c : cases) {
        seterr(EXDEV);
        EXPECT_EQ(shownpath(c.in), c.want) << c.in;
        EXPECT_EQ(errtext(), errtext(EXDEV)) << c.in;
    }
    struct InCase {
        std::string dir, name, want;
    } incases[] = {
        {"OUT", "00fa0007.bsy", "Out/00fa0007.bsy"},
        {"OUT\\", "0000fffe.*", "Out/0000fffe.*"},
        {"C:\\FIDO", "x", t / "c/Fido/x"},
        {"Q:\\OUT\\", "x", "Q:\\OUT\\x"},
        {".", ".fardel-marked", ".fardel-marked"},
        {"", "x", "x"},
    };
    for (const InCase& c : incases) EXPECT_EQ(shownin(c.dir, c.name), c.want) << c.dir << " " << c.name;
}

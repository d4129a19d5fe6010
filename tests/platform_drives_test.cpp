// Drive letters, each drive's own directory, and no drives without a map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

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

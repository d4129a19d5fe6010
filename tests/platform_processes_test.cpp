// Running programs: where they are found, statuses, signals and
// arguments, the environment they inherit, the error they leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformProcesses, WhereProgramsAreFound) {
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

// One archiver run per bundle: the search along PATH is made once a run,
// and made again only for a program that has gone since.
TEST(PlatformProcesses, WhereAProgramWasFoundIsRememberedUntilItGoes) {
    Restore keep;
    TempDir t;
    makedirs(t / "work");
    makedirs(t / "bin");
    makedirs(t / "bin2");
    std::string rec = t / "record";
    auto put = [&](const std::string& dir) {
        writefile(dir + "/arc.exe", "#!/bin/sh\necho " + dir + " >" + shquote(rec) + "\n");
        makeexec(dir + "/arc.exe");
    };
    auto ran = [&]() {
        std::string r = readfile(rec);
        fs::remove(rec);
        if (!r.empty()) r.pop_back();
        return r;
    };
    fs::current_path(t / "work");
    xresetdrives();  // the process moved behind the layer's back
    setenv("PATH", (t / "bin" + ":" + t / "bin2").c_str(), 1);
    put(t / "bin2");
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), 0);
    EXPECT_EQ(ran(), t / "bin2");
    put(t / "bin");  // earlier on PATH, but the run has found its program
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), 0);
    EXPECT_EQ(ran(), t / "bin2");
    EXPECT_EQ(whereprog("ARC.EXE"), t / "bin2/arc.exe");
    fs::remove(t / "bin2/arc.exe");
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), 0);
    EXPECT_EQ(ran(), t / "bin");
    fs::remove(t / "bin/arc.exe");
    seterr(ERR_NONE);
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    // Another PATH is another search.
    put(t / "bin2");
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), 0);
    EXPECT_EQ(ran(), t / "bin2");
    put(t / "bin");
    setenv("PATH", (t / "bin").c_str(), 1);
    EXPECT_EQ(runprog("ARC.EXE", {"ARC.EXE"}), 0);
    EXPECT_EQ(ran(), t / "bin");
}

// Programs start the same way through the run's helper process (see
// `xstarter`) as without it.
class Started : public ::testing::TestWithParam<bool> {
   protected:
    void SetUp() override {
        if (GetParam()) xstarter(true);
    }
    void TearDown() override { xstarter(false); }
};

TEST_P(Started, StatusesSignalsAndArguments) {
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

// A program started in a directory runs there, found from where the run
// stands, which the run never leaves.
// How each ended, which the status alone does not tell: exit status 137
// from signal 9, a start that failed from either.
TEST_P(Started, HowTheLastProgramEnded) {
    Restore keep;
    TempDir t;
    struct Case {
        std::string body;
        endhow how;
        int code;
    } cases[] = {
        {"exit 0", endhow::exited, 0},          {"exit 12", endhow::exited, 12},
        {"exit 137", endhow::exited, 137},      {"kill -9 $$", endhow::signalled, 9},
        {"kill -TERM $$", endhow::signalled, 15},
    };
    for (const Case& c : cases) {
        writefile(t / "prog", "#!/bin/sh\n" + c.body + "\n");
        makeexec(t / "prog");
        runprog(t / "prog", {"prog"});
        progend e = lastprogend();
        EXPECT_EQ(e.how, c.how) << c.body;
        EXPECT_EQ(e.code, c.code) << c.body;
        makedirs(t / "in");
        runprogin(t / "in", t / "prog", {"prog"});
        EXPECT_EQ(lastprogend().how, c.how) << c.body;
        EXPECT_EQ(lastprogend().code, c.code) << c.body;
        runshell(c.body);
        EXPECT_EQ(lastprogend().how, c.how) << c.body;
        EXPECT_EQ(lastprogend().code, c.code) << c.body;
    }
    EXPECT_EQ(runprog(t / "nosuch", {"nosuch"}), -1);
    EXPECT_EQ(lastprogend().how, endhow::nostart);
    EXPECT_EQ(errtext(lastprogend().code), errtext(ENOENT));
    writefile(t / "noexec", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(runprog(t / "noexec", {"noexec"}), -1);
    EXPECT_EQ(lastprogend().how, endhow::nostart);
    EXPECT_EQ(errtext(lastprogend().code), errtext(EACCES));
    EXPECT_EQ(signalname(9), "Killed");
    EXPECT_EQ(signalname(15), "Terminated");
    EXPECT_EQ(signalname(1000), "");
}

TEST_P(Started, InADirectoryOfItsOwn) {
    Restore keep;
    TempDir t;
    makedirs(t / "base/.x");
    writefile(t / "base/unarc.sh", "#!/bin/sh\npwd >" + shquote(t / "where") + "\n");
    makeexec(t / "base/unarc.sh");
    fs::current_path(t / "base");
    xresetdrives();  // the process moved behind the layer's back
    setenv("PATH", "/usr/bin:/bin", 1);
    EXPECT_EQ(runprogin(".x", "UNARC.SH", {"UNARC.SH"}), 0);
    EXPECT_EQ(readfile(t / "where"), t / "base/.x\n");
    EXPECT_EQ(xgetcwd(), t / "base");
    // The next program starts where the run is.
    EXPECT_EQ(runshell("pwd >" + shquote(t / "where")), 0);
    EXPECT_EQ(readfile(t / "where"), t / "base\n");
    // A directory that cannot be entered is a start that failed.
    seterr(ERR_NONE);
    EXPECT_EQ(runprogin(".gone", "UNARC.SH", {"UNARC.SH"}), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_EQ(xgetcwd(), t / "base");
}

// A stand-in for the program runs with the process in the directory, which
// comes back afterwards.
TEST(PlatformProcesses, StandInRunsInTheDirectoryAndComesBack) {
    Restore keep;
    TempDir t;
    makedirs(t / "base/.x");
    fs::current_path(t / "base");
    xresetdrives();  // the process moved behind the layer's back
    static std::string seen;
    runhook = [](const std::string&, const std::vector<std::string>&) {
        seen = xgetcwd();
        return 0;
    };
    EXPECT_EQ(runprogin(".x", "UNARC", {"UNARC"}), 0);
    EXPECT_EQ(seen, t / "base/.x");
    EXPECT_EQ(xgetcwd(), t / "base");
    EXPECT_EQ(xabspath("a.pkt"), t / "base/a.pkt");  // where the layer knows it is
    seterr(ERR_NONE);
    EXPECT_EQ(runprogin(".gone", "UNARC", {"UNARC"}), -1);
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    runhook = nullptr;
}

TEST_P(Started, ChildrenInheritTheEnvironmentWithoutTZ) {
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

// A lock handed on goes to every program started while it is, and stays
// held by what that program left running after the run let go of its own
// handle; one no longer handed on goes to no program, and a command line
// never gets it.
TEST_P(Started, HandedOnLockStaysWithWhatTheProgramLeft) {
    Restore keep;
    TempDir t;
    std::string lock = t / "run.lock";
    int h = lockopen(lock);
    ASSERT_GE(h, 0);
    ASSERT_EQ(lockbyte(h), LOCK_OK);
    std::string fds = "for f in /proc/$$/fd/*; do readlink $f; done >" + shquote(t / "fds") + "; true";
    writefile(t / "fds.sh", "#!/bin/sh\n" + fds + "\n");
    makeexec(t / "fds.sh");
    writefile(t / "linger.sh", "#!/bin/sh\n(while [ ! -e " + shquote(t / "go") +
                                   " ]; do sleep 0.05; done) >/dev/null 2>&1 &\n");
    makeexec(t / "linger.sh");

    xhandon(h, true);
    xhandon(h, true);  // once is enough
    EXPECT_EQ(runprog(t / "fds.sh", {"fds.sh"}), 0);
    EXPECT_NE(readfile(t / "fds").find(lock + "\n"), std::string::npos) << readfile(t / "fds");
    EXPECT_EQ(runshell(fds), 0);
    EXPECT_EQ(readfile(t / "fds").find(lock), std::string::npos) << readfile(t / "fds");
    EXPECT_EQ(runprog(t / "linger.sh", {"linger.sh"}), 0);
    // The run's own handle goes without unlocking, as at a kill.
    xhandon(h, false);
    EXPECT_EQ(xclosefd(h), 0);
    int again = lockopen(lock);
    EXPECT_EQ(lockbyte(again), LOCK_HELD);
    writefile(t / "go", "");
    int r = LOCK_HELD;
    for (int i = 0; i < 600 && r == LOCK_HELD; ++i) {
        r = lockbyte(again);
        if (r == LOCK_HELD) runshell("sleep 0.05");
    }
    EXPECT_EQ(r, LOCK_OK);

    EXPECT_EQ(runprog(t / "fds.sh", {"fds.sh"}), 0);
    EXPECT_EQ(readfile(t / "fds").find(lock), std::string::npos) << readfile(t / "fds");
    lockclose(again);
}

INSTANTIATE_TEST_SUITE_P(PlatformProcesses, Started, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "ThroughTheHelper" : "Directly"; });

TEST(PlatformProcesses, StartedProgramLeavesTheErrorAsItWas) {
    // A program that ran keeps the cause of the last failure for `error`.
    seterr(ERR_NOMEM);
    EXPECT_EQ(runprog("false", {"false"}), 1);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
    EXPECT_EQ(runshell("exit 0"), 0);
    EXPECT_EQ(lasterr(), ERR_NOMEM);
}

// The set of process ids is named by the kernel's namespace: the same for
// this process and its children, another one in a new namespace.
TEST(PlatformProcesses, PidSpaceNamesTheNamespace) {
    std::string space = xpidspace();
    ASSERT_NE(space, "");
    EXPECT_EQ("pid:[" + space + "]", std::filesystem::read_symlink("/proc/self/ns/pid").string());
    EXPECT_EQ(runsh("readlink /proc/self/ns/pid").out, "pid:[" + space + "]\n");
    RunResult other = runsh("unshare --pid --fork --mount-proc readlink /proc/self/ns/pid");
    if (other.status == 0) {
        EXPECT_NE(other.out, "pid:[" + space + "]\n");
    }
}

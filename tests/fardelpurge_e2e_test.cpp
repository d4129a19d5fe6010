// fardel-purge end to end: which messages of an area go and which stay,
// what it says of each, the lock it waits for, and the mistakes after which
// it removes nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "names/names.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const NOW = "2027-01-04 12:00:00";

constexpr int PRIVATE = 0x0001, SENT = 0x0008, FILEATT = 0x0010, KILL = 0x0080, LOCAL = 0x0100;

struct Base {
    TempDir dir;
    explicit Base(const std::string& cfg = "NODE 250/5\nMAIL netmail\n") {
        makedirs(dir / "netmail");
        makedirs(dir / "FARDEL");
        writefile(dir / "FARDEL.CFG", cfg);
    }
    void put(int n, const Msg& m, const std::string& when) {
        std::string path = dir / ("netmail/" + std::to_string(n) + ".MSG");
        writefile(path, msgfile(m));
        settime(path, when);
    }
    RunResult purge(const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
        return runbuilt(FARDEL_PURGE_BIN, args, RunOpts{dir.path, env, NOW, "", ""});
    }
    // The messages of the area and its hidden files (its lock file aside).
    std::string area() {
        std::string names;
        for (const std::string& n : listdir(dir / "netmail"))
            if (n != "LASTREAD") names += n + " ";
        return names;
    }
};

Msg sentmail(int attr = PRIVATE | LOCAL | SENT) { return mail(250, 7, attr); }

Msg attach(const std::string& subject, int attr) {
    Msg m = attachmail(subject, 250, 7, 250, 5, "04 Jan 27  11:00:00");
    m.attr = attr;
    return m;
}

// One area holding every kind of message, run with -n and then without:
// what goes is said line by line, in the order of the file names, and
// only that goes.
TEST(FardelPurge, RemovesOldSentMailAndSentAttachesOfBundlesGone) {
    struct Row {
        int n;
        Msg m;
        const char* when;  // the file's time
        const char* why;   // the reason given when it goes; "" when it stays
    };
    const int ATT = FILEATT | KILL | LOCAL;  // as fardel to writes them
    const std::vector<Row> rows = {
        {1, sentmail(), "2026-12-15 12:00:00", "Sent, last written 20 days ago"},
        {2, sentmail(), "2027-01-01 12:00:00", ""},                    // Sent three days ago
        {3, mail(250, 7), "2026-06-01 12:00:00", ""},                  // never sent, however old
        {4, sentmail(), "2026-12-21 12:00:00", ""},                    // 14 days to the second
        {5, sentmail(), "2026-12-21 11:59:59", "Sent, last written 14 days ago"},
        {6, sentmail(KILL | LOCAL | SENT), "2026-12-01 12:00:00", "Sent, last written 34 days ago"},
        {7, attach("FARDEL\\0000FFFE.MO0", ATT | SENT), "2027-01-04 11:00:00",
         "Sent, its bundle FARDEL/0000FFFE.MO0 is gone"},
        {8, attach("FARDEL\\0000FFFE.TU0", ATT | SENT), "2026-06-01 12:00:00", ""},  // its bundle waits
        {9, attach("FARDEL\\0000FFFE.WE0", ATT), "2026-06-01 12:00:00", ""},         // not sent: waits
        {10, attach("!FARDEL\\0000FFFE.TH0", ATT | SENT), "2027-01-04 11:00:00",
         "Sent, its bundle FARDEL/0000FFFE.TH0 is empty"},
        // A file of the sysop's own, sent long ago: an old Sent message.
        {11, attach("files\\nodelist.zip", FILEATT | LOCAL | SENT), "2026-12-01 12:00:00",
         "Sent, last written 34 days ago"},
        // Those that a run of fardel to has business with.
        {12, sentmail(), "2026-12-01 12:00:00", ""},  // a record lists it
        {13, sentmail(), "2026-12-01 12:00:00", ""},  // claimed
        {14, sentmail(), "2026-12-01 12:00:00", ""},  // its mark waits for a flush
        {15, sentmail(), "2026-12-01 12:00:00", ""},  // listed by a record of an earlier version
        // Mail that came in to us (or to an alias, -1/0) with the Sent bit of its packet.
        {16, mail(250, 5, PRIVATE | SENT, 250, 7), "2026-12-01 12:00:00", ""},
        {17, mail(-1, 0, PRIVATE | SENT, 250, 7), "2026-12-01 12:00:00", ""},
    };
    Base b;
    for (const Row& r : rows) b.put(r.n, r.m, r.when);
    // Cut short: no message to read, so none to judge.
    writefile(b.dir / "netmail/18.MSG", msgfile(sentmail()).substr(0, 100));
    settime(b.dir / "netmail/18.MSG", "2026-12-01 12:00:00");
    writefile(b.dir / "FARDEL/0000FFFE.TU0", "PK");
    writefile(b.dir / "FARDEL/0000FFFE.TH0", "");
    writefile(b.dir / fardel::packedname(250, 7, "5f3a1b2c.PKT"),
              "fardel packed 2\n5f3a1b2c.PKT\n250 7\n12 0123456789abcdef S\n.\n");
    writefile(b.dir / ".fardel-packed", "fardel packed\n5f3a1b2d.PKT\n250 7\n15 0123456789abcdef D\n");
    writefile(b.dir / ("netmail/" + fardel::claimname(13)), msgfile(sentmail()));
    writefile(b.dir / ("netmail/" + fardel::markname(fardel::STOREDMARK, 14, "1798977600p42")), "");
    const std::string before = b.area();

    std::string would, said;
    int gone = 0;
    for (const Row& r : rows) {
        if (*r.why) {
            would += "Would remove message #" + std::to_string(r.n) + ": " + r.why + "\n";
            said += "Removed message #" + std::to_string(r.n) + ": " + r.why + "\n";
            ++gone;
        }
    }
    const std::string kept = std::to_string(18 - gone) + " kept\n";
    would += std::to_string(gone) + " messages would be removed from netmail, " + kept;
    said += std::to_string(gone) + " messages removed from netmail, " + kept;

    RunResult dry = b.purge({"-n"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(dry.out, would);
    EXPECT_EQ(dry.err, "  \b\b");
    EXPECT_EQ(b.area(), before);

    RunResult run = b.purge({});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, said);
    EXPECT_EQ(run.err, "  \b\b");
    for (const Row& r : rows) {
        std::string path = b.dir / ("netmail/" + std::to_string(r.n) + ".MSG");
        EXPECT_EQ(fileexists(path), !*r.why) << r.n;
        if (!*r.why) {
            Msg m = r.m;
            EXPECT_EQ(readfile(path), msgfile(m)) << r.n;
        }
    }
    EXPECT_TRUE(fileexists(b.dir / "netmail/18.MSG"));
    // The bundles and the records of fardel to are not touched.
    EXPECT_EQ(readfile(b.dir / "FARDEL/0000FFFE.TU0"), "PK");
    EXPECT_TRUE(fileexists(b.dir / "FARDEL/0000FFFE.TH0"));
    EXPECT_TRUE(fileexists(b.dir / fardel::packedname(250, 7, "5f3a1b2c.PKT")));

    // Again: nothing more goes.
    RunResult again = b.purge({});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "0 messages removed from netmail, " + kept);
}

// -d sets the days; one message is one message; TOVRIK names the base.
TEST(FardelPurge, DaysAndBaseDirectory) {
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"-d", "30"}, "Removed message #1: Sent, last written 34 days ago\n1 message removed from netmail, 2 kept\n"},
        {{"-d1"}, "Removed message #1: Sent, last written 34 days ago\nRemoved message #2: Sent, last written 1 day "
                  "ago\n2 messages removed from netmail, 1 kept\n"},
        {{"-nd", "36500"}, "0 messages would be removed from netmail, 3 kept\n"},
        {{"-d", "0007", "--"}, "Removed message #1: Sent, last written 34 days ago\n1 message removed from netmail, "
                               "2 kept\n"},
    };
    for (const Row& row : rows) {
        Base b;
        b.put(1, sentmail(), "2026-12-01 12:00:00");
        b.put(2, sentmail(), "2027-01-03 11:00:00");
        b.put(3, sentmail(), "2027-01-04 11:00:00");
        TempDir elsewhere;
        RunResult r = runbuilt(FARDEL_PURGE_BIN, row.args,
                               RunOpts{elsewhere.path, {{"TOVRIK", b.dir.path}}, NOW, "", ""});
        EXPECT_EQ(r.status, 0) << row.args[0] << r.err;
        EXPECT_EQ(r.out, row.out) << row.args[0];
    }
}

// A wrong command line, a setup without a netmail area: nothing is removed.
TEST(FardelPurge, RefusesBadCommandLinesAndSetups) {
    const std::string usage = "usage: fardel-purge [-d DAYS] [-n]\n";
    struct Row {
        std::vector<std::string> args;
        std::string cfg;  // FARDEL.CFG; "-" for none
        int status;
        std::string err;
    } rows[] = {
        {{"-d", "0"}, "", 2, "fardel-purge: DAYS must be at least 1: -d 0 would remove a message sent a moment ago\n" + usage},
        {{"-d", "00"}, "", 2, "fardel-purge: DAYS must be at least 1: -d 0 would remove a message sent a moment ago\n" + usage},
        {{"-d", "x"}, "", 2, "fardel-purge: DAYS \"x\" is not a whole number of days\n" + usage},
        {{"-d", "-3"}, "", 2, "fardel-purge: DAYS \"-3\" is not a whole number of days\n" + usage},
        {{"-d", "1.5"}, "", 2, "fardel-purge: DAYS \"1.5\" is not a whole number of days\n" + usage},
        {{"-d", ""}, "", 2, "fardel-purge: DAYS \"\" is not a whole number of days\n" + usage},
        {{"-d", "36501"}, "", 2, "fardel-purge: DAYS 36501 is more than 36500\n" + usage},
        {{"-d", "99999999999999999999"}, "", 2, "fardel-purge: DAYS 99999999999999999999 is more than 36500\n" + usage},
        {{"-d"}, "", 2, "fardel-purge: option -d needs a value\n" + usage},
        {{"-x"}, "", 2, "fardel-purge: unknown option -x\n" + usage},
        {{"-n", "all"}, "", 2, "fardel-purge: unexpected argument all\n" + usage},
        {{}, "-", 1, ""},
        {{}, "NODE 250/5\n", 1, "fardel-purge: the configuration names no netmail area (a MAIL line); nothing removed\n"},
        {{}, "NODE 250/5\nMAIL nowhere\n", 1, "fardel-purge: cannot read the netmail area nowhere: No such file or "
                                            "directory; nothing removed\n"},
    };
    for (const Row& row : rows) {
        Base b;
        if (row.cfg == "-")
            std::remove((b.dir / "FARDEL.CFG").c_str());
        else if (!row.cfg.empty())
            writefile(b.dir / "FARDEL.CFG", row.cfg);
        b.put(1, sentmail(), "2026-12-01 12:00:00");
        std::string name = row.args.empty() ? row.cfg : row.args[0] + (row.args.size() > 1 ? row.args[1] : "");
        RunResult r = b.purge(row.args);
        EXPECT_EQ(r.status, row.status) << name;
        EXPECT_EQ(r.out, "") << name;
        if (row.cfg == "-")
            EXPECT_EQ(r.err, "fardel-purge: no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in " + b.dir.path +
                                 " (set TOVRIK to the base directory)\n");
        else
            EXPECT_EQ(r.err, row.err) << name;
        EXPECT_TRUE(fileexists(b.dir / "netmail/1.MSG")) << name;
    }
}

TEST(FardelPurge, HelpAndVersionAnswerAnywhere) {
    TempDir empty;
    RunResult h = runbuilt(FARDEL_PURGE_BIN, {"-d", "0", "--help"}, RunOpts{empty.path, {}, "", "", ""});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, "usage: fardel-purge [-d DAYS] [-n]\n");
    RunResult v = runbuilt(FARDEL_PURGE_BIN, {"--version"}, RunOpts{empty.path, {}, "", "", ""});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "fardel-purge 1.0\n");
}

// While another program holds the lock of the area, the run waits for it,
// turning the spinner, and removes once it has it.
TEST(FardelPurge, WaitsForTheLockOfTheArea) {
    Base b;
    b.put(1, sentmail(), "2026-12-01 12:00:00");
    std::string said = b.dir / "holder.out";
    runsh(shquote(selfexe()) + " --hold-lock " + shquote(b.dir / "netmail/LASTREAD") + " 2 >" + shquote(said) +
          " 2>&1 &");
    for (int i = 0; i < 300 && readfile(said).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(readfile(said), "locked\n");
    RunResult r = b.purge({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("\xB0\xB0\b\b"), std::string::npos) << "no spinner shown";
    EXPECT_EQ(r.out, "Removed message #1: Sent, last written 34 days ago\n1 message removed from netmail, 0 kept\n");
    EXPECT_FALSE(fileexists(b.dir / "netmail/1.MSG"));
}

// A lock that cannot be had at all: nothing is removed (-n still says
// what would be). A message that cannot be removed is a failure, and the
// others still go.
TEST(FardelPurge, NoLockRemovesNothingAndAFailedRemovalFails) {
    const std::string msgs = "Removed message #1: Sent, last written 34 days ago\n";
    {
        Base b;
        b.put(1, sentmail(), "2026-12-01 12:00:00");
        std::vector<std::pair<std::string, std::string>> nolock = {{"LD_PRELOAD", FARDEL_FAULTS},
                                                                   {"FARDEL_FAIL_LOCK", "LASTREAD"}};
        RunResult r = b.purge({}, nolock);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "fardel-purge: cannot lock netmail/LASTREAD, the lock of the netmail area; nothing removed\n");
        EXPECT_TRUE(fileexists(b.dir / "netmail/1.MSG"));
        RunResult dry = b.purge({"-n"}, nolock);
        EXPECT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(dry.out, "Would remove message #1: Sent, last written 34 days ago\n"
                           "1 message would be removed from netmail, 0 kept\n");
    }
    {
        Base b;
        b.put(1, sentmail(), "2026-12-01 12:00:00");
        b.put(2, sentmail(), "2026-12-01 12:00:00");
        RunResult r = b.purge({}, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "2.MSG"}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, msgs + "1 message removed from netmail, 0 kept, 1 could not be removed\n");
        EXPECT_EQ(r.err, "  \b\bfardel-purge: cannot remove netmail/2.MSG: Operation not permitted\n");
        EXPECT_FALSE(fileexists(b.dir / "netmail/1.MSG"));
        EXPECT_TRUE(fileexists(b.dir / "netmail/2.MSG"));
    }
}

}  // namespace

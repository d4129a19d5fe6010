// The run log (LOG in FARDEL.CFG): what reaches it, in which order and with
// which marks, and that the console and the mail are as they were without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const WHEN = "2026-12-23 21:35:23";
const std::string CFG =
    "NODE      250/5\r\n"
    "MAIL      netmail\r\n"
    "FILES     inbound\r\n"
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

struct entry {
    char mark;
    std::string stamp;  // "23 Dec 21:35:23"
    long pid;
    std::string text;
};

// Every line of the log, each checked for the binkd-style head.
std::vector<entry> parselog(const std::string& bytes) {
    static const std::regex head(R"(^([+!-]) (\d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d) \[(\d+)\] (.*)$)");
    std::vector<entry> out;
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << "log ends inside a line";
    std::istringstream in(bytes);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, head)) {
            ADD_FAILURE() << "not a whole log line: [" << l << "]";
            continue;
        }
        out.push_back(entry{m[1].str()[0], m[2].str(), std::atol(m[3].str().c_str()), m[4].str()});
    }
    return out;
}

// The log as marks and texts, one per line: what the tests compare.
std::string marked(const std::vector<entry>& log) {
    std::string s;
    for (const entry& e : log) s += std::string(1, e.mark) + " " + e.text + "\n";
    return s;
}

// A base directory with three messages waiting, and an identical twin that
// shows what the same run does without a log.
struct Base {
    TempDir dir;
    explicit Base(const std::string& log) {
        writefile(dir / "FARDEL.CFG", CFG + log);
        makedirs(dir / "netmail");
        makedirs(dir / "inbound");
        writefile(dir / "netmail/1.MSG", msgfile(mail(250, 7)));
        writefile(dir / "netmail/2.msg", msgfile(mail(250, 7)));
        writefile(dir / "netmail/3.MSG", msgfile(mail(251, 1)));
    }
    RunResult run(const std::vector<std::string>& args, const std::string& prefix = "",
                  const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        return runfardel(args, RunOpts{dir.path, env, WHEN, "", prefix});
    }
    std::string log(const std::string& name = "fardel.log") const { return readfile(dir / name); }
};

// What is left in the netmail area and FARDEL: names and sizes; for a
// bundle, what it holds (its compressed size follows the packet's clock).
std::string leftover(const Base& b) {
    std::string s;
    for (const char* d : {"netmail", "FARDEL"}) {
        if (!fileexists(b.dir / d)) continue;
        for (const std::string& f : listdir(b.dir / d)) {
            std::string path = b.dir / (std::string(d) + "/" + f);
            s += std::string(d) + "/" + f + " " +
                 (std::string(d) == "FARDEL" ? runsh("unzip -l " + shquote(path) + " | tail -n 1").out
                                             : std::to_string(readfile(path).size()) + "\n");
        }
    }
    return s;
}

const std::string LOGBANNER =
    "- Fardel netmail bundler, version 1.0\n"
    "- Packs netmail into mail bundles and unpacks the bundles that arrive.\n"
    "- For FidoNet-technology systems on Linux.\n";

}  // namespace

// A `to` run: the start line with the password hidden, the kept lines from
// before the configuration was read, every report and progress line in
// order, none of the carriage-return progress, the end line; the console
// is the twin's byte for byte.
TEST(RunLogE2e, ToRunLogsItsLinesInOrder) {
    Base b("LOG fardel.log ; the run log\r\n");
    Base twin("");
    RunResult r = b.run({"to", "all", "/gSecret"});
    RunResult t = twin.run({"to", "all", "/gSecret"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, t.out);
    EXPECT_EQ(r.err, t.err);
    EXPECT_NE(r.err.find("Packing message #1\r"), std::string::npos);
    EXPECT_EQ(leftover(b), leftover(twin));

    std::vector<entry> log = parselog(b.log());
    EXPECT_EQ(marked(log), "+ BEGIN, fardel to all /g****\n" + LOGBANNER +
                               "+ Using FARDEL.CFG\n"
                               "+ Working as node 250/5\n"
                               "- Scanning the message base.\n"
                               "+ 3 messages, highest is number 3\n"
                               "+ Looking for mail to ALL\n"
                               "+ Packing mail to node 250/7\n"
                               "+ 2 messages packed for node 250/7\n"
                               "+ Packing mail to node 251/1\n"
                               "+ One message packed for node 251/1\n"
                               "+ 3 messages packed in 2 archives.\n"
                               "+ END, exit status 2 (2 packets)\n");
    ASSERT_FALSE(log.empty());
    for (const entry& e : log) {
        EXPECT_EQ(e.stamp.substr(0, 13), "23 Dec 21:35:") << e.text;
        EXPECT_EQ(e.pid, log[0].pid) << e.text;
    }
    EXPECT_EQ(b.log().find("ECRET"), std::string::npos);
    EXPECT_EQ(b.log().find("ecret"), std::string::npos);

    // The next run appends.
    RunResult w = b.run({"to", "who"});
    EXPECT_EQ(w.status, 2);
    std::vector<entry> more = parselog(b.log());
    ASSERT_GT(more.size(), log.size());
    EXPECT_EQ(more[log.size()].text, "BEGIN, fardel to who");
    EXPECT_EQ(more.back().text, "END, exit status 2 (2 bundles listed)");
}

// Whatever a `from` run prints reaches the log: the lines of standard
// output marked "+", those of standard error "-", each stream in its order,
// as the console shows them (backspaces applied, progress overwritten).
TEST(RunLogE2e, FromRunLogsBothStreams) {
    Base a("");
    ASSERT_EQ(a.run({"to", "250/7"}).status, 1);
    ASSERT_EQ(listdir(a.dir / "FARDEL").size(), 1u);
    Base b("LOG fardel.log\r\n");
    std::string cfg = readfile(b.dir / "FARDEL.CFG");
    cfg.replace(cfg.find("250/5"), 5, "250/7");
    writefile(b.dir / "FARDEL.CFG", cfg);
    for (const std::string& f : listdir(a.dir / "FARDEL"))
        writefile(b.dir / ("inbound/" + f), readfile(a.dir / ("FARDEL/" + f)));

    RunResult r = b.run({"from", "all", "/gpassword"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::vector<entry> log = parselog(b.log());
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front().text, "BEGIN, fardel from all /g****");
    EXPECT_EQ(log.back().text, "END, exit status 1 (1 bundle)");
    auto lines = [](const std::string& s) {
        std::string kept;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);) {
            if (l.find('\r') != std::string::npos) l = l.substr(l.rfind('\r') + 1);
            std::string shown;
            for (char c : l) {
                if (c != '\b')
                    shown += c;
                else if (!shown.empty())
                    shown.pop_back();
            }
            if (shown.find_first_not_of(' ') != std::string::npos) kept += shown + "\n";
        }
        return kept;
    };
    std::string plus, minus;
    for (size_t i = 1; i + 1 < log.size(); i++) {
        ASSERT_NE(log[i].mark, '!') << log[i].text;
        (log[i].mark == '+' ? plus : minus) += log[i].text + "\n";
    }
    EXPECT_EQ(plus, lines(r.out));
    EXPECT_EQ(minus, lines(r.err));
    EXPECT_NE(plus.find("Unpacking mail archive"), std::string::npos) << plus;
    EXPECT_EQ(b.log().find("ASSWORD"), std::string::npos);
    EXPECT_EQ(b.log().find("assword"), std::string::npos);
}

// The runs that end early: the fatal-error exit, a bad FARDEL.CFG line
// after the LOG line, the usage text. Each log ends with what the run
// said last and its status; the error lines are marked "!".
TEST(RunLogE2e, RunsThatEndEarlyEndTheirLog) {
    {
        const std::string bad = "ARCHIVE NONE nosuchzipper %A %P\r\nDEFAULT NONE ZIP BASE36\r\n";
        Base b("LOG fardel.log\r\n" + bad), twin(bad);
        RunResult r = b.run({"to", "250/7"});
        RunResult t = twin.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, t.out);
        EXPECT_EQ(r.err, t.err);
        EXPECT_NE(r.err.find("Could not find nosuchzipper\n: No such file or directory\n"), std::string::npos)
            << r.err;
        std::string m = marked(parselog(b.log()));
        const std::string end =
            "+ Looking for mail to node 250/7\n"
            "+ Packing mail to node 250/7\n"
            "! Could not find nosuchzipper\n"
            "! : No such file or directory\n"
            "+ END, exit status 1 (error)\n";
        ASSERT_GE(m.size(), end.size()) << m;
        EXPECT_EQ(m.substr(m.size() - end.size()), end) << m;
    }
    {
        Base b("LOG fardel.log\r\nDEFAULT ZIP NOSUCH BASE36\r\n");
        RunResult r = b.run({"to", "all"});
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, "No matching unarchiver for DEFAULT in FARDEL.CFG");
        EXPECT_EQ(marked(parselog(b.log())), "+ BEGIN, fardel to all\n" + LOGBANNER +
                                                 "! No matching unarchiver for DEFAULT in FARDEL.CFG\n"
                                                 "+ END, exit status 9 (error)\n");
    }
    {
        Base b("LOG fardel.log\r\n"), twin("");
        RunResult r = b.run({"to"});
        RunResult t = twin.run({"to"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, t.out);
        EXPECT_EQ(r.err, t.err);
        std::string m = marked(parselog(b.log()));
        EXPECT_EQ(m.substr(0, m.find("+ usage")), "+ BEGIN, fardel to\n" + LOGBANNER + "+ Using FARDEL.CFG\n");
        EXPECT_NE(m.find("+ usage: fardel from <list>"), std::string::npos) << m;
        EXPECT_NE(m.find("+ where: <list>    is a list"), std::string::npos) << m;
        const std::string end = "+ END, exit status 2 (usage)\n";
        EXPECT_EQ(m.substr(m.size() - end.size()), end) << m;
    }
    {
        // A bad line before LOG: the log was never named, so nothing is made.
        Base b("DEFAULT ZIP NOSUCH BASE36\r\nLOG fardel.log\r\n");
        EXPECT_EQ(b.run({"to", "all"}).status, 9);
        EXPECT_FALSE(fileexists(b.dir / "fardel.log"));
    }
}

// The password of /g never reaches the log, however the switch is written;
// words after /o are its command and are shown as typed.
TEST(RunLogE2e, StartLineHidesThePassword) {
    struct row {
        std::vector<std::string> words;
        std::string line;
    };
    const row rows[] = {
        {{"/usr/bin/fardel", "to", "all", "/gSecret"}, "fardel to all /g****"},
        {{"fardel", "/c/gSecret", "to", "all"}, "fardel /c/g**** to all"},
        {{"fardel", "-CGsecret", "to", "all"}, "fardel -CG**** to all"},
        {{"fardel", "/dxgSecret", "to", "all"}, "fardel /dxg**** to all"},
        {{"fardel", "to", "/x-gSecret", "all"}, "fardel to /x-g**** all"},  // the usage text shows, the log still hides it
        {{"fardel", "/d100g", "to", "all"}, "fardel /d100g to all"},  // the size takes the rest
        {{"fardel", "/0fs", "to", "all", "/g"}, "fardel /0fs to all /g"},
        {{"fardel", "from", "all", "/o10", "toss", "/gnot-a-switch"}, "fardel from all /o10 toss /gnot-a-switch"},
        {{"fardel", "from", "all", "/o10", "echo a  b"}, "fardel from all /o10 \"echo a  b\""},
        {{"fardel", "", "to", "all"}, "fardel \"\" to all"},
        {{"fardel", "g/1", "to", "all"}, "fardel g/1 to all"},
    };
    for (const row& r : rows) EXPECT_EQ(fardel::runline(r.words), r.line) << r.line;

    Base b("LOG fardel.log\r\n");
    b.run({"/c-gTopSecret", "to", "all"});
    EXPECT_EQ(b.log().find("OPSECRET"), std::string::npos);
    EXPECT_EQ(b.log().find("opSecret"), std::string::npos);
    EXPECT_EQ(parselog(b.log()).front().text, "BEGIN, fardel /c-g**** to all");
}

// A log that cannot be opened or written is said once on the console; the
// run does what it did without a log.
TEST(RunLogE2e, UnwritableLogLeavesTheResult) {
    struct row {
        std::string log, notice;
    };
    const row rows[] = {
        {"LOG logdir\r\n", "Cannot open log file logdir: Is a directory\n"},
        {"LOG Q:\\FARDEL.LOG\r\n", "Cannot open log file Q:\\FARDEL.LOG: No such file or directory\n"},
        {"LOG /dev/full\r\n", "Cannot write log file /dev/full: No space left on device\n"},
        {"LOG nodir/sub/fardel.log\r\n", "Cannot open log file nodir/sub/fardel.log: No such file or directory\n"},
        {"LOG fifo\r\n", "Cannot open log file fifo: No such device or address\n"},  // nobody reads it
    };
    Base twin("");
    RunResult t = twin.run({"to", "all"});
    for (const row& w : rows) {
        Base b(w.log);
        makedirs(b.dir / "logdir");
        runsh("mkfifo " + shquote(b.dir / "fifo"));
        RunResult r = b.run({"to", "all"});
        EXPECT_EQ(r.status, t.status) << w.log;
        EXPECT_EQ(r.err, t.err) << w.log;
        // The notice comes where the log failed: at its first line.
        size_t at = t.out.find("Working as node");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(r.out, t.out.substr(0, at) + w.notice + t.out.substr(at)) << w.log;
        EXPECT_EQ(leftover(b), leftover(twin)) << w.log;
    }
}

// A relative path is taken from the base directory, wherever the run starts;
// drive letters and backslashes work as in every other path.
TEST(RunLogE2e, PathFromTheBaseDirectoryOrADrive) {
    TempDir elsewhere, drive;
    makedirs(drive / "Logs");
    Base b("LOG C:\\LOGS\\Fardel.Log\r\n");
    RunResult r = runfardel({"to", "who"}, RunOpts{elsewhere.path,
                                                   {{"TOVRIK", b.dir.path}, {"FARDEL_DRIVES", "C=" + drive.path}},
                                                   WHEN, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listdir(drive / "Logs"), std::vector<std::string>{"Fardel.Log"});
    EXPECT_EQ(parselog(readfile(drive / "Logs/Fardel.Log")).back().text, "END, exit status 0 (no bundles listed)");

    Base c("LOG logs\\run.log\r\n");
    makedirs(c.dir / "LOGS");
    r = runfardel({"to", "who"}, RunOpts{elsewhere.path, {{"TOVRIK", c.dir.path}}, WHEN, "", ""});
    EXPECT_EQ(listdir(c.dir / "LOGS"), std::vector<std::string>{"run.log"});
    // The usage text goes back to the start directory before it is shown;
    // the log stays where the configuration put it.
    r = runfardel({"to"}, RunOpts{elsewhere.path, {{"TOVRIK", c.dir.path}}, WHEN, "", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(parselog(readfile(c.dir / "LOGS/run.log")).back().text, "END, exit status 2 (usage)");
    EXPECT_TRUE(listdir(elsewhere.path).empty());
}

// The lock spinner and its backspaces stay on the console.
TEST(RunLogE2e, SpinnerStaysOutOfTheLog) {
    Base b("LOG fardel.log\r\n");
    std::string said = b.dir / "holder.out";
    runsh(shquote(selfexe()) + " --hold-lock " + shquote(b.dir / "netmail/LASTREAD") + " 2 >" + shquote(said) +
          " 2>&1 &");
    for (int i = 0; i < 300 && readfile(said).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(readfile(said), "locked\n");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\xB0\xB0\b\b"), std::string::npos) << "no spinner shown";
    std::string m = marked(parselog(b.log()));
    EXPECT_NE(m.find("+ Packing mail to node 250/7\n+ 2 messages packed for node 250/7\n"), std::string::npos)
        << m;
    for (char c : m) {
        EXPECT_NE(c, '\b');
        EXPECT_GE(static_cast<signed char>(c), 0) << m;
    }
}

// Runs at once leave only whole lines, each run's lines complete and in
// their order.
TEST(RunLogE2e, RunsAtOnceInterleaveWholeLines) {
    Base b("LOG fardel.log\r\n");
    makedirs(b.dir / "FARDEL");
    for (int i = 0; i < 300; i++) {
        // Bundles for 300 nets above ours: none names a negative node.
        char name[16];
        std::snprintf(name, sizeof name, "%04X0000.MO0", (0x10000 - i) & 0xFFFF);
        writefile(b.dir / (std::string("FARDEL/") + name), std::string(100, 'z'));
    }
    const int runs = 6;
    std::string cmd = "cd " + shquote(b.dir.path) + " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; " +
                      "export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; ";
    for (int i = 0; i < runs; i++) cmd += shquote(FARDEL_BIN) + " to who >out" + std::to_string(i) + " 2>&1 & ";
    cmd += "wait";
    runsh(cmd);

    std::vector<entry> log = parselog(b.log());
    std::map<long, std::vector<std::string>> byrun;
    for (const entry& e : log) byrun[e.pid].push_back(e.text);
    ASSERT_EQ(byrun.size(), static_cast<size_t>(runs));
    const std::vector<std::string>& first = byrun.begin()->second;
    ASSERT_GT(first.size(), 300u);
    EXPECT_EQ(first.front(), "BEGIN, fardel to who");
    EXPECT_EQ(first.back(), "END, exit status 44 (300 bundles listed)");  // the low 8 bits of 300
    for (const auto& kv : byrun) EXPECT_EQ(kv.second, first) << "run " << kv.first;
}

// A message that cannot be written whole (a file-size limit, the signal
// ignored) and a message number past 32767: the run reports it and goes
// on, and the log marks the report "!" while the console is as without it.
TEST(RunLogE2e, FailureThatTheRunGoesOnAfterIsAnErrorLine) {
    PMsg small, big;
    big.text = std::string(3000, 'b');
    struct Row {
        const char* what;
        std::string prefix;
        std::string oldmsg;  // a message already in the area
        std::string report;
        std::string logged;  // the log's line: the report and the system's reason
    } rows[] = {
        {"write fail", "trap '' XFSZ; ulimit -f 3", "", "Write fail (disk full?)",
         "Write fail (disk full?): File too large"},
        {"no number", "", "32767.MSG", "No message number is left after 32767!  Renumber your messages!",
         "No message number is left after 32767!  Renumber your messages!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b(CFG7 + "LOG fardel.log\r\n"), twin;
        for (const Node7* n : {&b, &twin}) {
            writefile(n->dir / "00000001.PKT", packet({small, big}));
            if (!row.oldmsg.empty()) writefile(n->dir / ("netmail/" + row.oldmsg), "old");
        }
        RunResult r = b.run({"from", "250/5"}, row.prefix);
        RunResult t = twin.run({"from", "250/5"}, row.prefix);
        EXPECT_EQ(r.out, t.out);
        EXPECT_EQ(r.err, t.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find(row.report + "\n"), std::string::npos) << r.out;
        std::string m = marked(parselog(readfile(b.dir / "fardel.log")));
        EXPECT_NE(m.find("! " + row.logged + "\n"), std::string::npos) << m;
        EXPECT_NE(m.find("+ END, exit status 0 (no bundles, 1 failure)\n"), std::string::npos) << m;
        // The summary follows the error line, which tells that mail waits.
        EXPECT_NE(m.find("! " + row.logged + "\n"), std::string::npos) << m;
        EXPECT_GT(m.find("No messages unpacked."), m.find("! " + row.logged + "\n")) << m;
        EXPECT_TRUE(fileexists(b.dir / "00000001.PKT"));
    }
}

// A message the run cannot mark Sent is left for the next run and the run
// goes on: the log marks the line "!" and gives the system's reason, which
// the console does not; the END line tells the packet made from the
// failure. The refusal comes from a preloaded stand-in for the system
// calls, since root is refused nothing.
TEST(RunLogE2e, EndLineTellsACountingRunWithFailuresFromAFailedOne) {
    const std::vector<std::pair<std::string, std::string>> refuse = {{"LD_PRELOAD", FARDEL_FAULTS},
                                                                     {"FARDEL_FAIL_WRITE", "1.MSG"}};
    Base b("LOG fardel.log\r\n"), twin("");
    RunResult r = b.run({"to", "250/7"}, "", refuse);
    RunResult t = twin.run({"to", "250/7"}, "", refuse);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, t.out);
    EXPECT_EQ(r.err, t.err);
    EXPECT_NE(r.out.find("Message #1 cannot be marked Sent; not packed\n"), std::string::npos) << r.out;
    std::string m = marked(parselog(b.log()));
    EXPECT_NE(m.find("! Message #1 cannot be marked Sent; not packed: Permission denied\n"), std::string::npos) << m;
    EXPECT_NE(m.find("+ One message packed for node 250/7\n"), std::string::npos) << m;
    const std::string end = "+ END, exit status 1 (1 packet, 1 failure)\n";
    ASSERT_GE(m.size(), end.size()) << m;
    EXPECT_EQ(m.substr(m.size() - end.size()), end) << m;

    // The same status from a run that failed: the END line says so.
    Base f("LOG fardel.log\r\nARCHIVE NONE nosuchzipper %A %P\r\nDEFAULT NONE ZIP BASE36\r\n");
    EXPECT_EQ(f.run({"to", "250/7"}).status, 1);
    EXPECT_EQ(parselog(f.log()).back().text, "END, exit status 1 (error)");
    // And one that found nothing to do.
    Base n("LOG fardel.log\r\n");
    EXPECT_EQ(n.run({"to", "9/9"}).status, 0);
    EXPECT_EQ(parselog(n.log()).back().text, "END, exit status 0 (no packets)");
}

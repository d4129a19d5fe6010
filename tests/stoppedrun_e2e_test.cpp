// Runs stopped while their archiver or unarchiver works: killed outright
// (SIGKILL) or told to stop (SIGTERM, SIGINT, SIGHUP). Nothing the run
// started outlives it, a stop ends the run as a failure that says so, a
// process that escaped the run's reach still keeps the next run waiting,
// and the next run completes what the stopped one left, once.
//
// The archiver here is a stand-in script that notes its process id, waits
// until the test lets it go on (a file appears) and then runs the real zip
// or unzip; a run is started in the background, its own process id noted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The script that stands in for an archiver: the first one started waits
// until GO is there, later ones do not; then each runs `real`. With
// `escape`, the first one's work is done by a process that leaves the run's
// process group and session (as a daemon would), and the script waits for
// it.
std::string heldarc(const std::string& dir, const std::string& real, bool escape) {
    std::string wait = "while [ ! -e " + shquote(dir + "/GO") + " ]; do sleep 0.05; done; ";
    std::string body = "echo $$ >>" + shquote(dir + "/ARCPIDS") + "\n";
    body += "if [ -e " + shquote(dir + "/HELD") + " ]; then exec " + real + " \"$@\"; fi\n: >" +
            shquote(dir + "/HELD") + "\n";
    if (escape)
        body += "setsid sh -c " + shquote("echo $$ >>" + shquote(dir + "/ESCPIDS") + "; " + wait + real + " \"$@\"") +
                " escaped \"$@\" &\nwait\n";
    else
        body += wait + "\nexec " + real + " \"$@\"\n";
    return "#!/bin/sh\n" + body;
}

// Whether the process has ended (gone, or a zombie nobody reaps), waiting
// for it a generous while.
bool ends(const std::string& pid) {
    for (int i = 0; i < 600; ++i) {
        std::string stat = readfile("/proc/" + pid + "/stat");
        size_t paren = stat.rfind(')');
        if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool alive(const std::string& pid) {
    std::string stat = readfile("/proc/" + pid + "/stat");
    size_t paren = stat.rfind(')');
    return !stat.empty() && paren != std::string::npos && stat.compare(paren + 2, 1, "Z") != 0;
}

// The first line of a file.
std::string firstline(const std::string& path) {
    std::string s = readfile(path);
    return s.substr(0, s.find('\n'));
}

// A run of the built program in the background, in a session of its own,
// with the stop signals as a shell started from a terminal would leave
// them (a background job of a script would ignore SIGINT).
struct Background {
    TempDir files;  // its output, process id and status
    std::string pid;

    Background(const std::string& base, const std::vector<std::string>& args, const std::string& sigs = "") {
        std::string words;
        for (const std::string& a : args) words += " " + shquote(a);
        writefile(files / "start.sh",
                  "#!/bin/sh\ncd " + shquote(base) +
                      " || exit 1\nunset TOVRIK TVCONFIG FARDEL_DRIVES TZ\n"
                      "export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0\n"
                      "env --default-signal=INT,HUP,TERM " + sigs + " " + shquote(FARDEL_BIN) + words +
                      " </dev/null >" + shquote(files / "out") + " 2>" + shquote(files / "err") + " &\necho $! >" +
                      shquote(files / "pid") + "\nwait $!\necho $? >" + shquote(files / "status") + "\n");
        makeexec(files / "start.sh");
        runsh("setsid " + shquote(files / "start.sh") + " </dev/null >/dev/null 2>&1 &");
        if (waitfor(files / "pid", "\n")) pid = firstline(files / "pid");
    }
    void signal(const std::string& sig) const { runsh("kill -" + sig + " " + pid); }
    // Its exit status once it has ended; -1 when it does not end.
    int status() const { return waitfor(files / "status", "\n") ? std::atoi(readfile(files / "status").c_str()) : -1; }
    std::string out() const { return readfile(files / "out"); }
    std::string err() const { return readfile(files / "err"); }
};

// ------------------------------------------------------------- outbound

const std::string OUTHELD =
    "ARCHIVE   ZIP  held.sh -jmq %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n";

// A netmail area of node 250/5 whose archiver is the held stand-in.
struct Outbound {
    TempDir base;
    explicit Outbound(bool escape = false) {
        writefile(base / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        writefile(base / "FARDEL.CFG", OUTHELD);
        writefile(base / "held.sh", heldarc(base.path, "zip", escape));
        makeexec(base / "held.sh");
        makedirs(base / "netmail");
    }
    void put(int n) const {
        Msg m = mail(250, 7, "Stopped run " + std::to_string(n));
        m.text = "Message " + std::to_string(n) + "\r";
        writefile(base / ("netmail/" + std::to_string(n) + ".MSG"), msgfile(m));
    }
    void go() const { writefile(base / "GO", ""); }
    std::string arcpid() const {
        return waitfor(base / "ARCPIDS", "\n") ? firstline(base / "ARCPIDS") : std::string();
    }
    // How many copies of each message the bundles and the packets left in
    // the base directory hold, by number; -1 counts a damaged copy.
    std::map<int, int> copies() const {
        std::map<int, int> c;
        auto add = [&](const std::string& pkt) {
            Packet p = readpacket(pkt);
            if (!p.endmark || p.partial) c[-1]++;
            for (const Packed& m : p.msgs) c[std::atoi(m.subject.substr(12).c_str())]++;
        };
        for (const std::string& f : listdir(base / "FARDEL"))
            for (const auto& np : bundlepackets(base / ("FARDEL/" + f))) add(np.second);
        for (const std::string& f : listdir(base.path))
            if (ispkt(f)) add(readfile(base / f));
        return c;
    }
    // The messages still waiting in the area (not marked Sent).
    int unsent() const {
        int n = 0;
        for (const std::string& f : listdir(base / "netmail")) {
            std::string b = readfile(base / ("netmail/" + f));
            if (b.size() > 190 && word(b, 186) == 0x0100) ++n;
        }
        return n;
    }
};

}  // namespace

// Killed while its archiver works: the archiver goes with the run, so the
// next run, which completes the packet the killed one left and packs the
// mail posted since, is never undone by it; every message has exactly one
// copy once the archiver would have gone on.
TEST(StoppedRunE2e, KilledOutboundTakesItsArchiverAlong) {
    Outbound a;
    a.put(1);
    Background run(a.base.path, {"to", "250/7"});
    ASSERT_FALSE(run.pid.empty());
    std::string arc = a.arcpid();
    ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
    run.signal("KILL");
    EXPECT_EQ(run.status(), 137);
    EXPECT_TRUE(ends(arc)) << "the archiver outlived its run";

    a.put(2);
    RunResult r = runfardel({"to", "250/7"}, RunOpts{a.base.path, {}, "", "", ""});
    EXPECT_LT(r.status, 128) << r.out << r.err;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
    // Had the killed run's archiver lived on, it would go on now.
    a.go();
    ends(arc);
    EXPECT_EQ(a.copies(), (std::map<int, int>{{1, 1}, {2, 1}}));
    EXPECT_EQ(a.unsent(), 0);
}

// A process of the archiver's that left its group and session is out of the
// run's reach; it still holds the run's lock, so the next run waits for it
// as for a run (a stop ends that wait as a failure), and goes on once it
// has ended.
TEST(StoppedRunE2e, EscapedArchiverKeepsTheNextRunWaiting) {
    Outbound a(true);
    a.put(1);
    Background run(a.base.path, {"to", "250/7"});
    std::string arc = a.arcpid();
    ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
    ASSERT_TRUE(waitfor(a.base / "ESCPIDS", "\n"));
    std::string esc = firstline(a.base / "ESCPIDS");
    run.signal("KILL");
    EXPECT_EQ(run.status(), 137);
    EXPECT_TRUE(ends(arc));
    EXPECT_TRUE(alive(esc));

    a.put(2);
    const std::string waiting = "Waiting for the other run that packs mail from netmail\n";
    Background stopped(a.base.path, {"to", "250/7"});
    ASSERT_TRUE(waitfor(stopped.files / "out", waiting)) << stopped.out() << stopped.err();
    stopped.signal("TERM");
    EXPECT_EQ(stopped.status(), 1);
    EXPECT_EQ(tail(stopped.err(), "Stopped"), "Stopped by a signal: Terminated\n") << stopped.err();
    EXPECT_EQ(a.unsent(), 2);

    Background next(a.base.path, {"to", "250/7"});
    ASSERT_TRUE(waitfor(next.files / "out", waiting))
        << next.out() << next.err();
    EXPECT_TRUE(alive(esc));
    EXPECT_EQ(readfile(next.files / "status"), "");
    a.go();
    EXPECT_LT(next.status(), 128) << next.out() << next.err();
    EXPECT_TRUE(ends(esc));
    std::map<int, int> c = a.copies();
    EXPECT_EQ(c.count(-1), 0u);
    EXPECT_GE(c[1], 1);
    EXPECT_EQ(c[2], 1);
    EXPECT_EQ(a.unsent(), 0);
}

// Told to stop while its archiver works: the archiver is gone before the
// run ends, the run says why it stopped and ends with status 1 (no count of
// packed mail, which it did not finish), and the next run completes the
// packet the stopped one left. A signal ignored from the start (nohup)
// stays ignored.
TEST(StoppedRunE2e, OutboundStopsOnASignal) {
    struct Row {
        const char* sig;
        const char* name;
    } rows[] = {{"TERM", "Terminated"}, {"INT", "Interrupt"}, {"HUP", "Hangup"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sig);
        Outbound a;
        writefile(a.base / "FARDEL.CFG", "LOG fardel.log\r\n" + OUTHELD);
        a.put(1);
        Background run(a.base.path, {"to", "250/7"});
        std::string arc = a.arcpid();
        ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
        run.signal(row.sig);
        EXPECT_EQ(run.status(), 1);
        EXPECT_FALSE(alive(arc));
        EXPECT_EQ(tail(run.err(), "Stopped"), std::string("Stopped by a signal: ") + row.name + "\n") << run.err();
        EXPECT_EQ(run.out().find("One message packed.\n"), std::string::npos) << run.out();
        EXPECT_EQ(a.unsent(), 1);
        // The log says the run was stopped, not what it had packed.
        std::string log = readfile(a.base / "fardel.log");
        EXPECT_NE(log.find("] Stopped by a signal: " + std::string(row.name) + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("] END, exit status 1 (stopped by a signal)\n"), std::string::npos) << log;

        a.go();
        RunResult r = runfardel({"to", "250/7"}, RunOpts{a.base.path, {}, "", "", ""});
        EXPECT_LT(r.status, 128) << r.out << r.err;
        EXPECT_EQ(a.copies(), (std::map<int, int>{{1, 1}}));
        EXPECT_EQ(a.unsent(), 0);
    }

    Outbound a;
    a.put(1);
    Background run(a.base.path, {"to", "250/7"}, "--ignore-signal=HUP");
    std::string arc = a.arcpid();
    ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
    run.signal("HUP");
    a.go();
    EXPECT_EQ(run.status(), 1) << run.out() << run.err();
    EXPECT_NE(run.out().find("One message packed.\n"), std::string::npos) << run.out();
    EXPECT_EQ(run.err().find("Stopped"), std::string::npos) << run.err();
    EXPECT_EQ(a.copies(), (std::map<int, int>{{1, 1}}));
}

// -------------------------------------------------------------- inbound

namespace {

// Node 250/7 with three messages in a bundle from 250/5 and the held
// stand-in as its unarchiver.
struct Inbound : Node7 {
    std::vector<PMsg> msgs;
    Inbound()
        : Node7("NODE      250/7\r\nMAIL      netmail\r\nFILES     inbound\r\n"
                "ARCHIVE   ZIP  zip -jmq %A %P\r\nUNARCHIVE ZIP  held.sh -Cjoq %A *.PKT\r\n"
                "DEFAULT   ZIP  ZIP  BASE36\r\n"),
          msgs(3) {
        writefile(dir / "held.sh", heldarc(dir.path, "unzip", false));
        makeexec(dir / "held.sh");
        for (size_t i = 0; i < msgs.size(); ++i) msgs[i].subject = "M" + std::to_string(i + 1);
        bundle("0000fffe.mo0", {{"a.pkt", packet(msgs)}});
    }
    void go() const { writefile(dir / "GO", ""); }
    std::string arcpid() const { return waitfor(dir / "ARCPIDS", "\n") ? firstline(dir / "ARCPIDS") : std::string(); }
    // Each message stored exactly once, and nothing else.
    void allstored() const {
        ASSERT_EQ(area(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
        for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(msg(static_cast<int>(i) + 1), msgfile(stored(msgs[i])));
        EXPECT_TRUE(listdir(dir / "inbound").empty());
    }
};

}  // namespace

// Killed while its unarchiver works: the unarchiver goes with the run, and
// the next run unpacks the bundle alone.
TEST(StoppedRunE2e, KilledInboundTakesItsUnarchiverAlong) {
    Inbound b;
    Background run(b.dir.path, {"from", "all"});
    std::string arc = b.arcpid();
    ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
    run.signal("KILL");
    EXPECT_EQ(run.status(), 137);
    EXPECT_TRUE(ends(arc)) << "the unarchiver outlived its run";
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
    b.go();
    ends(arc);
    b.allstored();
}

// Told to stop while its unarchiver works: the unarchiver is gone, the run
// says why and ends with status 1, nothing reported as unpacked; the next
// run unpacks the bundle.
TEST(StoppedRunE2e, InboundStopsOnASignal) {
    Inbound b;
    Background run(b.dir.path, {"from", "all"});
    std::string arc = b.arcpid();
    ASSERT_FALSE(arc.empty()) << run.out() << run.err() << readfile(run.files / "status");
    run.signal("TERM");
    EXPECT_EQ(run.status(), 1);
    EXPECT_FALSE(alive(arc));
    EXPECT_EQ(tail(run.err(), "Stopped"), "Stopped by a signal: Terminated\n") << run.err();
    EXPECT_EQ(run.out().find("unpacked"), std::string::npos) << run.out();
    EXPECT_TRUE(b.area().empty());
    b.go();
    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    b.allstored();
}

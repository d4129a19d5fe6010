// The example setups of examples/ run as their READMEs say: the DOS-era one
// through its drive map, the Linux one with binkd's paths moved into a
// temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

using namespace fardeltest;
namespace fs = std::filesystem;

namespace {

const char* const WHEN = "2024-03-05 14:07:33";  // a Tuesday: DAY TUN, BASE36 67J

std::string example(const std::string& name) { return std::string(FARDEL_SOURCE_DIR) + "/examples/" + name; }

void replaceall(std::string& s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

// The subjects of the file-attach messages (192 bytes, File attached) of a
// netmail directory.
std::set<std::string> attachsubjects(const std::string& dir) {
    std::set<std::string> s;
    for (const std::string& f : listdir(dir)) {
        std::string m = readfile(dir + "/" + f);
        if (m.size() != 192 || (static_cast<unsigned char>(m[186]) & 0x10) == 0) continue;
        std::string subject = m.substr(72, 72);
        s.insert(subject.substr(0, subject.find('\0')));
    }
    return s;
}

// The first and last texts of a run log, past the head of each line.
std::pair<std::string, std::string> logends(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        size_t p = l.find("] ");
        texts.push_back(p == std::string::npos ? l : l.substr(p + 2));
    }
    if (texts.empty()) return {};
    return {texts.front(), texts.back()};
}

}  // namespace

// The DOS-era files, CR LF and all, with drive letters and backslashes:
// `to all` from some other directory packs the four messages into three
// bundles on drive D and announces each by the path the DOS mailer reads.
TEST(ExamplesE2e, DosSetupRunsThroughItsDriveMap) {
    TempDir t, elsewhere;
    fs::copy(example("dos"), t.path, fs::copy_options::recursive);
    for (const char* f : {"c/TOVRIK/CONFIG.TVK", "c/TOVRIK/FARDEL.CFG"}) {
        std::string text = readfile(t / f);
        ASSERT_FALSE(text.empty()) << f;
        std::string lf = text;
        replaceall(lf, "\r\n", "");
        EXPECT_EQ(lf.find('\n'), std::string::npos) << f << " has lines without CR LF";
    }
    std::vector<std::pair<std::string, std::string>> env = {
        {"FARDEL_DRIVES", "C=" + t.path + "/c;D=" + t.path + "/d"}, {"TOVRIK", "C:\\TOVRIK"}};
    RunResult r = runfardel({"to", "all"}, RunOpts{elsewhere.path, env, WHEN, "", ""});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n"
              "4 messages, highest is number 4\n\n"
              "Looking for mail to ALL\n"
              "Packing mail to node 250/7\n2 messages packed for node 250/7\n\n"
              "Packing mail to node 251/1\nOne message packed for node 251/1\n\n"
              "Packing mail to node 250/9\nOne message packed for node 250/9\n\n"
              "4 messages packed in 3 archives.\n");
    EXPECT_EQ(listdir(t / "d/OUTBOUND"),
              (std::vector<std::string>{".keep", "0000fffc.67J", "0000fffe.TUN", "ffff0004.67J"}));
    for (const char* b : {"0000fffc.67J", "0000fffe.TUN", "ffff0004.67J"})
        EXPECT_EQ(zipnames(t / (std::string("d/OUTBOUND/") + b)).size(), 1u) << b;
    EXPECT_EQ(attachsubjects(t / "c/TOVRIK/NETMAIL"),
              (std::set<std::string>{"D:\\OUTBOUND\\0000fffc.67J", "D:\\OUTBOUND\\0000fffe.TUN",
                                     "D:\\OUTBOUND\\ffff0004.67J"}));
    EXPECT_EQ(logends(readfile(t / "c/TOVRIK/FARDEL.LOG")),
              std::make_pair(std::string("BEGIN, fardel to all"), std::string("END, exit status 3 (3 packets)")));
    EXPECT_TRUE(listdir(elsewhere.path).empty());

    RunResult w = runfardel({"to", "who"}, RunOpts{elsewhere.path, env, WHEN, "", ""});
    EXPECT_EQ(w.status, 3);
    EXPECT_NE(w.out.find("\n3 mail archives found\n"), std::string::npos) << w.out;
}

// The Linux setup with its paths moved: `to all` puts the mail into bundles
// in binkd's outbound and logs the run; binkd takes the lines meant for its
// configuration, and systemd the units.
TEST(ExamplesE2e, LinuxBinkdSetupPacksIntoBinkdsOutbound) {
    TempDir t, elsewhere;
    std::string cfg = readfile(example("linux-binkd/FARDEL.CFG"));
    ASSERT_NE(cfg.find("MAILER    BSO"), std::string::npos);
    replaceall(cfg, "/var/spool/ftn", t.path);
    replaceall(cfg, "/var/log/binkd", t.path + "/log");
    writefile(t / "FARDEL.CFG", cfg);
    for (const char* d : {"netmail", "inb", "outb", "log"}) makedirs(t / d);
    Msg m = mail(250, 7);
    writefile(t / "netmail/1.MSG", msgfile(m));
    writefile(t / "netmail/2.MSG", msgfile(m));
    m.destnet = 251;
    m.destnode = 1;
    writefile(t / "netmail/3.MSG", msgfile(m));

    std::vector<std::pair<std::string, std::string>> env = {{"TOVRIK", t.path}};
    RunResult r = runfardel({"to", "all"}, RunOpts{elsewhere.path, env, WHEN, "", ""});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    std::vector<std::string> out = listdir(t / "outb");
    for (const char* b : {"0000fffe.TUN", "ffff0004.TUN"}) {
        EXPECT_NE(std::find(out.begin(), out.end(), b), out.end()) << b;
        EXPECT_EQ(zipnames(t / (std::string("outb/") + b)).size(), 1u) << b;
    }
    // binkd sends what a flow file lists, by absolute path, and deletes it.
    EXPECT_EQ(readfile(t / "outb/00fa0007.flo"), "^" + t.path + "/outb/0000fffe.TUN\n");
    EXPECT_EQ(readfile(t / "outb/00fb0001.flo"), "^" + t.path + "/outb/ffff0004.TUN\n");
    EXPECT_FALSE(fs::exists(t / "outb/00fa0007.bsy"));
    EXPECT_FALSE(fs::exists(t / "netmail/4.MSG"));
    EXPECT_EQ(logends(readfile(t / "log/fardel.log")),
              std::make_pair(std::string("BEGIN, fardel to all"), std::string("END, exit status 2 (2 packets)")));

    RunResult f = runfardel({"from", "all"}, RunOpts{elsewhere.path, env, WHEN, "", ""});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(logends(readfile(t / "log/fardel.log")).second, "END, exit status 0 (no bundles)");

    std::string binkd = binkdpath();
    if (!binkd.empty()) {
        std::string b = "address 2:250/5@fidonet\nsysname \"x\"\nsysop \"x\"\nlocation \"x\"\n"
                        "nodeinfo 115200,TCP,BINKP\n" +
                        readfile(example("linux-binkd/binkd.cfg"));
        replaceall(b, "/var/spool/ftn", t.path);
        writefile(t / "binkd.cfg", b);
        RunResult d = runsh(shquote(binkd) + " -d " + shquote(t / "binkd.cfg") + " 2>&1");
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_NE(d.out.find("\"env TOVRIK=" + t.path + " /usr/bin/fardel from all\" on \"*/????????.???\""),
                  std::string::npos)
            << d.out;
    } else {
        std::printf("binkd is not installed: its configuration lines are not checked\n");
    }
    if (runsh("command -v systemd-analyze").status == 0) {
        std::string unit = readfile(example("linux-binkd/fardel-to.service"));
        ASSERT_NE(unit.find("ExecStart=/usr/local/bin/fardel-run to all\n"), std::string::npos) << unit;
        replaceall(unit, "/usr/local/bin/fardel-run", example("linux-binkd/fardel-run"));
        writefile(t / "fardel-to.service", unit);
        writefile(t / "fardel-to.timer", readfile(example("linux-binkd/fardel-to.timer")));
        RunResult v = runsh("systemd-analyze verify " + shquote(t / "fardel-to.service") + " " +
                            shquote(t / "fardel-to.timer") + " 2>&1");
        for (const char* bad : {"Failed to parse", "Unknown key", "Invalid", "ignoring"})
            EXPECT_EQ(v.out.find(bad), std::string::npos) << v.out;
    }
}

// The README's whole job on copies of examples/two-nodes: 250/5 packs its
// netmail, the bundle for 250/7 goes to 250/7's inbound directory, and
// `from 250/5` there gives back the two messages for 250/7, names, subject,
// date and text as written, Local cleared; the bundle goes.
TEST(ExamplesE2e, TwoExampleNodesHandEachOtherTheirMail) {
    TempDir t;
    fs::copy(std::string(FARDEL_SOURCE_DIR) + "/examples/two-nodes", t / "node5", fs::copy_options::recursive);
    fs::rename(t / "node5/node7", t / "node7");
    RunResult r = runfardel({"to", "all"}, RunOpts{t / "node5", {}, "2024-03-05 14:07:33", "", ""});
    ASSERT_EQ(r.status, 3) << r.out << r.err;
    ASSERT_TRUE(fileexists(t / "node5/FARDEL/0000fffe.TUN")) << r.out;
    runsh("cp " + shquote(t / "node5/FARDEL/0000fffe.TUN") + " " + shquote(t / "node7/inbound/"));

    r = runfardel({"from", "250/5"}, RunOpts{t / "node7", {}, "", "", ""});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/7\n"
                     "\n\nUnpacking mail archive 0000FFFE.TUN from 250/5\n"
                     "\n2 messages unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(t / "node7/inbound"), std::vector<std::string>{".keep"});
    const std::string ex = std::string(FARDEL_SOURCE_DIR) + "/examples/two-nodes/netmail/";
    struct Row {
        const char* original;
        int stored;
        int attr;
    } rows[] = {{"1.MSG", 1, 0x0001}, {"2.MSG", 2, 0x0000}};
    for (const Row& row : rows) {
        std::string want = readfile(ex + row.original);
        std::string got = readfile(t / ("node7/netmail/" + std::to_string(row.stored) + ".MSG"));
        ASSERT_EQ(got.size(), want.size()) << row.original;
        EXPECT_EQ(got.substr(0, 164), want.substr(0, 164)) << row.original;
        EXPECT_EQ(got.substr(166, 10), want.substr(166, 10)) << row.original;  // addresses, cost
        EXPECT_EQ(got.substr(186, 2), le16(row.attr)) << row.original;
        EXPECT_EQ(got.substr(190), want.substr(190)) << row.original;
    }
}

// The wrapper of the Linux setup's cron line and service: fardel's status
// is a count, so it reads the END line the run logged. A run that counted
// ends with 0 and, with -q, prints nothing; a run that failed, went on
// after a failure or logged no END line ends with 1, and -q then shows
// what the run printed. The cron line keeps the output for it.
TEST(ExamplesE2e, LinuxBinkdWrapperFailsTheRunsThatFailed) {
    EXPECT_EQ(readfile(example("linux-binkd/crontab")).find("/dev/null"), std::string::npos);
    EXPECT_NE(readfile(example("linux-binkd/crontab")).find("/usr/local/bin/fardel-run -q to all\n"),
              std::string::npos);
    TempDir t;
    std::string cfg = readfile(example("linux-binkd/FARDEL.CFG"));
    replaceall(cfg, "/var/spool/ftn", t.path);
    replaceall(cfg, "/var/log/binkd", t.path + "/log");
    writefile(t / "FARDEL.CFG", cfg);
    for (const char* d : {"netmail", "inb", "outb", "log"}) makedirs(t / d);
    writefile(t / "netmail/1.MSG", msgfile(mail(250, 7)));
    using envlist = std::vector<std::pair<std::string, std::string>>;
    auto wrapped = [&](std::vector<std::string> args, const envlist& more = {}) {
        envlist env = {{"TOVRIK", t.path}, {"FARDEL", FARDEL_BIN}, {"FARDEL_LOG", t / "log/fardel.log"}};
        env.insert(env.end(), more.begin(), more.end());
        args.insert(args.begin(), example("linux-binkd/fardel-run"));
        return runbuilt("/bin/sh", args, RunOpts{t.path, env, WHEN, "", ""});
    };
    // Counted: one packet, then nothing to do.
    RunResult r = wrapped({"-q", "to", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(fileexists(t / "outb/0000fffe.TUN"));
    r = wrapped({"to", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("No messages packed."), std::string::npos) << r.out;

    // Went on after a failure: counted, and failed all the same.
    writefile(t / "netmail/2.MSG", msgfile(mail(250, 7)));
    r = wrapped({"-q", "to", "all"}, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_WRITE", "2.MSG"}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Message #2 cannot be marked Sent; not packed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("fardel-run: the run failed: END, exit status 0 (no packets, 1 failure)\n"),
              std::string::npos)
        << r.err;

    // A command line with a typo moves no mail: a failed run too.
    for (const std::vector<std::string>& typo : {std::vector<std::string>{"-q", "ot", "all"}, {"-q", "to"}}) {
        r = wrapped(typo);
        EXPECT_EQ(r.status, 1) << typo[1] << r.out << r.err;
        EXPECT_NE(r.out.find("usage: fardel from"), std::string::npos) << typo[1] << r.out;
        EXPECT_NE(r.err.find("fardel-run: the run failed: END, exit status 2 (usage)\n"), std::string::npos)
            << typo[1] << r.err;
    }

    // An error ended it.
    writefile(t / "FARDEL.CFG", cfg + "DEFAULT ZIP NOSUCH DAY\r\n");
    r = wrapped({"-q", "to", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("No matching unarchiver for DEFAULT in FARDEL.CFG"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the run failed: END, exit status 9 (error)\n"), std::string::npos) << r.err;

    // No END line: the log cannot be opened.
    std::string nolog = cfg;
    replaceall(nolog, t.path + "/log/fardel.log", t.path + "/nosuchdir/fardel.log");
    writefile(t / "FARDEL.CFG", nolog);
    r = wrapped({"-q", "to", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Cannot open log file"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the run failed: no END line of the run in"), std::string::npos) << r.err;
}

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

    // binkd's lines: the exec hook runs the wrapper, whose status is no
    // count, and sessions without a password bring their files to a
    // directory of their own, which `from` never reads.
    std::string bcfg = readfile(example("linux-binkd/binkd.cfg"));
    auto value = [&](const std::string& key) {
        size_t p = bcfg.find("\n" + key + " ");
        if (p == std::string::npos) return std::string();
        p += key.size() + 2;
        return bcfg.substr(p, bcfg.find('\n', p) - p);
    };
    EXPECT_EQ(value("inbound"), "/var/spool/ftn/inb");
    EXPECT_EQ(cfg.find("FILES     " + t.path + "/inb "), cfg.find("FILES")) << cfg;
    EXPECT_EQ(value("inbound-nonsecure"), "/var/spool/ftn/insecure");
    EXPECT_EQ(value("exec"), "\"env TOVRIK=/var/spool/ftn /usr/local/bin/fardel-run from all\" */????????.???");
    // The quick start's lines make Debian's configuration so, and make the
    // directory binkd wants to be there.
    for (const char* doc : {"README.md", "examples/linux-binkd/README.md"})
        EXPECT_NE(readfile(std::string(FARDEL_SOURCE_DIR) + "/" + doc)
                      .find("sudo install -d -o ftn -g ftn -m 750 " + value("inbound-nonsecure") + "\n"),
                  std::string::npos)
            << doc;
    std::string readme = readfile(std::string(FARDEL_SOURCE_DIR) + "/README.md");
    size_t sed = readme.find("    sudo sed -i '");
    ASSERT_NE(sed, std::string::npos);
    size_t from = readme.find('\'', sed) + 1;
    std::string expr = readme.substr(from, readme.find('\'', from) - from);
    writefile(t / "debian.cfg", "inbound /var/spool/ftn/inb\ninbound-nonsecure /var/spool/ftn/inb\n");
    RunResult edited = runsh("sed " + shquote(expr) + " " + shquote(t / "debian.cfg"));
    EXPECT_EQ(edited.out, "inbound /var/spool/ftn/inb\ninbound-nonsecure " + value("inbound-nonsecure") + "\n");
    makedirs(t / "insecure");
    std::string binkd = binkdpath();
    if (!binkd.empty()) {
        std::string b = "address 2:250/5@fidonet\nsysname \"x\"\nsysop \"x\"\nlocation \"x\"\n"
                        "nodeinfo 115200,TCP,BINKP\n" +
                        bcfg;
        replaceall(b, "/var/spool/ftn", t.path);
        writefile(t / "binkd.cfg", b);
        RunResult d = runsh(shquote(binkd) + " -d " + shquote(t / "binkd.cfg") + " 2>&1");
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_NE(d.out.find("\"env TOVRIK=" + t.path + " /usr/local/bin/fardel-run from all\" on \"*/????????.???\""),
                  std::string::npos)
            << d.out;
        EXPECT_NE(d.out.find("\ninbound                  \"" + t.path + "/inb\"\n"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find("\ninbound-nonsecure        \"" + t.path + "/insecure\"\n"), std::string::npos)
            << d.out;
        EXPECT_EQ(d.out.find("error in configuration"), std::string::npos) << d.out;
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

namespace {

// A copy of the Linux setup in `t`: its FARDEL.CFG with the paths moved
// into `t`, the directories made.
std::string linuxbase(const TempDir& t) {
    std::string cfg = readfile(example("linux-binkd/FARDEL.CFG"));
    replaceall(cfg, "/var/spool/ftn", t.path);
    replaceall(cfg, "/var/log/binkd", t.path + "/log");
    writefile(t / "FARDEL.CFG", cfg);
    for (const char* d : {"netmail", "inb", "outb", "log"}) makedirs(t / d);
    return cfg;
}

// A shell line that runs the Linux setup's wrapper in `t` with the words
// given (quoted already), fardel being `fardel`.
std::string wrapline(const TempDir& t, const std::string& words, const std::string& fardel = FARDEL_BIN) {
    return "unset TZ; export TOVRIK=" + shquote(t.path) + " FARDEL=" + shquote(fardel) +
           " FARDEL_LOG=" + shquote(t / "log/fardel.log") + "; cd " + shquote(t.path) + " && exec /bin/sh " +
           shquote(example("linux-binkd/fardel-run")) + " " + words;
}

}  // namespace

// Cron's mail and the journal get what the wrapper prints: each line as the
// console showed it last, the progress lines that the next one writes over
// and the spinner's bytes gone, while fardel's own console keeps them. Both
// streams in one place are one stream in the order written; apart, each
// keeps its own lines.
TEST(ExamplesE2e, LinuxBinkdWrapperHandsOnTheLinesAsTheConsoleLeftThem) {
    std::string banner;
    {
        TempDir t;
        linuxbase(t);
        RunResult d = runfardel({"to", "who"}, RunOpts{t.path, {{"TOVRIK", t.path}}, WHEN, "", ""});
        banner = d.err.substr(0, d.err.find("\n\n") + 2);
        ASSERT_EQ(banner.substr(0, 7), "Fardel ") << d.err;
    }
    const std::string start = "Using FARDEL.CFG\nWorking as node 250/5\n";
    const std::string packed = "4 messages, highest is number 4\n\nLooking for mail to ALL\n"
                               "Packing mail to node 250/7\n3 messages packed for node 250/7\n\n"
                               "Packing mail to node 251/1\nOne message packed for node 251/1\n\n"
                               "4 messages packed in 2 archives.\n";
    struct Row {
        const char* name;
        const char* redirect;
        std::string out, err;
    } rows[] = {
        {"in one place", "2>&1", banner + start + "Scanning the message base.\n" + packed, ""},
        {"apart", "", start + packed, banner + "Scanning the message base.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir t;
        linuxbase(t);
        for (int i = 1; i <= 3; ++i) writefile(t / ("netmail/" + std::to_string(i) + ".MSG"), msgfile(mail(250, 7)));
        writefile(t / "netmail/4.MSG", msgfile(mail(251, 1)));
        // fardel's console itself, for the same mail in a copy.
        TempDir c;
        linuxbase(c);
        for (const std::string& f : listdir(t / "netmail"))
            writefile(c / ("netmail/" + f), readfile(t / ("netmail/" + f)));
        RunResult direct = runsh("export TOVRIK=" + shquote(c.path) + "; cd " + shquote(c.path) + " && exec " +
                                 shquote(FARDEL_BIN) + " to all " + row.redirect);
        EXPECT_EQ(direct.status, 2) << direct.out << direct.err;
        EXPECT_NE((direct.out + direct.err).find("Packing message #1\rPacking message #2\rPacking message #3\r"),
                  std::string::npos);
        EXPECT_NE((direct.out + direct.err).find("  \b\b"), std::string::npos);

        RunResult r = runsh(wrapline(t, "to all " + std::string(row.redirect)));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(listdir(t / "outb").size(), 4u);  // two bundles, two flow files
        EXPECT_EQ(listdir(t / "outb"), listdir(c / "outb"));
    }
}

// The wrapper's lines, byte by byte, from a stand-in for fardel that prints
// what a row gives and logs the END line the row gives.
TEST(ExamplesE2e, LinuxBinkdWrapperReducesEachLineToItsLastState) {
    TempDir t;
    linuxbase(t);
    writefile(t / "fake", "#!/bin/sh\ncat says.out; cat says.err >&2\n"
                          "echo \"+ 04 Jan 05:00:00 [$$] END, exit status $ST ($MEANS)\" >>\"$FARDEL_LOG\"\n"
                          "exit \"$ST\"\n");
    makeexec(t / "fake");
    struct Row {
        const char* name;
        std::string out, err;
        std::string means;
        int status;  // of the wrapper
        std::string wantout, wanterr;  // streams apart
        std::string wantone;           // both in one place
    } rows[] = {
        {"redraws and their last state", "a\rb\rc\n", "Packing #1\rPacking #2\rDone\n", "2 packets", 0, "c\n", "Done\n",
         "c\nDone\n"},
        {"a line ended by CR LF, or CR CR LF, keeps its text", "one\r\ntwo\r\r\n", "", "1 packet", 0,
         "one\ntwo\n", "", "one\ntwo\n"},
        {"backspaces take the byte before them, none past the line's start", "abc\b\bX\n\b\bY\n", "", "no packets",
         0, "aX\nY\n", "", "aX\nY\n"},
        {"the spinner goes, what it was drawn over stays", "", "Scanning.\n  \b\b\xB1\xB1\b\b\xB0\xB0\b\b  \b\bon\n",
         "no packets", 0, "", "Scanning.\non\n", "Scanning.\non\n"},
        {"a last line without its newline gets one", "half", "Packing #7\r", "error", 1, "half\n",
         "Packing #7\nfardel-run: the run failed: END, exit status 1 (error)\n",
         "halfPacking #7\nfardel-run: the run failed: END, exit status 1 (error)\n"},
        {"a last line of which nothing is left gives none", "x\n", "Packing #7\r  \b\b", "1 packet", 0, "x\n", "",
         "x\n"},
        {"empty lines, spaces, backslashes, percents and other bytes as they are",
         "\n  lead\\n %s -e \xE9\xB1\t tail \n\n", "", "1 packet", 0, "\n  lead\\n %s -e \xE9\xB1\t tail \n\n", "",
         "\n  lead\\n %s -e \xE9\xB1\t tail \n\n"},
        {"a command line it cannot understand still fails", "", "usage: fardel\r\n", "usage", 1, "",
         "usage: fardel\nfardel-run: the run failed: END, exit status 2 (usage)\n",
         "usage: fardel\nfardel-run: the run failed: END, exit status 2 (usage)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writefile(t / "says.out", row.out);
        writefile(t / "says.err", row.err);
        std::string env = "export ST=" + std::to_string(row.means == "usage" ? 2 : row.means == "error" ? 1 : 0) +
                          " MEANS=" + shquote(row.means) + "; ";
        RunResult apart = runsh(env + wrapline(t, "to all", t / "fake"));
        EXPECT_EQ(apart.status, row.status);
        EXPECT_EQ(apart.out, row.wantout);
        EXPECT_EQ(apart.err, row.wanterr);
        RunResult one = runsh(env + wrapline(t, "to all 2>&1", t / "fake"));
        EXPECT_EQ(one.status, row.status);
        EXPECT_EQ(one.out, row.wantone);
        EXPECT_EQ(one.err, "");
    }
}

// A run that waits for the netmail area, held by another program: the
// lines it printed reach the wrapper's output while it waits, without the
// spinner; stopped by SIGTERM, the run ends with an END line that says so,
// and the wrapper fails it.
TEST(ExamplesE2e, LinuxBinkdWrapperShowsTheLinesOfARunStoppedWhileWaiting) {
    TempDir t;
    linuxbase(t);
    writefile(t / "netmail/1.MSG", msgfile(mail(250, 7)));
    std::string held = t / "holder.out";
    runsh(shquote(selfexe()) + " --hold-lock " + shquote(t / "netmail/LASTREAD") + " 120 >" + shquote(held) +
          " 2>&1 & echo $! >" + shquote(t / "holder.pid"));
    struct Holder {
        std::string pidfile;
        ~Holder() { runsh("kill -TERM $(cat " + shquote(pidfile) + ")"); }
    } holder{t / "holder.pid"};
    ASSERT_TRUE(waitfor(held, "locked\n"));
    runsh("( (" + wrapline(t, "to all") + ") >" + shquote(t / "run.out") + " 2>&1; echo $? >" + shquote(t / "run.rc") +
          ") >/dev/null 2>&1 &");
    const std::string waiting = "Looking for mail to ALL\n";
    EXPECT_TRUE(waitfor(t / "run.out", waiting));
    ASSERT_TRUE(waitfor(t / "log/fardel.log", waiting));
    std::string log = readfile(t / "log/fardel.log");
    size_t open = log.find(" [");
    std::string pid = log.substr(open + 2, log.find(']', open) - open - 2);
    EXPECT_EQ(readfile(t / "run.rc"), "") << "the run ended before it was stopped";
    runsh("kill -TERM " + pid);
    EXPECT_TRUE(waitfor(t / "run.rc", "\n"));
    EXPECT_EQ(readfile(t / "run.rc"), "1\n");
    std::string out = readfile(t / "run.out");
    EXPECT_EQ(tail(out, "Using"), "Using FARDEL.CFG\nWorking as node 250/5\nScanning the message base.\n"
                                  "One message, number 1\n\n" +
                                      waiting + "Stopped by a signal: Terminated\n"
                                      "fardel-run: the run failed: END, exit status 1 (stopped by a signal)\n");
    EXPECT_EQ(readfile(t / "netmail/1.MSG"), msgfile(mail(250, 7)));
}

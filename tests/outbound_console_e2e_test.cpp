// What a `to` run over several nodes prints: each node's lines in its own
// block, the archiver's output and its failures among them, as if each
// packet went into its bundle as soon as it was made, although every
// packet of the run is made before any archiver runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string block(int node, const std::string& inside = "") {
    std::string n = "250/" + std::to_string(node);
    return "Looking for mail to node " + n + "\nPacking mail to node " + n + "\n" + inside +
           "One message packed for node " + n + "\n\n";
}

// The console as one stream (standard error into standard output), from
// the line "Looking for mail" on, without the spinner, which shows at
// once and leaves nothing on the screen.
std::string console(const std::string& merged) {
    std::string t = tail(merged, "Looking");
    for (size_t at; (at = t.find("  \b\b")) != std::string::npos;) t.erase(at, 4);
    return t;
}

// The lines the run log should hold of `shown`: what the terminal keeps of
// each line, without empty lines and without what a program printed.
std::vector<std::string> loggable(const std::string& shown, const std::vector<std::string>& programs) {
    std::vector<std::string> got;
    for (size_t at = 0, nl; (nl = shown.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = shown.substr(at, nl - at);
        size_t cr = l.rfind('\r');
        if (cr != std::string::npos) l = l.substr(cr + 1);
        if (l.empty() || std::find(programs.begin(), programs.end(), l) != programs.end()) continue;
        got.push_back(l);
    }
    return got;
}

// The run log's lines of the last run, without their heads, from the line
// "Looking for mail" up to the END line.
std::vector<std::string> logged(const std::string& log) {
    std::vector<std::string> got;
    size_t begin = log.rfind("] BEGIN, ");
    bool on = false;
    for (size_t at = begin, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string l = log.substr(at, nl - at);
        size_t head = l.find("] ");
        if (head != std::string::npos) l = l.substr(head + 2);
        if (l.compare(0, 19, "Looking for mail to") == 0) on = true;
        if (l.compare(0, 4, "END,") == 0) break;
        if (on) got.push_back(l);
    }
    return got;
}

}  // namespace

// Each row runs `to 250/7 8 9` over one message to each node, with the
// console as one stream, and compares it whole, and the run log beside
// it: every node's lines (its bundle's busy file, its archiver's own
// output, its failures, the marks of its messages) stand in its block, in
// the place a run that archived each packet as it was made would print
// them.
TEST(OutboundConsoleE2e, EachNodesLinesStayInItsBlock) {
    const std::string SAYZIP =
        "ARCHIVE   ZIP  sh sayzip.sh %A %P\r\n"
        "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
        "DEFAULT   ZIP  ZIP  BASE36\r\n";
    const std::string SAYSH = "echo archiving out; echo archiving err >&2; zip -jmq \"$1\" \"$2\"\n";
    const std::string OUT = "archiving out\narchiving err\n";
    const std::string LOG = "LOG       fardel.log\r\n";
    const std::string BAD = ZIPCFG + "ARCHIVE   BAD  nosuch %A %P\r\nTARGET    250/8  BAD  ZIP  DAY\r\n";
    const std::string FIRSTBAD = ZIPCFG + "ARCHIVE   BAD  nosuch %A %P\r\nTARGET    250/7  BAD  ZIP  DAY\r\n";
    const std::string NOSUCH = "Could not find nosuch\n: No such file or directory\n";
    auto msg = [](int n) { return "Packing message #" + std::to_string(n) + "\r"; };
    // A busy file of ours whose process has ended, for 250/9.
    const std::string ENDED = "99999999 fardel " + fardel::xbootid() + " " + fardel::xpidspace() + " " +
                              (fardel::xmachineid().empty() ? "-" : fardel::xmachineid()) + " 1\n";
    struct Row {
        const char* name;
        std::string cfg;
        int status;
        std::string shown;  // from the line "Looking for mail" on
        std::vector<int> sent, untouched;
        std::string sh = "";  // run before the program, in its shell
        std::vector<std::pair<std::string, std::string>> env = {};
        uint16_t attr8 = 0;   // of the message to 250/8
        std::string cause = "";  // the run log gives a mark's line with its cause
    };
    const std::vector<Row> rows = {
        {"the archiver's output in its node's block", SAYZIP, 3,
         block(7, msg(1) + OUT) + block(8, msg(2) + OUT) + block(9, msg(3) + OUT) + "3 messages packed in 3 archives.\n",
         {1, 2, 3}, {}},
        {"a busy node, and a busy file of a run that ended, say so in their blocks", ZIPCFG + "MAILER    BSO\r\n", 3,
         block(7, msg(1)) +
             block(8, msg(2) +
                          "Node 250/8 is busy: the packet went into the new bundle 0000fffd.67J, to be listed at a "
                          "later run\n") +
             block(9, msg(3) + "Removed the busy file FARDEL/00fa0009.bsy, left by process 99999999, which has "
                               "ended\n") +
             "3 messages packed in 3 archives.\n" +
             "Node 250/8 is busy: its new bundles are listed at a later run\n",
         {1, 2, 3}, {}},
        {"a message that cannot be deleted once packed is said in its node's block", ZIPCFG, 3,
         block(7, msg(1)) + block(8, msg(2) + "Message #2 could not be deleted once packed; marked Sent instead\n") +
             block(9, msg(3)) + "3 messages packed in 3 archives.\n",
         {1, 2, 3}, {}, "", {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "2.msg"}}, 0x0180,
         "Operation not permitted"},
        // Nothing of 250/9 shows: the run never gets there. 250/7's packet
        // is in its bundle, announced; the others wait for the next run.
        {"an archiver that fails ends the run at its node", BAD, 1,
         block(7, msg(1)) + "Looking for mail to node 250/8\nPacking mail to node 250/8\n" + msg(2) + NOSUCH, {},
         {1, 2, 3}},
        {"an archiver that fails at the first node", FIRSTBAD, 1,
         "Looking for mail to node 250/7\nPacking mail to node 250/7\n" + msg(1) + NOSUCH, {}, {1, 2, 3}},
        // A run that ends while packing shows everything it printed up to
        // there, as one that archived as it went would have.
        {"a run that ends while packing", ZIPCFG, 1,
         block(7, msg(1)) + "Looking for mail to node 250/8\nPacking mail to node 250/8\n" + msg(2) +
             "Write fail (disk full?): File too large\n",
         {}, {1, 2, 3}, "trap '' XFSZ; ulimit -f 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", row.cfg + LOG);
        writefile(b.dir / "sayzip.sh", SAYSH);
        b.put(1, mail(250, 7));
        Msg eight = mail(250, 8, row.attr8);
        if (!row.sh.empty()) eight.text = std::string(2000, 'x');
        b.put(2, eight);
        b.put(3, mail(250, 9));
        // Someone else's busy file: the mailer has 250/8.
        runsh("mkdir -p " + shquote(b.dir / "FARDEL"));
        writefile(b.fardel("00fa0008.bsy"), "binkd\n");
        writefile(b.fardel("00fa0009.bsy"), ENDED);
        RunResult r = b.run({"to", "250/7", "8", "9"}, FAKE, "exec 2>&1" + (row.sh.empty() ? "" : "; " + row.sh), "",
                            row.env);
        EXPECT_EQ(r.status, row.status) << r.out;
        EXPECT_EQ(console(r.out), row.shown);
        for (int n : row.sent) b.expectsent(n);
        for (int n : row.untouched) b.expectuntouched(n);
        // The log tells the same story, in the same order.
        std::vector<std::string> want = loggable(row.shown, {"archiving out", "archiving err"});
        for (std::string& l : want)
            if (!row.cause.empty() && l.compare(0, 9, "Message #") == 0) l += ": " + row.cause;
        EXPECT_EQ(logged(readfile(b.dir / "fardel.log")), want);
        if (row.cfg != BAD && row.cfg != FIRSTBAD) continue;

        // Whatever was archived before the failing node is in its bundle
        // and announced; every packet the failed run made goes into its
        // bundle once.
        bool first = row.cfg == FIRSTBAD;
        EXPECT_EQ(fileexists(b.fardel(bundlename(250, 7))), !first);
        EXPECT_EQ(fileexists(b.dir / "netmail/4.MSG"), !first);
        if (!first) {
            EXPECT_EQ(zipnames(b.fardel(bundlename(250, 7))).size(), 1u);
        }
        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7", "8", "9"});
        EXPECT_EQ(r.status, first ? 3 : 2) << r.out << r.err;
        for (int node : {7, 8, 9}) {
            EXPECT_NE(r.out.find(".PKT for node 250/" + std::to_string(node) + ", left by a run that was stopped"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(zipnames(b.fardel(bundlename(250, node))).size(), 1u) << node;
        }
        for (int n : {1, 2, 3}) b.expectsent(n);
        // One attach message a bundle.
        for (int n : {4, 5, 6}) EXPECT_TRUE(fileexists(b.dir / ("netmail/" + std::to_string(n) + ".MSG"))) << n;
        EXPECT_FALSE(fileexists(b.dir / "netmail/7.MSG"));
    }
}

// Standard output and error kept apart: what the archiver prints on each
// goes to the same stream of the run's, in its node's place there.
TEST(OutboundConsoleE2e, TheArchiversStreamsStayApart) {
    Base b;
    writefile(b.dir / "FARDEL.CFG",
              "ARCHIVE   ZIP  sh sayzip.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
    writefile(b.dir / "sayzip.sh", "echo archiving out; echo archiving err >&2; zip -jmq \"$1\" \"$2\"\n");
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 8));
    RunResult r = b.run({"to", "250/7", "8"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(console(r.out),
              block(7, "archiving out\n") + block(8, "archiving out\n") + "2 messages packed in 2 archives.\n");
    std::string err = tail(r.err, "Scanning");
    for (size_t at; (at = err.find("  \b\b")) != std::string::npos;) err.erase(at, 4);
    EXPECT_EQ(err, "Scanning the message base.\nPacking message #1\rarchiving err\nPacking message #2\rarchiving err\n");
}

// Archivers side by side: whatever order they end in, a run with four at
// once prints, archives, announces and numbers exactly as one with one at
// a time, also when one node's archiver fails. An archiver here runs
// longer for the first nodes, so that later ones end first.
TEST(OutboundConsoleE2e, ArchiversSideBySideChangeNothingButTheTime) {
    TempDir bin;
    writefile(bin / "sayzip",
              "#!/bin/sh\ncase \"$1\" in *fffe*) sleep 0.3;; *fffd*) sleep 0.1;; esac\n"
              "echo \"archiving $2\"; echo \"into ${1##*/}\" >&2; pwd >>\"$WHERE\"; exec zip -jmq \"$1\" \"$2\"\n");
    makeexec(bin / "sayzip");
    const std::string ARCS = "ARCHIVE   ZIP  sayzip %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
                             "DEFAULT   ZIP  ZIP  BASE36\r\nARCHIVE   BAD  nosuch %A %P\r\n";
    struct Row {
        const char* name;
        std::string cfg;
        int status;
    };
    const std::vector<Row> rows = {
        {"every node's archiver works", ARCS, 6},
        {"a busy node among them", ARCS + "MAILER    BSO\r\n", 6},
        {"the fourth node's archiver fails", ARCS + "TARGET    250/10 BAD  ZIP  DAY\r\n", 1},
        {"the first node's archiver fails", ARCS + "TARGET    250/7 BAD  ZIP  DAY\r\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string shown[2], files[2], wheres[2];
        for (int side = 0; side < 2; side++) {
            Base b;
            writefile(b.dir / "FARDEL.CFG", row.cfg + (side ? "ARCHIVERS 4\r\n" : "ARCHIVERS 1\r\n"));
            for (int node = 7; node <= 12; node++) b.put(node - 6, mail(250, static_cast<int16_t>(node)));
            runsh("mkdir -p " + shquote(b.dir / "FARDEL"));
            writefile(b.fardel("00fa0009.bsy"), "binkd\n");
            RunResult r = b.run({"to", "250/ALL"}, FAKE, "exec 2>&1", bin.path, {{"WHERE", bin / "where"}});
            EXPECT_EQ(r.status, row.status) << r.out;
            shown[side] = console(r.out);
            // Every file the run left, and what each holds.
            RunResult l = runsh("cd " + shquote(b.dir.path) +
                                " && find . -type f ! -name FARDEL.CFG | LC_ALL=C sort | while read f; do echo \"$f\"; "
                                "case \"$f\" in *.bsy) ;; ./FARDEL/0*) unzip -Z1 \"$f\" 2>/dev/null;; "
                                // an attach message: its subject and destination; its date is the run's
                                "./netmail/[7-9]*|./netmail/1[0-9]*) head -c 144 \"$f\" | tail -c 72 | tr -d '\\0'; "
                                "od -An -tx1 -j166 -N2 \"$f\";; *) cksum <\"$f\";; esac; done");
            files[side] = l.out;
            wheres[side] = readfile(bin / "where");
            runsh("rm -f " + shquote(bin / "where"));
        }
        EXPECT_EQ(shown[1], shown[0]);
        EXPECT_EQ(files[1], files[0]);
        // One at a time, each archiver works in the base directory; four
        // at once, each in a private one of its own.
        EXPECT_EQ(wheres[0].find(".fardel-beside."), std::string::npos) << wheres[0];
        if (row.status == 6) {
            EXPECT_NE(wheres[1].find(".fardel-beside."), std::string::npos) << wheres[1];
        }
    }
}

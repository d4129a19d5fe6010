// What a `to` run over several nodes prints: each node's lines in its own
// block, the archiver's output and its failures among them, as if each
// packet went into its bundle as soon as it was made, although every
// packet of the run is made before any archiver runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string block(int node, const std::string& inside = "") {
    std::string n = "250/" + std::to_string(node);
    return "Looking for mail to node " + n + "\nPacking mail to node " + n + "\n" + inside +
           "One message packed for node " + n + "\n\n";
}

}  // namespace

TEST(OutboundConsoleE2e, EachNodesLinesStayInItsBlock) {
    const std::string SAYZIP =
        "ARCHIVE   ZIP  sh sayzip.sh %A %P\r\n"
        "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
        "DEFAULT   ZIP  ZIP  BASE36\r\n";
    const std::string SAYSH = "echo archiving out; echo archiving err >&2; zip -jmq \"$1\" \"$2\"\n";
    const std::string OUT = "archiving out\n", ERR = "archiving err\n";
    const std::string SCAN = "Scanning the message base.\n  \b\b", LOCK = "  \b\b";
    const std::string BAD =
        ZIPCFG + "ARCHIVE   BAD  nosuch %A %P\r\nTARGET    250/8  BAD  ZIP  DAY\r\nLOG       fardel.log\r\n";
    struct Row {
        const char* name;
        std::string cfg;
        int status;
        std::string out, err;  // from the line "Looking for mail" on; the error stream after the banner
        std::vector<int> sent, untouched;
        std::string sh = "";  // run before the program, in its shell
    };
    const std::vector<Row> rows = {
        {"the archiver's output in its node's block", SAYZIP, 3,
         block(7, OUT) + block(8, OUT) + block(9, OUT) + "3 messages packed in 3 archives.\n",
         SCAN + "Packing message #1\r" + ERR + LOCK + "Packing message #2\r" + ERR + LOCK + "Packing message #3\r" +
             ERR + LOCK,
         {1, 2, 3}, {}},
        // Nothing of 250/9 shows: the run never gets there. Its packet
        // waits for the next run, with the others.
        {"a busy node says so in its block", ZIPCFG + "MAILER    BSO\r\n", 3,
         block(7) +
             block(8, "Node 250/8 is busy: the packet went into the new bundle 0000fffd.67J, to be listed at a "
                      "later run\n") +
             block(9) + "3 messages packed in 3 archives.\n" +
             "Node 250/8 is busy: its new bundles are listed at a later run\n",
         SCAN + "Packing message #1\r" + LOCK + "Packing message #2\r" + LOCK + "Packing message #3\r" + LOCK,
         {1, 2, 3}, {}},
        {"an archiver that fails ends the run at its node", BAD, 1,
         block(7) + "Looking for mail to node 250/8\nPacking mail to node 250/8\n",
         SCAN + "Packing message #1\r" + LOCK + "Packing message #2\rCould not find nosuch\n: No such file or directory\n",
         {}, {1, 2, 3}},
        // A run that ends while packing shows everything it printed up to
        // there, as one that archived as it went would have.
        {"a run that ends while packing", ZIPCFG, 1,
         block(7) + "Looking for mail to node 250/8\nPacking mail to node 250/8\n",
         SCAN + "Packing message #1\r" + LOCK + "Packing message #2\rWrite fail (disk full?): File too large\n", {},
         {1, 2, 3}, "trap '' XFSZ; ulimit -f 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "FARDEL.CFG", row.cfg);
        writefile(b.dir / "sayzip.sh", SAYSH);
        b.put(1, mail(250, 7));
        Msg big = mail(250, 8);
        if (!row.sh.empty()) big.text = std::string(2000, 'x');
        b.put(2, big);
        b.put(3, mail(250, 9));
        // Someone else's busy file: the mailer has 250/8.
        runsh("mkdir -p " + shquote(b.dir / "FARDEL"));
        writefile(b.fardel("00fa0008.bsy"), "binkd\n");
        RunResult r = b.run({"to", "250/7", "8", "9"}, FAKE, row.sh);
        EXPECT_EQ(r.status, row.status) << r.out << r.err;
        EXPECT_EQ(tail(r.out, "Looking"), row.out);
        EXPECT_EQ(tail(r.err, "Scanning"), row.err);
        for (int n : row.sent) b.expectsent(n);
        for (int n : row.untouched) b.expectuntouched(n);
        if (row.cfg != BAD) continue;

        // The log tells the same story, in the same order.
        std::string log = readfile(b.dir / "fardel.log");
        size_t at = log.find("Packing mail to node 250/8");
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_NE(log.find("Could not find nosuch", at), std::string::npos) << log;
        EXPECT_EQ(log.find("250/9"), std::string::npos) << log;
        // Every packet the stopped run made goes into its bundle once.
        writefile(b.dir / "FARDEL.CFG", ZIPCFG);
        r = b.run({"to", "250/7", "8", "9"});
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        for (int node : {7, 8, 9}) {
            EXPECT_NE(r.out.find(".PKT for node 250/" + std::to_string(node) + ", left by a run that was stopped"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(zipnames(b.fardel(bundlename(250, node))).size(), 1u) << node;
        }
        for (int n : {1, 2, 3}) b.expectsent(n);
    }
}

// The run log of runs that fail and go on: the line that reports the
// failure is an error line, as those of the runs that end are.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The marks and texts of the log's lines, the time and process id left out.
std::string marked(const std::string& log) {
    std::string s;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        size_t p = l.find("] ");
        s += l.substr(0, 1) + " " + (p == std::string::npos ? l : l.substr(p + 2)) + "\n";
    }
    return s;
}

// A message that cannot be written whole (a file-size limit, the signal
// ignored) and a message number past 32767: the run reports it and goes
// on, and the log marks the report "!" while the console is as without it.
TEST(ReviewLogE2e, FailureThatTheRunGoesOnAfterIsAnErrorLine) {
    PMsg small, big;
    big.text = std::string(3000, 'b');
    struct Row {
        const char* what;
        std::string prefix;
        std::string oldmsg;  // a message already in the area
        std::string report;
    } rows[] = {
        {"write fail", "trap '' XFSZ; ulimit -f 3", "", "Write fail (disk full?)"},
        {"no number", "", "32767.MSG", "No message number is left after 32767!  Renumber your messages!"},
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
        std::string m = marked(readfile(b.dir / "fardel.log"));
        EXPECT_NE(m.find("! " + row.report + "\n+ No messages unpacked.\n"), std::string::npos) << m;
        EXPECT_TRUE(fileexists(b.dir / "00000001.PKT"));
    }
}

}  // namespace

// Packets of the base directory that a run of `to` owns: `from` leaves
// them alone, so that the mail goes once, through the bundle `to` makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The archiver cannot start: `to` stops once the packets are made and
// recorded, each under its hidden name (its own name, which the archiver
// is given, goes with the failed call).
const std::string NOSUCH =
    "ARCHIVE   ZIP  nosuch %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

// The stems of the hidden packets that a stopped `to` left in `dir`.
std::vector<std::string> hiddenstems(const std::string& dir) {
    std::vector<std::string> found;
    const std::string prefix = ".fardel-packet-";
    for (const std::string& f : listdir(dir))
        if (f.compare(0, prefix.size(), prefix) == 0 && f.size() == prefix.size() + 8 + 1 + 8)
            found.push_back(f.substr(f.size() - 8));
    return found;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

TEST(OutgoingE2e, FromLeavesThePacketsOfAStoppedToAlone) {
    struct Row {
        const char* what;
        bool keeprecord, keephidden;  // what of the stopped run's is left
    };
    const std::vector<Row> rows = {
        {"hidden packet, record and its own name", true, true},
        {"its own name and the record", true, false},
        {"its own name and the hidden packet", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", NOSUCH);
        b.put(1, mail(250, 5));  // to ourselves: `from` would store it as ours
        RunResult r = b.run({"to", "250/5"});
        ASSERT_NE(r.status, 0) << r.out << r.err;
        std::vector<std::string> stems = hiddenstems(b.dir.path);
        ASSERT_EQ(stems.size(), 1u) << r.out << r.err;
        std::string stem = stems[0];
        ASSERT_EQ(stem.find_first_not_of("0123456789abcdef"), std::string::npos) << stem;
        std::string hidden = ".fardel-packet-00fa0005-" + stem, record = ".fardel-packed-00fa0005-" + stem;
        ASSERT_TRUE(fileexists(b.dir / hidden));
        ASSERT_TRUE(fileexists(b.dir / record));
        // As a run stopped while its archiver ran leaves it (and as `from`
        // finds it while the archiver of a live run works): the packet
        // under its own name as well.
        std::vector<std::string> packets{stem + ".PKT"};
        runsh("ln " + shquote(b.dir / hidden) + " " + shquote(b.dir / packets[0]));
        if (!row.keeprecord) runsh("rm " + shquote(b.dir / record));
        if (!row.keephidden) runsh("rm " + shquote(b.dir / hidden));
        // The outbound directory, empty, goes at the end of every run.
        std::vector<std::string> before = listdir(b.dir.path);
        before.erase(std::remove(before.begin(), before.end(), "FARDEL"), before.end());
        std::string bytes = readfile(b.dir / packets[0]);
        std::string area = readfile(b.file(1));

        r = b.run({"from", "all"});
        EXPECT_EQ(tail(r.out, "Left"), "Left packet " + upper(stem) + ".PKT" +
                                           " alone: it is outgoing mail that fardel to has yet to hand over\n"
                                           "\nNo messages unpacked.\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "LASTREAD"}));
        EXPECT_EQ(readfile(b.file(1)), area);
        std::vector<std::string> after = listdir(b.dir.path);
        after.erase(std::remove(after.begin(), after.end(), ".fardel-inbound-lock"), after.end());
        EXPECT_EQ(after, before);
        EXPECT_EQ(readfile(b.dir / packets[0]), bytes);
    }
}

// A bare packet that a flow-file mailer received under the name a stopped
// `to` is to give its own packet never takes that name here: it is moved
// in under the next free one and stored, and the packet of `to` stays its
// own.
TEST(OutgoingE2e, BarePacketNeverTakesTheNameOfAnOutgoingOne) {
    const std::string cfg = "NODE 250/7\r\nMAIL netmail\r\nFILES inbound\r\nMAILER BSO\r\n";
    Node7 b(cfg + NOSUCH);
    Msg out = mail(250, 5, 0x0100, 250, 7);
    writefile(b.dir / "netmail/1.MSG", msgfile(out));
    RunResult r = b.run({"to", "250/5"});
    ASSERT_NE(r.status, 0) << r.out << r.err;
    std::vector<std::string> stems = hiddenstems(b.dir.path);
    ASSERT_EQ(stems.size(), 1u) << r.out << r.err;
    std::string stem = stems[0];
    std::vector<std::string> before = listdir(b.dir.path);

    PMsg p;
    p.subject = "Bare";
    writefile(b.dir / ("inbound/" + stem + ".PKT"), packet({p}));
    writefile(b.dir / "FARDEL.CFG", cfg + CFG7.substr(CFG7.find("ARCHIVE")));
    r = b.run({"from", "all"});
    char next[16];
    std::snprintf(next, sizeof next, "%08lx", std::stoul(stem, nullptr, 16) + 1);
    EXPECT_EQ(r.out, HEAD7 + "Inbound packet " + stem + ".PKT taken as " + next +
                         ".PKT: its name is taken here\n\nOne message unpacked from no archives.\n");
    EXPECT_EQ(b.area(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    EXPECT_EQ(b.msg(1), msgfile(out));
    EXPECT_EQ(b.msg(2), msgfile(stored(p)));
    std::vector<std::string> after = listdir(b.dir.path);
    after.erase(std::remove(after.begin(), after.end(), ".fardel-inbound-lock"), after.end());
    before.erase(std::remove(before.begin(), before.end(), "FARDEL"), before.end());
    EXPECT_EQ(after, before);
}

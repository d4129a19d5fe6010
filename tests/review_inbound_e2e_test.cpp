// The inbound job met as a hostile user meets it: bundles whose names
// differ only in letter case, each of which is a bundle of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string arrived(const std::string& name) {
    return "\n\nUnpacking mail archive " + name + " from 250/5\n";
}

// Two bundles of one name but for its case, the older without a packet:
// each is extracted once, whichever spelling holds the mail, and only the
// one that gave mail goes.
TEST(ReviewInboundE2e, BundlesThatDifferOnlyInCaseAreEachExtracted) {
    struct Row {
        const char* empty;  // no packet in it, the older of the two
        const char* mail;
    } rows[] = {
        {"0000FFFE.MO0", "0000fffe.mo0"},
        {"0000fffe.mo0", "0000FFFE.MO0"},
        {"0000FfFe.Mo0", "0000fFfE.mO0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mail);
        Node7 b;
        PMsg p;
        b.bundle(row.empty, {{"readme", "no packet here"}});
        b.bundle(row.mail, {{"a.pkt", packet({p})}});
        settime(b.dir / (std::string("inbound/") + row.empty), "2024-03-04 10:00:00");
        settime(b.dir / (std::string("inbound/") + row.mail), "2024-03-05 10:00:00");
        RunResult r = b.run({"from", "250/5"});
        EXPECT_EQ(r.out, HEAD7 + arrived("0000FFFE.MO0") +
                             "inbound\\0000FFFE.MO0 does not appear to be a mail archive!\n" +
                             arrived("0000FFFE.MO0") + "\nOne message unpacked from 2 archives.\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{row.empty});
        ASSERT_EQ(b.area(), std::vector<std::string>{"1.MSG"});
        EXPECT_EQ(b.msg(1), msgfile(stored(p)));
    }
}

}  // namespace

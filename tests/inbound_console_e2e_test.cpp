// The inbound job's console as one stream: with standard output and
// standard error in the same file, the progress lines, the packet warnings,
// the listing file, the /o command's own output and the summary come in
// the order in which they happened, however the progress is gathered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string both(const Node7& b, const std::string& words) {
    RunResult r = runsh("cd " + shquote(b.dir.path) + " && unset TOVRIK TVCONFIG FARDEL_DRIVES TZ; " +
                        "export ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0; " + shquote(FARDEL_BIN) +
                        " " + words + " >both 2>&1");
    std::string s = readfile(b.dir / "both");
    std::remove((b.dir / "both").c_str());
    return s;
}

std::string msgs(int from, int to) {
    std::string s;
    for (int n = from; n <= to; ++n) s += "  Message #" + std::to_string(n) + "  \r";
    return s;
}

TEST(InboundConsole, OneStreamInTheOrderOfEvents) {
    Node7 b;
    // Misrouted, with the listing file beside it; cut short and of another
    // version, which stay; then a bundle of many messages.
    std::string misrouted = pkthead(251, 7) + pmsg(PMsg()) + pmsg(PMsg()) + le16(0);
    writefile(b.dir / "00000001.PKT", misrouted);
    writefile(b.dir / "PACKET.FLI", "ONE.TXT\r\nTWO.TXT\r\n");
    writefile(b.dir / "00000002.PKT", pkthead() + pmsg(PMsg()) + pmsg(PMsg()));
    writefile(b.dir / "00000003.PKT", pkthead(250, 7, 0) + pmsg(PMsg()) + le16(0));
    std::vector<PMsg> many(400);
    for (size_t i = 0; i < many.size(); ++i) many[i].text = std::string(100 + i * 7 % 3000, 'x') + "\r";
    b.bundle("0000fffe.MO0", {{"00000004.pkt", packet(many)}});
    // The command prints while the progress so far stands before it.
    writefile(b.dir / "cmd.sh", "#!/bin/sh\necho COMMAND\n");
    makeexec(b.dir / "cmd.sh");

    std::string got = both(b, "from 250/5 /o3,200 ./cmd.sh");
    std::string want = BANNER + "Using FARDEL.CFG\nWorking as node 250/7\n" + LOCKED +
                       "Unpacking packet 00000001.PKT\n" + "  Misrouted packet; meant for 251/7\n" + msgs(1, 2) +
                       "  File ONE.TXT\n  File TWO.TXT\n" + "Unpacking packet 00000002.PKT\n" + msgs(3, 4) +
                       "  Short packet          \n" + "  Packet 00000002.PKT stays: " + NOTWHOLE +
                       "Unpacking packet 00000003.PKT\n" + "  Invalid packet version (0)\n" +
                       "  Packet 00000003.PKT stays: " + NOTWHOLE + "Looking for mail from node 250/5\n" +
                       "\n\nUnpacking mail archive 0000FFFE.MO0 from 250/5\n" + "Unpacking packet 00000004.PKT\n" +
                       msgs(5, 204) + "COMMAND\n" + LOCKED + msgs(205, 404) + "COMMAND\n" + LOCKED + "COMMAND\n" +
                       "\n404 messages unpacked from one archive.\n";
    EXPECT_EQ(got, want);
    EXPECT_EQ(b.area().size(), 404u);
    EXPECT_EQ(b.msg(404), msgfile(stored(many.back())));
}

}  // namespace

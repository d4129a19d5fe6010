// A bundle from the peer tosser: its netmail for 250/7, packed and zipped
// by the tosser, is unpacked by `fardel from` on 250/7.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The peer scripts: FARDEL_PEERS names their directory.
std::string peers() {
    const char* d = std::getenv("FARDEL_PEERS");
    return std::string(d ? d : "/work/shared/peers") + "/crashmail/";
}

TEST(InboundPeer, BundleFromTheTosser) {
    const std::string PEERS = peers();
    if (runsh("command -v crashmail && test -x " + shquote(PEERS + "setup.sh")).status != 0)
        GTEST_SKIP() << "the peer tosser is not installed";
    TempDir cm;
    RunResult r = runsh("CM_NO_INSTALL=1 " + shquote(PEERS + "setup.sh") + " " + shquote(cm / "node5"));
    ASSERT_EQ(r.status, 0) << r.err;
    Msg m;
    m.from = "Local Sysop";
    m.to = "Joe Miller";
    m.subject = "From the tosser";
    m.datetime = "05 Mar 24  14:07:33";
    m.orignet = m.destnet = 250;
    m.orignode = 5;
    m.destnode = 7;
    m.attr = 0x0101;
    m.text = "Hello Joe,\r\rfrom the tosser.\r";
    writefile(cm / "node5/netmail/2.msg", msgfile(m));
    writefile(cm / "node5/outbound/cmindex", "2:250/7 0000fffe.su0\n");
    r = runsh(shquote(PEERS + "scan.sh") + " " + shquote(cm / "node5"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bundle;
    for (const std::string& n : listdir(cm / "node5/outbound"))
        if (n.rfind("0000fffe.", 0) == 0) bundle = n;
    ASSERT_FALSE(bundle.empty()) << "the tosser made no bundle for 250/7";

    Node7 b;
    runsh("cp " + shquote(cm / ("node5/outbound/" + bundle)) + " " + shquote(b.dir / ("inbound/" + bundle)));
    r = b.run({"from", "250/5"});
    std::string shown = bundle;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive " + shown + " from 250/5\n" +
                         "\nOne message unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});

    // The header as sent, Local cleared; the text as sent, then whatever
    // control lines the tosser added.
    std::string got = b.msg(1);
    Msg want = m;
    want.attr = 0x0001;
    std::string head = msgfile(want).substr(0, 190);
    ASSERT_GT(got.size(), 190 + m.text.size());
    EXPECT_EQ(got.substr(0, 190), head);
    EXPECT_EQ(got.substr(190, m.text.size()), m.text);
    EXPECT_EQ(got.back(), '\0');
    EXPECT_NE(got.find("\x01Via 2:250/5"), std::string::npos);
}

}  // namespace

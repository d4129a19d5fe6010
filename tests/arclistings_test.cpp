// arcpkt keeps the platform's directory listings across archiver runs:
// whatever an archiver does to the packet, the check that it has gone
// sees the directory as it is, with change notices and without them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
#include "msgbase/msgbase.h"
#include "outbound/arcpkt.h"
#include "mailer/attach.h"
#include "outbound/outbound.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class ArcListings : public ::testing::TestWithParam<bool>, public ArcBase {
protected:
    void SetUp() override {
        ASSERT_TRUE(enter());
        makedirs(base / "bin");
        ::setenv("PATH", (base / "bin" + ":" + oldpath).c_str(), 1);
        fardel::xwatchdirs(GetParam());
        fardel::mailer_type = fardel::MAILER_OLDTVK;
        fardel::nodecount = 0;
        fardel::his_net.clear();
        fardel::his_node.clear();
        fardel::his_arc.clear();
        fardel::his_unarc.clear();
        fardel::his_extension.clear();
        fardel::optsmax = 1048576;
    }
    void TearDown() override {
        fardel::xwatchdirs(true);
        leave();
    }

    void script(const std::string& name, const std::string& body) {
        writefile(base / ("bin/" + name), "#!/bin/sh\n" + body);
        makeexec(base / ("bin/" + name));
    }

    // A packet, with the listings of both directories read beforehand.
    void packet(const std::string& name) {
        writefile(base / name, "packet " + name);
        EXPECT_TRUE(fardel::xexists("00000001.pkt"));
        EXPECT_FALSE(fardel::xexists("FARDEL\\0000fffe.zzz"));
    }
};

TEST_P(ArcListings, ArchiverThatMovesThePacket) {
    struct Row {
        const char* tmpl;
    } rows[] = {{"zip -jmq %A %P"}, {"mvinto %A %P"}};
    script("mvinto", "mv \"$2\" \"$1\"\n");
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tmpl);
        fardel::arc_cmd_line = {r.tmpl};
        std::string pkt = "0000000" + std::to_string(++n) + ".PKT";
        writefile(base / pkt, "packet");
        EXPECT_TRUE(fardel::xexists(pkt));
        fardel::arcpkt(pkt, 100, 7 + n);
        EXPECT_FALSE(fileexists(base / pkt));
        EXPECT_FALSE(fardel::xexists(pkt));
    }
    const std::string token = fardel::marktoken();
    EXPECT_EQ(listdir(base / "NETMAIL"),
              (std::vector<std::string>{".fardel-attach-1-" + token, ".fardel-attach-2-" + token, "1.MSG", "2.MSG"}));
}

TEST_P(ArcListings, PacketLeftUnderAnotherNameCase) {
    // The archiver renames the packet to lower case and leaves it: the
    // packet is still there, whatever the listings held before.
    script("mvlower", "mv \"$2\" \"$(echo \"$2\" | tr A-Z a-z)\"\n");
    fardel::arc_cmd_line = {"mvlower %A %P"};
    packet("00000001.PKT");
    EXPECT_EXIT(fardel::arcpkt("00000001.PKT", 100, 7), ::testing::ExitedWithCode(1),
                "^Mail packet failed to be archived!\n: ");
    EXPECT_TRUE(fileexists(base / "00000001.pkt"));
    EXPECT_TRUE(listdir(base / "NETMAIL").empty());
}

INSTANTIATE_TEST_SUITE_P(Notices, ArcListings, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "On" : "Off"; });

}  // namespace

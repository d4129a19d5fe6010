// The inbound job's crash records: what they say on disk, and what the
// next run believes of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "inbound/journal.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

class Journal : public ::testing::Test, public InBase {
protected:
    void SetUp() override { ASSERT_TRUE(enter({})); }
    void TearDown() override { leave(); }
};

fardel::pktid packetid(const std::string& name, const std::string& bytes) {
    fardel::pktid id;
    id.name = name;
    id.size = static_cast<int64_t>(bytes.size());
    id.crc = fardel::crc32of(0, bytes.data(), bytes.size());
    return id;
}

// An entry for the packet (name, size, CRC), then for each message the
// highest number before it and a dot once it is stored; a later run adds
// an entry of its own. Only the packet it was written for is believed, and
// nothing is ever taken away.
TEST_F(Journal, PacketRecord) {
    EXPECT_EQ(fardel::crc32of(0, "123456789", 9), 0xCBF43926u);
    fardel::pktid a = packetid("a.pkt", "packet bytes");
    fardel::record r;
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 0);
    fardel::rstart(r, a);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-a.pkt.rec"));
    EXPECT_TRUE(fardel::rintent(r, 5));
    EXPECT_TRUE(fardel::radd(r, 6));
    EXPECT_TRUE(fardel::rintent(r, 6));
    EXPECT_TRUE(fardel::radd(r, 7));
    const std::string entry = "\nR " + fardel::marktoken() + "\nP 12 " + hex8(a.crc) + " a.pkt\n";
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt.rec"), entry + "?5.6?6.7");
    fardel::rclose(r);

    // A run that stopped between announcing a message and counting it.
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 2);
    EXPECT_EQ(fardel::rpending(r, a), -1);
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 7));
    fardel::rclose(r);
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 2);
    EXPECT_EQ(fardel::rpending(r, a), 7);
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 7));
    EXPECT_TRUE(fardel::radd(r, 8));
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt.rec"), entry + "?5.6?6.7" + entry + "?7" + entry + "?7.8");
    fardel::rclose(r);
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 3);
    EXPECT_EQ(fardel::rpending(r, a), -1);
    EXPECT_EQ(fardel::rstored(r, packetid("a.pkt", "other bytes!")), 0);  // same size, another CRC
    EXPECT_EQ(fardel::rstored(r, packetid("b.pkt", "packet bytes")), 0);
    fardel::rremove(r);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-a.pkt.rec"));
}

// A bundle record is believed while its bundle is there as it was; at the
// start of a run, records whose bundle or packet is gone are swept away,
// with the private directory and the records of earlier versions.
TEST_F(Journal, BundleRecordAndTheSweep) {
    writefile(base / "b.mo0", "zip");
    std::string path = fardel::xabspath("b.mo0");
    fardel::record r;
    ASSERT_TRUE(fardel::bundlerecord(r, "b.mo0", path));
    fardel::pktid a = packetid("A.PKT", "aaaa");
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 0));
    EXPECT_TRUE(fardel::radd(r, 1));
    fardel::rclose(r);
    std::string text = readfile(base / ".fardel-bundle-b.mo0.rec");
    EXPECT_EQ(text.substr(0, 4), "B 3 ") << text;
    EXPECT_NE(text.find(" " + path + "\n\nR " + fardel::marktoken() + "\nP 4 " + hex8(a.crc) + " A.PKT\n?0.1"),
              std::string::npos)
        << text;
    ASSERT_TRUE(fardel::bundlerecord(r, "b.mo0", path));
    EXPECT_EQ(fardel::rtotal(r), 1);
    fardel::rclose(r);

    // Kept while the bundle is there; its packets' records go with them.
    writefile(base / "C.PKT", "c");
    writefile(base / ".fardel-unpacked-C.PKT.rec", "\nP 1 00000000 C.PKT\n?0.");
    writefile(base / ".fardel-unpacked-D.PKT.rec", "\nP 1 00000000 D.PKT\n?0.");
    writefile(base / ".fardel-unpacked-C.PKT", "9999\n..");  // an earlier version's, or planted
    writefile(base / ".fardel-extracting", "b.mo0\n.\n");
    makedirs(base / ".fardel-extract/sub");
    writefile(base / ".fardel-extract/X.PKT", "x");
    fardel::settlerecords();
    EXPECT_EQ(listdir(base.path), (std::vector<std::string>{".fardel-bundle-b.mo0.rec", ".fardel-unpacked-C.PKT.rec",
                                                           "C.PKT", "b.mo0"}));
    // Another bundle of that name (another size): not believed.
    writefile(base / "b.mo0", "zip2");
    ASSERT_TRUE(fardel::bundlerecord(r, "b.mo0", path));
    EXPECT_EQ(fardel::rtotal(r), 0);
    fardel::rclose(r);
    fardel::xremove("b.mo0");
    fardel::settlerecords();
    EXPECT_EQ(listdir(base.path), (std::vector<std::string>{".fardel-unpacked-C.PKT.rec", "C.PKT"}));
}

}  // namespace

// The inbound job's crash records: what they say on disk, and what the
// next run believes of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config.h"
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

// The CRC-32 that names a packet: the standard one, the same whether the
// bytes come at once or in pieces of any size.
TEST(JournalCrc, StandardValuesInAnyPieces) {
    const struct {
        std::string bytes;
        uint32_t crc;
    } rows[] = {
        {"", 0u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fardel::crc32of(0, row.bytes.data(), row.bytes.size()), row.crc) << row.bytes;
        for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
            uint32_t c = fardel::crc32of(0, row.bytes.data(), cut);
            EXPECT_EQ(fardel::crc32of(c, row.bytes.data() + cut, row.bytes.size() - cut), row.crc) << cut;
        }
    }
}

// An entry for the packet (name, size, CRC), then for each message the
// highest number before it and a dot once it is stored, the dot and the
// next message's number in one write; a later run adds an entry of its
// own. Only the packet it was written for is believed, and nothing is ever
// taken away.
TEST_F(Journal, PacketRecord) {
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
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt.rec"), entry + "?5.6?6.7?7");
    fardel::rclose(r);

    // A run that stopped just after a count: the next message announced.
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 2);
    EXPECT_EQ(fardel::rpending(r, a), 7);
    // A message that other numbers were taken before: announced again.
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 9));
    fardel::rclose(r);
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 2);
    EXPECT_EQ(fardel::rpending(r, a), 9);
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 9));
    EXPECT_TRUE(fardel::radd(r, 10));
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt.rec"),
              entry + "?5.6?6.7?7" + entry + "?9" + entry + "?9.10?10");
    fardel::rclose(r);
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 3);
    // Announced, and no message after it: the packet's messages all skipped.
    EXPECT_EQ(fardel::rpending(r, a), 10);
    EXPECT_EQ(fardel::rstored(r, packetid("a.pkt", "other bytes!")), 0);  // same size, another CRC
    EXPECT_EQ(fardel::rstored(r, packetid("b.pkt", "packet bytes")), 0);
    fardel::rremove(r);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-a.pkt.rec"));
}

// While every message stored has its mark, what the record says waits in
// memory and goes in one write at the end of the packet, the same bytes
// as written one by one; a record removed drops what waited, and with the
// waiting off each goes at once again.
TEST_F(Journal, WritesWaitForThePacketsEnd) {
    fardel::pktid a = packetid("a.pkt", "packet bytes");
    const std::string rec = base / ".fardel-unpacked-a.pkt.rec";
    const std::string entry = "\nR " + fardel::marktoken() + "\nP 12 " + hex8(a.crc) + " a.pkt\n";
    fardel::record r;
    fardel::packetrecord(r, "a.pkt");
    fardel::rstart(r, a);
    fardel::rdefer(true);
    EXPECT_TRUE(fardel::rintent(r, 5));
    EXPECT_TRUE(fardel::radd(r, 6));
    EXPECT_TRUE(fardel::rintent(r, 6));
    EXPECT_TRUE(fardel::radd(r, 7));
    EXPECT_EQ(fardel::rstored(r, a), 2);
    EXPECT_EQ(readfile(rec), "");
    EXPECT_TRUE(fardel::rsave(r));
    EXPECT_EQ(readfile(rec), entry + "?5.6?6.7?7");
    // What waits goes with the close too.
    EXPECT_TRUE(fardel::radd(r, 8));
    EXPECT_EQ(readfile(rec), entry + "?5.6?6.7?7");
    fardel::rclose(r);
    EXPECT_EQ(readfile(rec), entry + "?5.6?6.7?7.8?8");
    fardel::packetrecord(r, "a.pkt");
    EXPECT_EQ(fardel::rstored(r, a), 3);
    EXPECT_EQ(fardel::rpending(r, a), 8);

    fardel::pktid b = packetid("b.pkt", "other packet");
    fardel::packetrecord(r, "b.pkt");
    fardel::rstart(r, b);
    EXPECT_TRUE(fardel::rintent(r, 9));
    fardel::rremove(r);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-b.pkt.rec"));

    fardel::rdefer(false);
    fardel::packetrecord(r, "a.pkt");
    fardel::rstart(r, a);
    EXPECT_TRUE(fardel::rintent(r, 9));
    EXPECT_EQ(readfile(rec), entry + "?5.6?6.7?7.8?8" + entry + "?9");
    fardel::rclose(r);
}

// Run only as the child of Journal.CountCutShortByAFullDisk, in its base
// directory, under a file-size limit: pads the record so that the disk
// takes ROOM bytes of the count of message 12, then counts it and
// announces the next.
TEST(JournalChild, CountUnderALimit) {
    const char* room = std::getenv("FARDEL_JOURNAL_ROOM");
    if (!room) GTEST_SKIP() << "runs as a child of Journal.CountCutShortByAFullDisk";
    // The limit, in bytes, is what a file too big for it keeps.
    FILE* probe = std::fopen("probe", "wb");
    ASSERT_NE(probe, nullptr);
    std::fwrite(std::string(8192, 'x').data(), 1, 8192, probe);
    std::fclose(probe);
    size_t limit = readfile("probe").size();
    std::remove("probe");
    fardel::pktid a = packetid("a.pkt", "packet bytes");
    std::string entry = "\nR " + fardel::marktoken() + "\nP 12 " + hex8(a.crc) + " a.pkt\n?11";
    size_t pad = limit - entry.size() - static_cast<size_t>(std::atoi(room));
    writefile(".fardel-unpacked-a.pkt.rec", std::string(pad - 1, '-') + "\n");
    fardel::record r;
    fardel::packetrecord(r, "a.pkt");
    fardel::rstart(r, a);
    ASSERT_TRUE(fardel::rintent(r, 11));
    bool counted = fardel::radd(r, 12);
    bool announced = fardel::rintent(r, 12);
    fardel::rclose(r);
    std::printf("<<%d %d>>\n", counted ? 1 : 0, announced ? 1 : 0);
}

// A full disk that takes only part of a count: whatever of the dot it
// took counts the message (which then stays stored), and the next message
// is announced again before it is stored; nothing of the dot, and the
// message is not counted.
TEST_F(Journal, CountCutShortByAFullDisk) {
    struct row {
        int room;  // bytes the disk takes of ".12?12"
        bool counted;
        long pending;  // what the next run takes of the record
    };
    const row rows[] = {{0, false, 11}, {1, true, -1}, {3, true, -1}, {5, true, 1}};
    fardel::pktid a = packetid("a.pkt", "packet bytes");
    for (const row& w : rows) {
        std::remove(".fardel-unpacked-a.pkt.rec");
        RunResult c = runsh("cd " + shquote(base.path) + " && trap '' XFSZ && ulimit -f 2 && FARDEL_JOURNAL_ROOM=" +
                            std::to_string(w.room) + " " + shquote(selfexe()) +
                            " --gtest_filter=JournalChild.CountUnderALimit");
        EXPECT_NE(c.out.find(w.counted ? "<<1 0>>" : "<<0 0>>"), std::string::npos) << w.room << c.out << c.err;
        std::string text = readfile(base / ".fardel-unpacked-a.pkt.rec");
        EXPECT_EQ(text.substr(text.rfind("?11")), "?11" + std::string(".12?12").substr(0, w.room)) << w.room;
        fardel::record r;
        fardel::packetrecord(r, "a.pkt");
        EXPECT_EQ(fardel::rstored(r, a), w.counted ? 1 : 0) << w.room;
        EXPECT_EQ(fardel::rpending(r, a), w.pending) << w.room;
        fardel::rclose(r);
    }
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

// A bundle that gave its mail goes with its record and its private
// directory: what it left there goes by name, and the directory is cleared
// whole only when something else is left in it; a name that reads as a
// path reaches nothing outside. A bundle replaced since its record was had
// is another file, and stays.
TEST_F(Journal, DoneBundlesGoWithTheirPrivateDirectory) {
    makedirs(base / "netmail");
    fardel::netmail = "netmail";
    writefile(base / "keep.pkt", "keep");
    const struct {
        std::string packet, extra;
        bool replaced;
    } rows[] = {{"a.pkt", "", false}, {"a.pkt", "left.txt", false}, {"a.pkt", "", true}, {"..\\keep.pkt", "", false}};
    for (const auto& w : rows) {
        SCOPED_TRACE(w.packet + " " + w.extra + (w.replaced ? " replaced" : ""));
        // Each row a run of its own.
        fardel::resetjournal();
        writefile(base / "b.mo0", "zip");
        std::string path = fardel::xabspath("b.mo0");
        fardel::record r;
        ASSERT_TRUE(fardel::bundlerecord(r, "b.mo0", path));
        std::string dir;
        ASSERT_TRUE(fardel::newextract(dir));
        writefile(base / (dir + "/" + w.packet), "pkt");
        if (!w.extra.empty()) writefile(base / (dir + "/" + w.extra), "x");
        if (w.replaced) writefile(base / "b.mo0", "another zip");
        fardel::rdone(r, true, path, "inbound\\b.mo0", dir, {w.packet});
        EXPECT_TRUE(fardel::rwaiting("b.mo0"));
        fardel::letgo();
        // Gone, it is still known for the rest of the run; another file
        // under its name is not.
        EXPECT_EQ(fardel::rwaiting("b.mo0"), !w.replaced);
        std::vector<std::string> left = {"keep.pkt", "netmail"};
        if (w.replaced) left.insert(left.begin(), "b.mo0");
        EXPECT_EQ(listdir(base.path), left);
        fardel::xremove("b.mo0");
    }
    fardel::dropextract();
}

}  // namespace

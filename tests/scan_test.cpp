// The message index and the scan of the netmail area.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class ScanTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string out, err;

    void SetUp() override { fardel::netmail = dir.path; }

    void msg(const std::string& name, int net, int node, int attr = 0) {
        Msg m;
        m.destnet = net;
        m.destnode = node;
        m.attr = attr;
        writefile(dir / name, msgfile(m));
    }

    void runscan() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fardel::scan();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
    }

    const fardel::mbent& at(int k) { return fardel::mb.at(static_cast<size_t>(k)); }
};

}  // namespace

TEST(MsgNumber, ReadsLikeAtoiWithin16Bits) {
    struct Case {
        const char* name;
        int number;
    } cases[] = {
        {"7.MSG", 7},       {"123.MSG", 123}, {" 12.MSG", 12},    {"+3.MSG", 3},
        {"12AB.MSG", 12},   {"NOTE.MSG", 0},  {"-0.MSG", 0},      {"32767.MSG", 32767},
        {"-5.MSG", -1},     {"32768.MSG", -1}, {"70000.MSG", -1}, {"99999999999999999999999.MSG", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(fardel::msgnumber(c.name), c.number) << c.name;
}

TEST_F(ScanTest, EmptyAreaPrintsNothing) {
    runscan();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(fardel::mnum, 0);
}

TEST_F(ScanTest, OnlySeven) {
    msg("7.MSG", 250, 7, 0x0102);
    runscan();
    EXPECT_EQ(err, "Scanning the message base.\n");
    EXPECT_EQ(out, "One message, number 7\n\n");
    EXPECT_EQ(fardel::mnum, 7);
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(at(k).present, 0) << "entry " << k;
    EXPECT_EQ(at(7).present, 1);
    EXPECT_EQ(at(7).net, 250);
    EXPECT_EQ(at(7).node, 7);
    EXPECT_EQ(at(7).attr, 0x0102);
    EXPECT_EQ(at(7).taken, 0);
}

TEST_F(ScanTest, IndexHasRoomForTheTargets) {
    msg("1.MSG", 250, 1);
    msg("2.MSG", -1, 300);
    msg("5.MSG", 250, 5);
    fardel::tnum = 2;
    runscan();
    EXPECT_EQ(out, "3 messages, highest is number 5\n\n");
    EXPECT_EQ(fardel::mnum, 5);
    EXPECT_EQ(fardel::mb.size(), 8u);
    EXPECT_EQ(at(2).net, -1);
    EXPECT_EQ(at(2).node, 300);
    EXPECT_EQ(at(3).present + at(4).present + at(6).present + at(7).present, 0);
}

TEST_F(ScanTest, UnreadableHeaderStaysPresentWithNoDestination) {
    msg("3.MSG", 250, 3);
    writefile(dir / "4.MSG", std::string(100, 'x'));
    msg("6.MSG", 250, 6);
    runscan();
    EXPECT_EQ(out, "Cannot read message #4\n3 messages, highest is number 6\n\n");
    EXPECT_EQ(err, "Scanning the message base.\n");
    EXPECT_EQ(at(4).present, 1);
    EXPECT_EQ(at(4).net, 0);
    EXPECT_EQ(at(4).node, 0);
    EXPECT_EQ(at(4).attr, 0);
    EXPECT_EQ(at(6).node, 6);
}

TEST_F(ScanTest, NamesWithoutANumberCountButMarkOnlyEntryZero) {
    msg("NOTE.MSG", 250, 9);
    msg("3.MSG", 250, 3);
    runscan();
    EXPECT_EQ(out, "2 messages, highest is number 3\n\n");
    EXPECT_EQ(at(0).present, 1);
    EXPECT_EQ(at(3).present, 1);
}

TEST_F(ScanTest, NumbersOutside16BitsGetNoEntry) {
    msg("-5.MSG", 250, 9);
    msg("70000.MSG", 250, 9);
    msg("32768.MSG", 250, 9);
    msg("2.MSG", 250, 2);
    runscan();
    EXPECT_EQ(out, "4 messages, highest is number 2\n\n");
    EXPECT_EQ(fardel::mnum, 2);
    EXPECT_EQ(fardel::mb.size(), 3u);
    EXPECT_EQ(at(0).present, 0);
    EXPECT_EQ(at(2).present, 1);
}

TEST_F(ScanTest, LowerCaseNamesCountLikeUpperCase) {
    msg("1.msg", 250, 1);
    msg("2.Msg", 250, 2);
    msg("notes.txt", 250, 3);
    runscan();
    EXPECT_EQ(out, "2 messages, highest is number 2\n\n");
    EXPECT_EQ(at(1).node, 1);
    EXPECT_EQ(at(2).node, 2);
}

TEST_F(ScanTest, UnchangedAreaIsNotScannedAgain) {
    msg("1.MSG", 250, 1);
    msg("2.MSG", 250, 2);
    msg("3.MSG", 250, 3);
    runscan();
    ASSERT_EQ(fardel::mnum, 3);
    // What a packet builder run leaves: flags taken, one message deleted.
    fardel::mb[1].taken = 1;
    fardel::mb[2].taken = 1;
    fardel::mb[2].present = 0;
    std::filesystem::remove(dir / "2.MSG");
    runscan();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(at(1).taken, 1);
    EXPECT_EQ(at(1).present, 1);
    EXPECT_EQ(at(2).taken, 1);
    EXPECT_EQ(at(2).present, 0);
    EXPECT_EQ(at(3).present, 1);
}

TEST_F(ScanTest, ChangedAreaIsScannedAgain) {
    msg("1.MSG", 250, 1);
    msg("2.MSG", 250, 2);
    msg("5.MSG", 250, 5);
    runscan();
    fardel::mb[1].taken = 1;
    // Same count, same highest number, but another message.
    std::filesystem::remove(dir / "2.MSG");
    msg("3.MSG", 250, 3);
    runscan();
    EXPECT_EQ(err, "Scanning the message base.\n");
    EXPECT_EQ(out, "3 messages, highest is number 5\n\n");
    EXPECT_EQ(at(1).taken, 0);
    EXPECT_EQ(at(2).present, 0);
    EXPECT_EQ(at(3).present, 1);
    EXPECT_EQ(at(3).node, 3);

    msg("9.MSG", 250, 9);
    runscan();
    EXPECT_EQ(out, "4 messages, highest is number 9\n\n");
    EXPECT_EQ(fardel::mnum, 9);
}

TEST_F(ScanTest, LargestIndexThatFits) {
    msg("6548.MSG", 250, 1);
    fardel::tnum = 4;  // 6548 + 4 + 1 = 6553 entries
    runscan();
    EXPECT_EQ(out, "One message, number 6548\n\n");
    EXPECT_EQ(fardel::mb.size(), 6553u);
}

// Every number up to the last a message can have has its entry, whatever
// the number of targets: the spare entries take no room from the numbers.
TEST_F(ScanTest, EveryMessageNumberFitsWhateverTheTargets) {
    struct Case {
        const char* name;
        int highest;
        int targets;
    } cases[] = {{"6549.MSG", 6549, 4}, {"6550.MSG", 6550, 4}, {"20000.MSG", 20000, 50},
                 {"32767.MSG", 32767, 0}, {"32767.MSG", 32767, 32767}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(c.targets) + " targets");
        TempDir area;
        writefile(area / c.name, msgfile(Msg{}));
        fardel::netmail = area.path;
        fardel::resetmsgbase();
        fardel::tnum = static_cast<int16_t>(c.targets);
        runscan();
        EXPECT_EQ(err, "Scanning the message base.\n");
        EXPECT_EQ(out, "One message, number " + std::to_string(c.highest) + "\n\n");
        EXPECT_EQ(fardel::mnum, c.highest);
        EXPECT_EQ(fardel::mb.size(), static_cast<size_t>(c.highest + c.targets + 1));
        EXPECT_EQ(at(c.highest).present, 1);
    }
}

// The order in which a directory's bundles are handed out, and the bundle
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundles/bundles.h"
#include "config/config.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// Every name of one pass over dir.
std::vector<std::string> pass(const std::string& dir) {
    std::vector<std::string> names;
    // Passing the directory opens a pass and nullptr continues it. The loop runs until nullptr
    // comes back, because a pass left open would make the next call carry on with the old names.
    for (const char* n = fardel::arcfind(dir.c_str()); n; n = fardel::arcfind(nullptr)) names.push_back(n);
    return names;
}

// The signed net difference decides first, highest first, then the node difference, then the older
// file. So 7FFF (32767) leads although it is the newest, and 8000 (-32768) ends although it is the
// oldest bundle; the three 00000001 names follow their times. Names come out in upper case.
TEST(Arcfind, OrderAndNameTest) {
    TempDir d;
    const char* files[][2] = {
        {"00000000.MO0", "1995-01-01 00:00:00"}, {"FFFF0000.TU1", "1993-01-01 00:00:00"},
        {"00000002.WE2", "1994-01-01 00:00:00"}, {"00010000.TH3", "1996-01-01 00:00:00"},
        {"80000000.SA1", "1990-01-01 00:00:00"}, {"7fff0000.su1", "1999-01-01 00:00:00"},
        {"00000001.MO0", "1995-06-01 10:00:00"}, {"00000001.TU0", "1993-06-01 10:00:02"},
        {"00000001.WE0", "1993-06-01 10:00:00"}, {"0000000a.we1", "1993-06-01 10:00:00"},
        {"README.TXT", "1990-01-01 00:00:00"},   {"12345678", "1990-01-01 00:00:00"},
        {"1234567.ABC", "1990-01-01 00:00:00"},
    };
    for (auto& f : files) {
        writefile(d / f[0], "x");
        settime(d / f[0], f[1]);
    }
    // A directory is not handed out even when its name qualifies.
    makedirs(d / "00000003.DIR");
    std::vector<std::string> want = {"7FFF0000.SU1", "00010000.TH3", "0000000A.WE1", "00000002.WE2",
                                     "00000001.WE0", "00000001.TU0", "00000001.MO0", "00000000.MO0",
                                     "FFFF0000.TU1", "80000000.SA1"};
    EXPECT_EQ(pass(d.path), want);
    // A new pass reads the directory again.
    std::filesystem::remove(d / "00010000.TH3");
    want.erase(want.begin() + 1);
    EXPECT_EQ(pass(d.path), want);
}

TEST(Arcfind, EqualBundlesBehindAnEarlierOneComeOutReversed) {
    // Same node, same time: equal in every key. 00000002.CCC sorts before
    // both and stands after them in the search order.
    TempDir d;
    for (const char* n : {"00000001.AAA", "00000001.BBB", "00000002.CCC"}) {
        writefile(d / n, "x");
        settime(d / n, "1993-06-01 10:00:00");
    }
    EXPECT_EQ(pass(d.path), (std::vector<std::string>{"00000002.CCC", "00000001.BBB", "00000001.AAA"}));
}

TEST(Arcfind, PassProtocol) {
    TempDir empty, d;
    EXPECT_EQ(fardel::arcfind(empty.path.c_str()), nullptr);
    EXPECT_EQ(fardel::arcfind((empty / "missing").c_str()), nullptr);
    // With no pass open, nullptr finds nothing.
    EXPECT_EQ(fardel::arcfind(nullptr), nullptr);

    for (const char* n : {"00000001.MO0", "00000002.MO0", "00000003.MO0"}) writefile(d / n, "x");
    const char* first = fardel::arcfind(d.path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "00000003.MO0");
    // Changes during a pass do not disturb it; the directory is ignored.
    std::filesystem::remove(d / "00000002.MO0");
    writefile(d / "00000009.MO0", "x");
    // The first call gathered the names, so the removed file is still handed out, and the path of
    // another directory does not start a new pass.
    const char* second = fardel::arcfind(empty.path.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second, "00000002.MO0");
    const char* third = fardel::arcfind(nullptr);
    ASSERT_NE(third, nullptr);
    EXPECT_STREQ(third, "00000001.MO0");
    EXPECT_EQ(fardel::arcfind(nullptr), nullptr);
    // Reaching the end closed the pass, so this call reads the directory afresh: 9 has appeared
    // and 2 is gone.
    EXPECT_EQ(pass(d.path), (std::vector<std::string>{"00000009.MO0", "00000003.MO0", "00000001.MO0"}));
}

// ------------------------------------------------------------------ who

class Who : public ::testing::Test {
protected:
    TempDir base;
    // The directories are created in lower case and configured in upper case, so who has to find
    // them whatever the letter case. The expected nodes are worked out from 250/17.
    void SetUp() override {
        makedirs(base / "out");
        makedirs(base / "in");
        fardel::fardeldir = base / "OUT";
        fardel::netsafer = base / "IN";
        fardel::ournet = 250;
        fardel::ournode = 17;
    }
    void put(const std::string& path, size_t size, const std::string& when) {
        writefile(path, std::string(size, 'b'));
        settime(path, when);
    }
    // Returns what who prints and passes its result out through count. The flush brings buffered
    // text into the capture before it is read.
    std::string table(int16_t inbound, int16_t& count) {
        ::testing::internal::CaptureStdout();
        count = fardel::who(inbound);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

// The receiver is our address minus the differences: 00FA0005 gives net 250 - 250 = 0 and node 17
// - 5 = 12, and a net of 0 is left out. README.TXT adds nothing to the total: 10 + 1234 + 2500 =
// 3744. The year is printed as years since 1900, so 2000 shows as 100.
TEST_F(Who, OutboundTable) {
    put(base / "out/00000001.MO0", 1234, "1992-03-05 14:07:33");
    put(base / "out/00fa0005.tu1", 10, "2000-01-02 03:04:05");
    put(base / "out/FFFF0000.WE2", 2500, "2001-12-31 23:59:58");
    put(base / "out/README.TXT", 99, "2001-12-31 23:59:58");
    int16_t count = 0;
    EXPECT_EQ(table(0, count),
              "Looking for outbound mail archives.\n"
              "\n   archive   |   size   |      created      |    to \n"
              "-------------+----------+-------------------+----------\n"
              "00FA0005.TU1 |       10 | 01/02/100 03:04:05 |      12\n"
              "00000001.MO0 |     1234 | 03/05/92 14:07:33 |  250/16  \n"
              "FFFF0000.WE2 |     2500 | 12/31/101 23:59:58 |  251/17  \n"
              "Total              3744\n"
              "\n3 mail archives found\n");
    EXPECT_EQ(count, 3);
}

TEST_F(Who, InboundTables) {
    // Starts at -1, so the 0 checked below must have come from who.
    int16_t count = -1;
    EXPECT_EQ(table(1, count), "Looking for inbound mail archives.\nNo mail archives found.\n");
    EXPECT_EQ(count, 0);

    // The sender is our address plus the differences, so the node is 17 + 1 = 18. A single bundle
    // has its own wording in the last line.
    put(base / "in/00000001.MO0", 1234, "1992-03-05 14:07:33");
    EXPECT_EQ(table(1, count),
              "Looking for inbound mail archives.\n"
              "\n   archive   |   size   |      created      |   from\n"
              "-------------+----------+-------------------+----------\n"
              "00000001.MO0 |     1234 | 03/05/92 14:07:33 |  250/18  \n"
              "Total              1234\n"
              "\nOne mail archive found\n");
    EXPECT_EQ(count, 1);

    put(base / "in/FFFF0000.TU1", 1000, "1992-03-06 00:00:00");
    // FF06 is -250, so the net is 0 and only the node is printed. An empty file is listed and
    // counted too.
    put(base / "in/ff060000.TU1", 0, "1992-03-06 00:00:00");  // from 0/17
    EXPECT_EQ(table(1, count),
              "Looking for inbound mail archives.\n"
              "\n   archive   |   size   |      created      |   from\n"
              "-------------+----------+-------------------+----------\n"
              "00000001.MO0 |     1234 | 03/05/92 14:07:33 |  250/18  \n"
              "FFFF0000.TU1 |     1000 | 03/06/92 00:00:00 |  249/17  \n"
              "FF060000.TU1 |        0 | 03/06/92 00:00:00 |      17\n"
              "Total              2234\n"
              "\n3 mail archives found\n");
    EXPECT_EQ(count, 3);
}

}  // namespace

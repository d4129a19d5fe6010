// The name of a bundle: made from a node, read back to the node, its
// extensions, and the names that are never a bundle's.
#include <gtest/gtest.h>

#include <string>

#include "bundles/name.h"
#include "config/config.h"
#include "platform/platform.h"

namespace {

// Weekday and day of month are set independently, so a row can pair them freely; year and month
// stay fixed.
fardel::localtm tm(int wday, int mday, int hour, int min) {
    fardel::localtm t{};
    t.year = 1992;
    t.mon = 2;
    t.wday = wday;
    t.mday = mday;
    t.hour = hour;
    t.min = min;
    return t;
}

// Sets the globals that differences are counted from. They outlast a test, so each test that needs
// them sets them first.
void weare(int net, int node) {
    fardel::ournet = static_cast<int16_t>(net);
    fardel::ournode = static_cast<int16_t>(node);
}

// Each half of the name is our number minus theirs as four hex digits, net first, modulo 65536.
// From 100/5 to 100/7 gives 0 and -2, hence 0000fffe; -32768 minus 32767 is -65535, which wraps to
// 0001.
TEST(BundleName, BaseFromDifferences) {
    struct Row {
        int ournet, ournode, net, node;
        const char* want;
    } rows[] = {
        {100, 5, 100, 7, "0000fffe"},   {100, 5, 101, 5, "ffff0000"}, {100, 5, 101, 6, "ffffffff"},
        {100, 5, 100, 5, "00000000"},   {100, 5, 99, 4, "00010001"},  {250, 17, 0, 0, "00fa0011"},
        {-32768, 0, 32767, 0, "00010000"}, {32767, 0, -32768, 0, "ffff0000"},
    };
    for (const Row& r : rows) {
        weare(r.ournet, r.ournode);
        EXPECT_EQ(fardel::bundlebase(static_cast<int16_t>(r.net), static_cast<int16_t>(r.node)), r.want)
            << "us " << r.ournet << "/" << r.ournode << ", to " << r.net << "/" << r.node;
        EXPECT_EQ(fardel::bundlename(static_cast<int16_t>(r.net), static_cast<int16_t>(r.node), "MO0"),
                  std::string(r.want) + ".MO0");
    }
}

// Good names and near misses, as the directory search hands them out.
TEST(BundleName, WhichQualify) {
    // A name needs eight digits from 0-9 and A-F, a dot, and one to three characters without
    // lower-case letters, spaces or tabs; a second dot may be among them. The digits are two
    // signed 16-bit halves: ABCD is 43981, less 65536 gives -21555.
    struct Row {
        const char* name;
        bool ok;
        int netdiff, nodediff;
    } rows[] = {
        {"0001FFFF.MO0", true, 1, -1},  {"80000000.TU1", true, -32768, 0}, {"7FFF0001.A", true, 32767, 1},
        {"00FA0011.WE", true, 250, 17}, {"ABCDEF09.!#_", true, -21555, -4343},
        {"00000000.A.B", true, 0, 0},   {"00000000.\xc3\xa9", true, 0, 0},
        {"README.TXT", false, 0, 0},    {"12345678", false, 0, 0},         {"12345678.", false, 0, 0},
        {"1234567.ABC", false, 0, 0},   {"123456789.ABC", false, 0, 0},    {"0001FFFG.MO0", false, 0, 0},
        {"0001ffff.MO0", false, 0, 0},  {"0001FFFF.mo0", false, 0, 0},     {"0001FFFF.MOz", false, 0, 0},
        {"+001FFFF.MO0", false, 0, 0},  {"-001FFFF.MO0", false, 0, 0},     {"0x01FFFF.MO0", false, 0, 0},
        {"0X01FFFF.MO0", false, 0, 0},  {" 001FFFF.MO0", false, 0, 0},     {"0001FFFF.MO0X", false, 0, 0},
        {"0001FFFF.M O", false, 0, 0},  {"0001FFFF.MO\t", false, 0, 0},    {"0001 FFF.MO0", false, 0, 0},
        {"0001FFFF MO0", false, 0, 0},  {"0001FFFF..", true, 1, -1},       {"", false, 0, 0},
    };
    for (const Row& r : rows) {
        // No accepted row yields 99, so a 99 left afterwards shows that the parser wrote nothing.
        int16_t netdiff = 99, nodediff = 99;
        bool ok = fardel::parsebundlename(r.name, netdiff, nodediff);
        EXPECT_EQ(ok, r.ok) << "[" << r.name << "]";
        if (ok && r.ok) {
            EXPECT_EQ(netdiff, r.netdiff) << r.name;
            EXPECT_EQ(nodediff, r.nodediff) << r.name;
        } else if (!ok) {
            EXPECT_EQ(netdiff, 99) << r.name;
        }
    }
}

// Our bundle's name gives back its node; the same digits in an inbound
// bundle's name were made by the sender, from its side.
TEST(BundleName, NodeFromName) {
    // bundleto takes our number minus the signed half, bundlefrom our number plus it. For 100/5
    // and 0000FFFE the node half is -2, giving 7 as receiver and 3 as sender. Results wrap at 16
    // bits: -32768 - 1 becomes 32767.
    struct Row {
        int ournet, ournode;
        const char* name;
        int to_net, to_node, from_net, from_node;
    } rows[] = {
        {100, 5, "0000FFFE.MO0", 100, 7, 100, 3},
        {100, 5, "00000000.TU1", 100, 5, 100, 5},
        {250, 17, "00FA0011.WE2", 0, 0, 500, 34},
        {-32768, 0, "00010000.SA1", 32767, 0, -32767, 0},
        {32767, 0, "FFFF0000.SU0", -32768, 0, 32766, 0},
    };
    for (const Row& r : rows) {
        weare(r.ournet, r.ournode);
        int16_t net = 0, node = 0;
        ASSERT_TRUE(fardel::bundleto(r.name, net, node)) << r.name;
        EXPECT_EQ(net, r.to_net) << r.name;
        EXPECT_EQ(node, r.to_node) << r.name;
        // Naming the node just found must give the same digits back. bundlename writes lower case,
        // hence upcase; bundlefrom overwrites net and node, so this comes first.
        EXPECT_EQ(fardel::upcase(fardel::bundlename(net, node, "X")).substr(0, 8), std::string(r.name, 8));
        ASSERT_TRUE(fardel::bundlefrom(r.name, net, node)) << r.name;
        EXPECT_EQ(net, r.from_net) << r.name;
        EXPECT_EQ(node, r.from_node) << r.name;
    }
    int16_t net = 7, node = 7;
    EXPECT_FALSE(fardel::bundleto("0000fffe.MO0", net, node));
    EXPECT_FALSE(fardel::bundlefrom("0000FFFE.", net, node));
    EXPECT_EQ(net, 7);
}

// The day form ends in the number of 36-minute steps since midnight as one base-36 digit, starting
// over at 21:36; 12:00 is step 20, so K. The other form is day * 1440 + minutes since midnight in
// three base-36 digits: day 1 at 0:00 is 1440 = 1 * 1296 + 4 * 36, so 140. Day 31 at 23:59 is
// 46079, still below 46656, where a fourth digit would start.
TEST(BundleName, Extensions) {
    struct Row {
        fardel::localtm t;
        const char* day;
        const char* base36;
    } rows[] = {
        {tm(0, 1, 0, 0), "SU0", "140"},     {tm(1, 1, 0, 36), "MO1", "150"},
        {tm(2, 15, 21, 35), "TUZ", "HNZ"},  {tm(3, 15, 21, 36), "WE0", "HO0"},
        {tm(6, 31, 23, 59), "SA3", "ZJZ"},  {tm(4, 10, 12, 0), "THK", "BO0"},
        {tm(5, 10, 23, 59), "FR3", "C7Z"},
    };
    for (const Row& r : rows) {
        std::string when = "wday " + std::to_string(r.t.wday) + " day " + std::to_string(r.t.mday) + " " +
                           std::to_string(r.t.hour) + ":" + std::to_string(r.t.min);
        EXPECT_EQ(fardel::dayext(r.t), r.day) << when;
        EXPECT_EQ(fardel::base36ext(r.t), r.base36) << when;
    }
}

// Only a name for a node that can be is one of our bundles: a file named
// by another node's own address reads as one for a negative node.
TEST(BundleName, OurBundlesAreForNodesThatCanBe) {
    // Seen from 250/5, 00FA0007 stands for node 5 - 7 = -2 and 00FB0000 for net 250 - 251 = -1, so
    // both are refused, while 0/0 is accepted.
    struct Row {
        const char* name;
        bool ours;
        int net, node;
    } rows[] = {
        {"0000FFFE.67J", true, 250, 7}, {"00FA0005.MO0", true, 0, 0}, {"00FA0007.ABC", false, 0, 0},
        {"00FB0000.TU1", false, 0, 0},  {"0000FFFE.XYZ", true, 250, 7},
    };
    for (const Row& r : rows) {
        weare(250, 5);
        int16_t net = 99, node = 99;
        EXPECT_EQ(fardel::ourbundle(r.name, net, node), r.ours) << r.name;
        EXPECT_EQ(net, r.ours ? r.net : 99) << r.name;
        EXPECT_EQ(node, r.ours ? r.node : 99) << r.name;
    }
}

// The extension tried next when a name is taken.
TEST(BundleName, NextExtension) {
    // With day set only the last character moves, and Z returns to 0 beside unchanged weekday
    // letters. Otherwise Z carries to the left: 14Z becomes 150, and ZZZ wraps to 000.
    struct Row {
        const char* ext;
        bool day;
        const char* want;
    } rows[] = {
        {"MO0", true, "MO1"}, {"MO9", true, "MOA"}, {"MOZ", true, "MO0"}, {"SUz", true, "SU0"},
        {"140", false, "141"}, {"14Z", false, "150"}, {"1ZZ", false, "200"}, {"ZZZ", false, "000"},
        {"MOZ", false, "MP0"}, {"AB", true, "AC"},   {"a9", false, "aA"},  {"", false, ""},
    };
    for (const Row& r : rows) EXPECT_EQ(fardel::nextext(r.ext, r.day), r.want) << r.ext << " " << r.day;
}

// The mailer's own files take names that read as bundle names.
TEST(BundleName, NeverTaken) {
    for (const char* e : {"flo", "BSY", "out", "clo", "hlo", "dlo", "ilo", "cut", "hut", "dut", "iut", "try",
                          "hld", "req", "Csy", "sts", "PNT"}) {
        EXPECT_TRUE(fardel::isctlext(e)) << e;
        EXPECT_TRUE(fardel::isreservedext(e)) << e;
    }
    // The whole extension has to match, in any letter case: FL and FLOX are each one character off
    // flo. PKT is reserved without being a control extension.
    for (const char* e : {"67J", "MO0", "FL", "FLOX", "PKT", "", "BSZ"})
        EXPECT_FALSE(fardel::isctlext(e)) << e;
    for (const char* e : {"PKT", "pkt", "Pkt"}) EXPECT_TRUE(fardel::isreservedext(e)) << e;
    for (const char* e : {"PK", "PKTX", "MO0"}) EXPECT_FALSE(fardel::isreservedext(e)) << e;
}

// The names a bundle is set aside under, and which names read as one of
// them: exactly those made, beside a bundle name.
TEST(BundleName, SetAsideNames) {
    EXPECT_EQ(fardel::asidename("0000fffe.MO0", 0), "0000fffe.MO0.bad");
    EXPECT_EQ(fardel::asidename("0000fffe.MO0", 1), "0000fffe.MO0.bad.1");
    EXPECT_EQ(fardel::asidename("0000FFFE.MO0", 12), "0000FFFE.MO0.bad.12");
    struct Row {
        const char* native;
        const char* bundle;  // nullptr: no name of a bundle set aside
    } rows[] = {
        {"0000fffe.MO0.bad", "0000FFFE.MO0"},
        {"0000fffe.mo0.bad.1", "0000FFFE.MO0"},
        {"0001FFFE.SA3.bad.999", "0001FFFE.SA3"},
        {"0000fffe.MO0.BAD", nullptr},       // not ours: a tosser's, perhaps
        {"0000fffe.MO0.bad.0", nullptr},     // the first is ".bad"
        {"0000fffe.MO0.bad.01", nullptr},
        {"0000fffe.MO0.bad.", nullptr},
        {"0000fffe.MO0.bad.1x", nullptr},
        {"0000fffe.MO0.bak", nullptr},
        {"0000fffe.bad", nullptr},           // a tosser's bad packet, no bundle of ours
        {"readme.bad", nullptr},
        {"0000fffe.MO0.bad.bad", nullptr},
        {".bad", nullptr},
    };
    for (const Row& r : rows) {
        std::string bundle = "unchanged";
        EXPECT_EQ(fardel::parseasidename(r.native, bundle), r.bundle != nullptr) << r.native;
        EXPECT_EQ(bundle, r.bundle ? r.bundle : "unchanged") << r.native;
    }
}

}  // namespace

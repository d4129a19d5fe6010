// Address matching in process: a target against an address, and which
// addresses are ours.
#include <gtest/gtest.h>

#include <cstdint>

#include "config/config.h"

namespace {

class Matching : public ::testing::Test {
protected:
    void SetUp() override {
        fardel::ournet = 250;
        fardel::ournode = 5;
        fardel::akanet = {300};
        fardel::akanode = {8};
        fardel::naka = 1;
    }
};

TEST_F(Matching, TableBothWaysRound) {
    struct Row {
        int net1, node1, net2, node2, want;
    };
    const Row rows[] = {
        {-1, -1, 100, 1, 1},   // ALL, not ours
        {-1, -1, 250, 5, 0},   // ALL, ours
        {-1, -1, 300, 8, 0},   // ALL, an alias
        {-1, 1, 100, 1, 1},    // ALL/n, node n
        {-1, 5, 250, 5, 0},    // ALL/n, ours
        {-1, 8, 300, 8, 0},    // ALL/n, an alias
        {-1, 1, 100, 2, 0},    // ALL/n, another node
        {100, -1, 100, 7, 1},  // m/ALL, net m
        {250, -1, 250, 5, 0},  // m/ALL, ours
        {250, -1, 250, 6, 1},  // m/ALL, our net but not us
        {100, -1, 101, 7, 0},  // m/ALL, another net
        {250, 5, 250, 5, 1},   // exact, ours
        {300, 8, 300, 8, 1},   // exact, an alias
        {100, 1, 100, 1, 1},   // exact
        {100, 1, 100, 2, 0},   // exact, other node
        {100, 1, 101, 1, 0},   // exact, other net
        {-1, 0, -1, 0, 0},     // (-1, 0) is ours: nothing matches it
        {-1, -1, -1, 0, 0},
        {-1, -1, 250, -1, 1},  // two entries: ALL covers 250/ALL
        {-1, 5, 7, -1, 0},     // ALL/5 against 7/ALL
    };
    for (const Row& r : rows) {
        auto a = [](int v) { return static_cast<int16_t>(v); };
        EXPECT_EQ(fardel::testaddr(a(r.net1), a(r.node1), a(r.net2), a(r.node2)), r.want)
            << r.net1 << "/" << r.node1 << " against " << r.net2 << "/" << r.node2;
        EXPECT_EQ(fardel::testaddr(a(r.net2), a(r.node2), a(r.net1), a(r.node1)), r.want)
            << r.net2 << "/" << r.node2 << " against " << r.net1 << "/" << r.node1;
    }
}

TEST_F(Matching, OursWithAndWithoutAliases) {
    EXPECT_EQ(fardel::isus(-1, 0), 1);
    EXPECT_EQ(fardel::isus(250, 5), 1);
    EXPECT_EQ(fardel::isus(300, 8), 1);
    EXPECT_EQ(fardel::isus(250, 6), 0);
    EXPECT_EQ(fardel::isus(300, 5), 0);
    fardel::naka = 0;
    EXPECT_EQ(fardel::isus(300, 8), 0);
    EXPECT_EQ(fardel::testaddr(-1, -1, 300, 8), 1);
    EXPECT_EQ(fardel::isus(-1, 0), 1);
    // An alias of 0/0 (as MAIL.SYS may give) is ours like any other.
    fardel::akanet = {0};
    fardel::akanode = {0};
    fardel::naka = 1;
    EXPECT_EQ(fardel::testaddr(-1, -1, 0, 0), 0);
}

}  // namespace

// The rule that turns a packed message into a stored one: which fields are
// copied, which attribute bits change, and how the strings are cut.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/record.h"
#include "config/config.h"
#include "inbound/unpack.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// Makes us 250/5 with the single alias 100/9; naka must agree with the length of the two alias
// lists. The reset on both sides keeps these global settings from reaching other tests.
class StoredHeader : public ::testing::Test {
protected:
    void SetUp() override {
        resetall();
        fardel::ournet = 250;
        fardel::ournode = 5;
        fardel::akanet = {100};
        fardel::akanode = {9};
        fardel::naka = 1;
    }
    void TearDown() override { resetall(); }
};

// Fields not set here are zero. The origin 300/-7 differs from the destinations in the table, so a
// swapped field shows, and the negative node shows that the sign survives.
fardel::pmsghdr packed(int16_t destnet, int16_t destnode, uint16_t attr) {
    fardel::pmsghdr pm{};
    pm.msgtype = 2;
    pm.orignet = 300;
    pm.orignode = -7;
    pm.destnet = destnet;
    pm.destnode = destnode;
    pm.attr = attr;
    pm.cost = 42;
    return pm;
}

// The addresses, the cost and the attribute.
TEST_F(StoredHeader, FieldsAndAttributes) {
    // For 0x0103 to 250/6, Local (0x0100) is cleared, leaving 0x0003, and In transit (0x0020) is
    // added, giving 0x0023. On a message to us nothing is added, so 0xFFFF only loses Local and
    // becomes 0xFEFF. With net -1 the node becomes 0 and the message still counts as ours; with -2
    // it does not.
    struct Row {
        const char* what;
        int16_t destnet, destnode;
        uint16_t attr;
        int16_t wantnet, wantnode;
        uint16_t wantattr;
    } rows[] = {
        {"ours, plain", 250, 5, 0x0001, 250, 5, 0x0001},
        {"an alias of ours", 100, 9, 0x0002, 100, 9, 0x0002},
        {"Local cleared", 250, 5, 0x0100, 250, 5, 0x0000},
        {"every bit, ours", 250, 5, 0xFFFF, 250, 5, 0xFEFF},
        {"another system: In transit", 250, 6, 0x0103, 250, 6, 0x0023},
        {"In transit kept", 250, 6, 0x0020, 250, 6, 0x0020},
        {"In transit kept on ours too", 250, 5, 0x0020, 250, 5, 0x0020},
        {"negative net: node 0, ours", -1, 5, 0x0000, -1, 0, 0x0000},
        {"other negative net: node 0, not ours", -2, 5, 0x0000, -2, 0, 0x0020},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fardel::msghdr h = fardel::storedheader(packed(r.destnet, r.destnode, r.attr), {});
        EXPECT_EQ(h.destnet, r.wantnet);
        EXPECT_EQ(h.destnode, r.wantnode);
        EXPECT_EQ(h.attr, r.wantattr);
        EXPECT_EQ(h.orignet, 300);
        EXPECT_EQ(h.orignode, -7);
        EXPECT_EQ(h.cost, 42);
        EXPECT_EQ(h.timesread, 0);
        EXPECT_EQ(h.replyto, 0);
        EXPECT_EQ(h.nextreply, 0);
        for (uint8_t b : h.fill) EXPECT_EQ(b, 0);
    }
}

// Each string into its own field, cut to the field's width less one, the
// rest of the field zero.
TEST_F(StoredHeader, Strings) {
    // The over-long row cuts 24, 50, 36 and 90 characters to 19, 35, 35 and 71. The sender's 36 is
    // the closest case: it would fill its field exactly and leave no room for the closing NUL.
    struct Row {
        const char* what;
        fardel::packedtext in;
        std::string date, to, from, subject;
    } rows[] = {
        {"as given",
         {"05 Mar 92  14:07:33", "Sysop", "Joe Point", "Re: hello"},
         "05 Mar 92  14:07:33",
         "Sysop",
         "Joe Point",
         "Re: hello"},
        {"empty", {"", "", "", ""}, "", "", "", ""},
        {"too long",
         {std::string(24, 'd'), std::string(50, 't'), std::string(36, 'f'), std::string(90, 's')},
         std::string(19, 'd'),
         std::string(35, 't'),
         std::string(35, 'f'),
         std::string(71, 's')},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fardel::msghdr h = fardel::storedheader(packed(250, 5, 0), r.in);
        // Comparing the whole field, not just the text up to its first NUL, also catches stray
        // bytes left after the string.
        EXPECT_EQ(std::string(h.datetime, sizeof h.datetime), field(r.date, fardel::DATETIME_LEN));
        EXPECT_EQ(std::string(h.toname, sizeof h.toname), field(r.to, fardel::TONAME_LEN));
        EXPECT_EQ(std::string(h.fromname, sizeof h.fromname), field(r.from, fardel::FROMNAME_LEN));
        EXPECT_EQ(std::string(h.subject, sizeof h.subject), field(r.subject, fardel::SUBJECT_LEN));
        EXPECT_EQ(h.destnode, 5);  // no string runs into the words after it
        EXPECT_EQ(h.timesread, 0);
    }
}

}  // namespace

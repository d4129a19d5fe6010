// The inbound job's crash records: what they say on disk, and what the
// next run believes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/journal.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class Journal : public ::testing::Test, public InBase {
protected:
    void SetUp() override { ASSERT_TRUE(enter({})); }
    void TearDown() override { leave(); }
};

fardel::findent packetent(const std::string& name, int64_t size) {
    fardel::findent p;
    p.name = fardel::upcase(name);
    p.native = name;
    p.size = size;
    return p;
}

// One byte a message after the packet's size line; a size line that is not
// the packet's is another packet's record and is not believed.
TEST_F(Journal, UnpackingRecord) {
    fardel::journal j;
    fardel::jopen(j, packetent("a.pkt", 120));
    EXPECT_EQ(j.done, 0);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-a.pkt"));
    fardel::jadd(j);
    fardel::jadd(j);
    fardel::jadd(j);
    EXPECT_EQ(j.done, 3);
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt"), "120\n...");
    fardel::jlower(j, 2);
    EXPECT_EQ(j.done, 1);
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt"), "120\n.");
    fardel::jclose(j);

    fardel::jopen(j, packetent("a.pkt", 120));
    EXPECT_EQ(j.done, 1);
    fardel::jadd(j);
    EXPECT_EQ(readfile(base / ".fardel-unpacked-a.pkt"), "120\n..");
    fardel::jopen(j, packetent("a.pkt", 121));
    EXPECT_EQ(j.done, 0);
    fardel::jremove(j);
    EXPECT_FALSE(fileexists(base / ".fardel-unpacked-a.pkt"));
}

// A run that ended inside the unarchiver: its packets go when the bundle
// still holds them, and stay when the bundle is gone or the record is cut.
TEST_F(Journal, ExtractionRecord) {
    struct Row {
        const char* what;
        bool bundle;
        bool cut;
        std::vector<std::string> left;
    } rows[] = {
        {"bundle still there", true, false, {"OLD.PKT", "bundle.mo0"}},
        {"bundle gone", false, false, {".fardel-unpacked-NEW.PKT", "NEW.PKT", "OLD.PKT"}},
        {"record cut short", true, true, {".fardel-unpacked-NEW.PKT", "NEW.PKT", "OLD.PKT", "bundle.mo0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const std::string& f : listdir(base.path)) fardel::xremove(f);
        writefile(base / "OLD.PKT", "old");
        if (r.bundle) writefile(base / "bundle.mo0", "zip");
        fardel::markextract("bundle.mo0", {"OLD.PKT"});
        EXPECT_EQ(readfile(base / ".fardel-extracting"), "bundle.mo0\nOLD.PKT\n.\n");
        if (r.cut) writefile(base / ".fardel-extracting", "bundle.mo0\nOLD.PKT\n");
        writefile(base / "NEW.PKT", "cut");
        writefile(base / ".fardel-unpacked-NEW.PKT", "3\n.");
        fardel::settleextract();
        // The record itself goes in every case.
        EXPECT_EQ(listdir(base.path), r.left);
    }
}

}  // namespace

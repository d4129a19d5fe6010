// What a zip bundle says it holds: its central directory, found from the
// end of the file whatever lies in front of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundles/ziplist.h"
#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string shown(const std::vector<fardel::zipmember>& ms) {
    std::string s;
    for (const fardel::zipmember& m : ms) s += m.name + " " + std::to_string(m.size) + (m.regular ? "" : " !") + ";";
    return s;
}

TEST(ZipListing, MembersFromTheCentralDirectory) {
    TempDir t;
    const std::string two = zipof({{"a.pkt", "abc"}, {"sub/B.PKT", "12345"}, {"L.PKT", "a.pkt", true}});
    const std::string listed = "a.pkt 3;sub/B.PKT 5;L.PKT 5 !;";
    // A directory larger than the end of the file that is read first.
    std::vector<Member> many;
    for (int i = 0; i < 2000; ++i) many.push_back({"a/folder/name/long/enough/" + std::to_string(10000000 + i) + ".PKT", "x"});
    std::string big = zipof(many);
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        std::string members;
    } rows[] = {
        {"members", two, true, listed},
        {"junk in front", std::string(40, 'J') + two, true, listed},
        {"cut short", two.substr(0, two.size() - 10), false, ""},
        {"no zip", "PK but nothing more", false, ""},
        {"empty", "", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writefile(t / "b.zip", row.bytes);
        std::vector<fardel::zipmember> ms;
        EXPECT_EQ(fardel::ziplisting(t / "b.zip", ms), row.ok);
        EXPECT_EQ(shown(ms), row.members);
    }
    writefile(t / "b.zip", std::string(70000, 'J') + big);
    std::vector<fardel::zipmember> ms;
    ASSERT_TRUE(fardel::ziplisting(t / "b.zip", ms));
    ASSERT_EQ(ms.size(), many.size());
    EXPECT_EQ(ms.back().name, many.back().name);
    EXPECT_EQ(ms.back().size, 1);
    EXPECT_FALSE(fardel::ziplisting(t / "none.zip", ms));
    EXPECT_TRUE(ms.empty());
}

// The kind of a member from its Unix mode: most writers that give no file
// type (Python's zipfile among them) mean a file, and unzip makes one.
TEST(ZipListing, ModesWithoutAFileTypeAreFiles) {
    TempDir t;
    std::string zip = pyzip({{"perms.pkt", "abc", 0644},
                             {"file.pkt", "ab", 0100600},
                             {"fifo.pkt", "a", 010644},
                             {"folder/", "", 040755},
                             {"folder.pkt", "", 040755},
                             {"link.pkt", "a.pkt", 0120777}});
    ASSERT_FALSE(zip.empty());
    writefile(t / "b.zip", zip);
    std::vector<fardel::zipmember> ms;
    ASSERT_TRUE(fardel::ziplisting(t / "b.zip", ms));
    EXPECT_EQ(shown(ms), "perms.pkt 3;file.pkt 2;fifo.pkt 1;folder/ 0 !;folder.pkt 0 !;link.pkt 5 !;");
}

}  // namespace

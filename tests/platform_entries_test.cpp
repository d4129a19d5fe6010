// A directory's entries as themselves, and the removal of a tree without
// following a link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformEntries, EntriesAndTreeRemoval) {
    TempDir t, outside;
    writefile(outside / "keep.pkt", "keep");
    std::string d = t / "x";
    makedirs(d + "/sub/deeper");
    writefile(d + "/A.PKT", "12345");
    writefile(d + "/.hidden", "h");
    writefile(d + "/sub/deeper/f", "f");
    ASSERT_EQ(runsh("ln -s " + shquote(outside.path) + " " + shquote(d + "/dirlink") + " && ln -s " +
                    shquote(outside / "keep.pkt") + " " + shquote(d + "/B.PKT"))
                  .status,
              0);
    std::vector<xentry> es = xentries(d);
    ASSERT_EQ(es.size(), 5u);
    EXPECT_EQ(es[0].name, ".hidden");
    EXPECT_EQ(es[1].name, "A.PKT");
    EXPECT_EQ(es[1].kind, entkind::file);
    EXPECT_EQ(es[1].size, 5);
    EXPECT_EQ(es[2].name, "B.PKT");
    EXPECT_EQ(es[2].kind, entkind::link);
    EXPECT_EQ(es[3].kind, entkind::link);
    EXPECT_EQ(es[4].name, "sub");
    EXPECT_EQ(es[4].kind, entkind::dir);
    // The kinds alone, as the directory entries tell them: the same.
    std::vector<xentry> ks = xentrykinds(d);
    ASSERT_EQ(ks.size(), es.size());
    for (size_t i = 0; i < ks.size(); ++i) {
        EXPECT_EQ(ks[i].name, es[i].name);
        EXPECT_EQ(ks[i].kind, es[i].kind) << ks[i].name;
    }

    EXPECT_EQ(xremovetree(d), 0);
    EXPECT_TRUE(listdir(t.path).empty());
    EXPECT_EQ(listdir(outside.path), std::vector<std::string>{"keep.pkt"});
    EXPECT_EQ(readfile(outside / "keep.pkt"), "keep");
    EXPECT_TRUE(xentries(d).empty());
    EXPECT_TRUE(xentrykinds(d).empty());
    EXPECT_EQ(xremovetree(d), -1);
}

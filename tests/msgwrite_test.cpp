// New files written whole: the bytes as given under the name as spelled,
// and never a file that exists already, in any letter case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;
using namespace fardel;

namespace {

TEST(WriteNew, WholeAndExclusive) {
    for (bool watch : {true, false}) {
        SCOPED_TRACE(watch ? "with notices" : "without notices");
        xwatchdirs(watch);
        TempDir t;
        makedirs(t / "Mail");
        writefile(t / "Mail/1.msg", "old");
        std::string base = t.path + "\\MAIL\\";
        // Bigger than any stream buffer, with NULs inside.
        std::string bytes = std::string("head\0", 5) + std::string(70000, 'x') + std::string(1, '\0');

        EXPECT_EQ(xwritenew(base + "2.MSG", bytes.data(), bytes.size()), 0);
        EXPECT_EQ(readfile(t / "Mail/2.MSG"), bytes);
        EXPECT_EQ(xwritenew(base + "3.MSG", "", 0), 0);
        EXPECT_EQ(readfile(t / "Mail/3.MSG"), "");

        struct Row {
            const char* name;
            int err;
        } refused[] = {
            {"1.MSG", ERR_OTHER},  // exists in another case
            {"2.MSG", ERR_OTHER},
            {"2.msg", ERR_OTHER},
        };
        for (const Row& r : refused) {
            seterr(ERR_NONE);
            EXPECT_EQ(xwritenew(base + r.name, "new", 3), -1) << r.name;
            EXPECT_EQ(lasterr(), r.err) << r.name;
        }
        EXPECT_EQ(xwritenew(t.path + "\\NODIR\\1.MSG", "new", 3), -1);
        EXPECT_EQ(lasterr(), ERR_NOTFOUND);
        EXPECT_EQ(readfile(t / "Mail/1.msg"), "old");
        EXPECT_EQ(readfile(t / "Mail/2.MSG"), bytes);
        EXPECT_EQ(listdir(t / "Mail"), (std::vector<std::string>{"1.msg", "2.MSG", "3.MSG"}));
        // What the lookups keep knows of the new files.
        EXPECT_TRUE(xexists(base + "3.msg"));
    }
    xwatchdirs(true);
}

}  // namespace

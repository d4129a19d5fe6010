// New files written whole: the bytes as given under the name as spelled,
// and never a file that exists already, in any letter case; and the one
// writer of new messages built on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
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

        EXPECT_EQ(xwritenew(base + "2.MSG", bytes.data(), bytes.size()), NEW_WRITTEN);
        EXPECT_EQ(readfile(t / "Mail/2.MSG"), bytes);
        EXPECT_EQ(xwritenew(base + "3.MSG", "", 0), NEW_WRITTEN);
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
            EXPECT_EQ(xwritenew(base + r.name, "new", 3), NEW_NOT_MADE) << r.name;
            EXPECT_EQ(lasterr(), r.err) << r.name;
        }
        EXPECT_EQ(xwritenew(t.path + "\\NODIR\\1.MSG", "new", 3), NEW_NOT_MADE);
        EXPECT_EQ(lasterr(), ERR_NOTFOUND);
        EXPECT_EQ(readfile(t / "Mail/1.msg"), "old");
        EXPECT_EQ(readfile(t / "Mail/2.MSG"), bytes);
        EXPECT_EQ(listdir(t / "Mail"), (std::vector<std::string>{"1.msg", "2.MSG", "3.MSG"}));
        // What the lookups keep knows of the new files.
        EXPECT_TRUE(xexists(base + "3.msg"));
    }
    xwatchdirs(true);
}

// With a mark, the file gets a second name beside its own, made first: a
// mark of that name left behind by a file that is gone is replaced, one
// whose file still has its name is never taken from it.
TEST(WriteNew, MarkedFile) {
    TempDir t;
    makedirs(t / "Mail");
    std::string base = t.path + "\\MAIL\\";
    EXPECT_EQ(xwritenew(base + "4.MSG", "four", 4, ".mark-4"), NEW_WRITTEN);
    EXPECT_TRUE(xsamefile(base + ".mark-4", base + "4.MSG"));
    writefile(t / "Mail/.mark-5", "stale");
    EXPECT_EQ(xwritenew(base + "5.MSG", "five", 4, ".mark-5"), NEW_WRITTEN);
    EXPECT_TRUE(xsamefile(base + ".mark-5", base + "5.MSG"));
    writefile(t / "Mail/6.msg", "old");
    std::filesystem::create_hard_link(t / "Mail/6.msg", t / "Mail/.mark-6");
    EXPECT_EQ(xwritenew(base + "6.MSG", "six", 3, ".mark-6"), NEW_NOT_MADE);
    EXPECT_TRUE(xsamefile(base + ".mark-6", base + "6.msg"));
    EXPECT_EQ(readfile(t / "Mail/6.msg"), "old");
    EXPECT_EQ(listdir(t / "Mail"), (std::vector<std::string>{".mark-4", ".mark-5", ".mark-6", "4.MSG", "5.MSG", "6.msg"}));
}

// The next free number after the one given: a name taken in any letter
// case, by a file, a directory or a link that leads nowhere, is passed over
// and never replaced; numbers end at 32767.
TEST(NewMessage, NextFreeNumber) {
    struct Row {
        const char* what;
        std::vector<std::string> files, dirs, links;
        int after;
        msgstatus status;
        int num, passed;
    } rows[] = {
        {"empty area", {}, {}, {}, 0, MSG_STORED, 1, 0},
        {"after the start", {"1.MSG"}, {}, {}, 5, MSG_STORED, 6, 0},
        {"taken in another case", {"1.msg", "2.Msg"}, {}, {}, 0, MSG_STORED, 3, 2},
        {"a directory and a dead link", {}, {"1.MSG"}, {"2.msg"}, 0, MSG_STORED, 3, 2},
        {"the last number", {}, {}, {}, 32766, MSG_STORED, 32767, 0},
        {"nothing after the last", {}, {}, {}, 32767, MSG_NO_NUMBER, 32767, 0},
        {"the last ones taken", {"32766.msg", "32767.MSG"}, {}, {}, 32765, MSG_NO_NUMBER, 32767, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir t;
        makedirs(t / "Mail");
        for (const std::string& f : r.files) writefile(t / ("Mail/" + f), "old");
        for (const std::string& d : r.dirs) makedirs(t / ("Mail/" + d));
        for (const std::string& l : r.links) std::filesystem::create_symlink("nowhere", t / ("Mail/" + l));
        newmsg got = writenewmsg(t.path + "\\MAIL", r.after, std::string("message\0", 8));
        EXPECT_EQ(got.status, r.status);
        EXPECT_EQ(got.num, r.num);
        EXPECT_EQ(got.passed, r.passed);
        for (const std::string& f : r.files) EXPECT_EQ(readfile(t / ("Mail/" + f)), "old") << f;
        size_t there = r.files.size() + r.dirs.size() + r.links.size();
        EXPECT_EQ(listdir(t / "Mail").size(), there + (r.status == MSG_STORED ? 1 : 0));
        if (r.status == MSG_STORED) {
            EXPECT_EQ(got.path, t.path + "\\MAIL\\" + std::to_string(r.num) + ".MSG");
            EXPECT_EQ(readfile(t / ("Mail/" + std::to_string(r.num) + ".MSG")), std::string("message\0", 8));
        }
    }
}

// An area that cannot take the file: nothing made, the cause kept.
TEST(NewMessage, AreaThatIsAFile) {
    TempDir t;
    writefile(t / "Mail", "not a directory");
    newmsg got = writenewmsg(t.path + "\\MAIL", 0, "message");
    EXPECT_EQ(got.status, MSG_NOT_WRITTEN);
    EXPECT_FALSE(got.writefail);
    EXPECT_EQ(got.num, 1);
    EXPECT_EQ(got.err, ERR_OTHER);
    EXPECT_EQ(readfile(t / "Mail"), "not a directory");
}

// Run only as the child of NewMessage.WriteFailureLeavesNoFile, under a
// file-size limit: writes a message too big for it.
TEST(NewMessageChild, TooBig) {
    const char* dir = std::getenv("FARDEL_NEWMSG_CHILD");
    if (!dir) GTEST_SKIP() << "runs as a child of NewMessage.WriteFailureLeavesNoFile";
    newmsg got = writenewmsg(dir, 0, std::string(5000, 'x'));
    std::printf("<<%d %d %d>>\n", static_cast<int>(got.status), got.writefail ? 1 : 0, got.num);
}

// A write that fails (a file-size limit, with the signal ignored, stands
// for a full disk) leaves no file at all, under the name or hidden.
TEST(NewMessage, WriteFailureLeavesNoFile) {
    TempDir t;
    makedirs(t / "Mail");
    RunResult r = runsh("trap '' XFSZ; ulimit -f 2; FARDEL_NEWMSG_CHILD=" + shquote(t.path + "/Mail") + " " +
                        shquote(selfexe()) + " --gtest_filter=NewMessageChild.TooBig");
    EXPECT_NE(r.out.find("<<" + std::to_string(MSG_NOT_WRITTEN) + " 1 1>>"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(listdir(t / "Mail"), std::vector<std::string>{});
}

}  // namespace

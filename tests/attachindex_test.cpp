// Attach message numbers and the run's knowledge of waiting attach
// messages, in-process: numbers within 16 bits, taken from the index and
// the run's own messages, and announcements believed only while true.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config.h"
#include "mailer/attach.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const BUNDLE = "FARDEL\\0000fffe.140";

Msg attachfor(const std::string& subject, int attr = 0x0190) {
    Msg m = attachmail(subject, 250, 18, 250, 17, "01 Mar 24  10:00:00");
    m.attr = attr;
    return m;
}

class AttachIndex : public ::testing::Test, public InBase {
protected:
    void SetUp() override {
        ASSERT_TRUE(enter({"netmail", "FARDEL"}));
        fardel::netmail = "NETMAIL";
        fardel::ournet = 250;
        fardel::ournode = 17;
        fardel::mailer_type = fardel::MAILER_OLDTVK;
    }
    void TearDown() override { leave(); }

    std::string msg(int n) const { return base / ("netmail/" + std::to_string(n) + ".MSG"); }

    // An index as the scan leaves it: entries 1..top, those in `present`
    // marked present with the attribute of their file.
    void index(int top, const std::vector<std::pair<int, int>>& present) {
        fardel::mb.assign(static_cast<size_t>(top) + 2, fardel::mbent{});
        fardel::mnum = static_cast<int16_t>(top);
        for (auto& p : present) {
            fardel::mb[static_cast<size_t>(p.first)].present = 1;
            fardel::mb[static_cast<size_t>(p.first)].attr = static_cast<uint16_t>(p.second);
        }
    }

    // The messages, once the job has flushed them and let their marks go.
    std::vector<std::string> names() const {
        fardel::dropmarks();
        std::vector<std::string> v = listdir(base / "netmail");
        return v;
    }
};

TEST_F(AttachIndex, NumbersStayWithinSixteenBits) {
    struct Row {
        std::vector<std::string> files;
        std::string want;
    } rows[] = {
        {{"65536.MSG", "3.MSG"}, "4.MSG"},
        {{"99999999999.MSG", "1.msg"}, "2.MSG"},
        {{"32766.MSG"}, "32767.MSG"},
    };
    for (const Row& r : rows) {
        std::string desc = refill(base / "netmail", r.files, "old");
        fardel::resetattach();
        fardel::attachmsg(BUNDLE, 250, 18);
        EXPECT_EQ(readfile(base / ("netmail/" + r.want)).size(), 192u) << desc;
        EXPECT_EQ(names().size(), r.files.size() + 1) << desc;
    }
}

using AttachIndexDeath = AttachIndex;

TEST_F(AttachIndexDeath, NoNumberLeft) {
    // 32767 taken by a file, or by a name the search does not list.
    for (bool dir : {false, true}) {
        SCOPED_TRACE(dir ? "32767.MSG a directory" : "32767.MSG a file");
        std::filesystem::remove_all(base / "netmail");
        makedirs(base / "netmail");
        writefile(base / "netmail/32766.MSG", "old");
        if (dir)
            makedirs(base / "netmail/32767.MSG");
        else
            writefile(base / "netmail/32767.MSG", "old");
        EXPECT_EXIT(fardel::attachmsg(BUNDLE, 250, 18), ::testing::ExitedWithCode(1),
                    "^Message numbers end at 32767: no number is left for the file-attach message for "
                    "FARDEL/0000fffe\\.140\n: ");
        EXPECT_EQ(names(), (std::vector<std::string>{"32766.MSG", "32767.MSG"}));
    }
}

// With an index the number comes from it and from the run's own messages,
// never from a listing; what is taken meanwhile is skipped, never replaced.
TEST_F(AttachIndex, NumbersFromTheIndexAndTheRunsOwnMessages) {
    for (int n : {1, 2, 3, 5}) writefile(msg(n), "mail");
    index(5, {{1, 0}, {2, 0}, {3, 0}, {5, 0}});
    // The run packed 5 and deleted it, as Kill when sent asks.
    fardel::mb[5].present = 0;
    std::filesystem::remove(msg(5));

    fardel::attachmsg(BUNDLE, 250, 18);
    EXPECT_EQ(readfile(msg(4)).size(), 192u);
    fardel::attachmsg("FARDEL\\0000fffe.141", 250, 18);
    EXPECT_EQ(readfile(msg(5)).size(), 192u);
    writefile(msg(6), "written by another program meanwhile");
    fardel::attachmsg("FARDEL\\0000fffe.142", 250, 18);
    EXPECT_EQ(readfile(msg(7)).size(), 192u);
    EXPECT_EQ(readfile(msg(6)), "written by another program meanwhile");
    // The mailer has sent and killed the last one: the next free number.
    std::filesystem::remove(msg(7));
    fardel::attachmsg("FARDEL\\0000fffe.143", 250, 18);
    EXPECT_EQ(readfile(msg(7)).size(), 192u);
    EXPECT_EQ(names(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG",
                                                 "7.MSG"}));
}

// What counts as announced follows the area: messages of the index, the
// run's own, those others write above the index, and none that is sent or
// gone.
TEST_F(AttachIndex, AnnouncementsFollowTheArea) {
    writefile(msg(1), msgfile(attachfor(BUNDLE)));
    writefile(msg(2), msgfile(attachfor("FARDEL\\0000fffe.14S", 0x0198)));  // sent already
    writefile(msg(3), msgfile(attachfor("FARDEL\\0000fffe.14X", 0x0100)));  // no file attached
    index(3, {{1, 0x0190}, {2, 0x0198}, {3, 0x0100}});

    EXPECT_TRUE(fardel::announced(BUNDLE));
    EXPECT_TRUE(fardel::announced("fardel/0000FFFE.140"));
    EXPECT_FALSE(fardel::announced("FARDEL\\0000fffe.14S"));
    EXPECT_FALSE(fardel::announced("FARDEL\\0000fffe.14X"));
    EXPECT_FALSE(fardel::announced("FARDEL\\0000fffe.141"));

    fardel::attachmsg("FARDEL\\0000fffe.141", 250, 18);  // 4.MSG
    EXPECT_TRUE(fardel::announced("FARDEL\\0000fffe.141"));
    fardel::mailer_type = fardel::MAILER_QUILLAN;
    fardel::attachmsg("FARDEL\\0000fffe.142", 250, 18);  // 5.MSG, "!"
    EXPECT_TRUE(fardel::announced("FARDEL\\0000fffe.142"));

    writefile(msg(6), msgfile(attachfor("FARDEL\\0000fffe.143")));  // another program
    EXPECT_TRUE(fardel::announced("FARDEL\\0000fffe.143"));

    // Sent or killed by the mailer meanwhile.
    writefile(msg(1), msgfile(attachfor(BUNDLE, 0x0198)));
    std::filesystem::remove(msg(4));
    EXPECT_FALSE(fardel::announced(BUNDLE));
    EXPECT_FALSE(fardel::announced("FARDEL\\0000fffe.141"));
    EXPECT_TRUE(fardel::announced("FARDEL\\0000fffe.142"));
}

// A subject that spells the bundle's path another way still names it when
// both reach the same file; a file of the same name elsewhere does not.
TEST_F(AttachIndex, SubjectThatReachesTheSameFile) {
    writefile(base / "FARDEL/0000fffe.140", "bundle");
    makedirs(base / "OTHER");
    writefile(base / "OTHER/0000fffe.141", "elsewhere");
    writefile(msg(1), msgfile(attachfor(base.path + "/FARDEL/0000fffe.140")));
    writefile(msg(2), msgfile(attachfor("OTHER\\0000fffe.141")));
    EXPECT_TRUE(fardel::announced(BUNDLE));
    EXPECT_FALSE(fardel::announced("FARDEL\\0000fffe.141"));
}

}  // namespace

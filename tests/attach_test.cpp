// The file-attach message for a new bundle: its number, its bytes, and
// never replacing a message already there.
#include <gtest/gtest.h>

#include <ctime>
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

class Attach : public ::testing::Test, public InBase {
protected:
    void SetUp() override {
        ASSERT_TRUE(enter({"netmail"}));
        fardel::netmail = "NETMAIL";
        fardel::ournet = 250;
        fardel::ournode = 17;
    }
    void TearDown() override { leave(); }
};

TEST_F(Attach, BytesOfTheMessage) {
    std::time_t t0 = std::time(nullptr);
    fardel::attachmsg("FARDEL\\00fa0010.14A", -1, 300);
    std::time_t t1 = std::time(nullptr);
    std::string got = readfile(base / "netmail/1.MSG");
    EXPECT_EQ(got.size(), 192u);
    EXPECT_TRUE(datedbetween(got, attachmail("FARDEL\\00fa0010.14A", -1, 300, 250, 17, ""), t0, t1));
    // The words, by hand: times read, to node 300, from node 17, cost, from
    // net 250, to net -1; then reply, the attributes 0x0190, next reply and
    // the two bytes after the header.
    EXPECT_EQ(got.substr(164, 12), std::string("\0\0" "\x2c\x01" "\x11\0" "\0\0" "\xfa\0" "\xff\xff", 12));
    EXPECT_EQ(got.substr(184, 8), std::string("\0\0" "\x90\x01" "\0\0" "\0\0", 8));
}

TEST_F(Attach, NumberFromTheDirectory) {
    struct Row {
        std::vector<std::string> files;
        std::string want;
    } rows[] = {
        {{}, "1.MSG"},
        {{"1.MSG", "2.MSG", "10.MSG", "README.MSG"}, "11.MSG"},
        {{"7.msg", "3.MSG", "12abc.MSG", "99.TXT"}, "13.MSG"},
        {{"00040.MSG"}, "41.MSG"},
    };
    for (const Row& r : rows) {
        std::string desc = refill(base / "netmail", r.files, "old");
        fardel::attachmsg("FARDEL\\0000fffe.140", 100, 7);
        EXPECT_EQ(readfile(base / ("netmail/" + r.want)).size(), 192u) << desc;
        for (auto& f : r.files) EXPECT_EQ(readfile(base / ("netmail/" + f)), "old") << desc << f;
        EXPECT_EQ(listdir(base / "netmail").size(), r.files.size() + 2) << desc;
    }
}

TEST_F(Attach, NeverReplacesAMessage) {
    // The directory search sees 1.MSG only; 2.msg and 3.MSG are taken by
    // names that it does not list, as a message created by another program
    // after the search would be.
    writefile(base / "netmail/1.MSG", "one");
    makedirs(base / "netmail/2.msg");
    makedirs(base / "netmail/3.MSG");
    fardel::attachmsg("FARDEL\\0000fffe.140", 100, 7);
    EXPECT_EQ(readfile(base / "netmail/4.MSG").size(), 192u);
    EXPECT_EQ(readfile(base / "netmail/1.MSG"), "one");
    EXPECT_TRUE(std::filesystem::is_directory(base / "netmail/2.msg"));
    EXPECT_TRUE(std::filesystem::is_directory(base / "netmail/3.MSG"));
}

TEST_F(Attach, ByMailerType) {
    fardel::mailer_type = fardel::MAILER_QUILLAN;
    fardel::attachmsg("FARDEL\\0000fffe.140", 100, 7);
    EXPECT_EQ(readfile(base / "netmail/1.MSG").substr(72, 72), field("!FARDEL\\0000fffe.140", 72));
    // Mailers that find our bundles otherwise get no attach message.
    for (int16_t type : {fardel::MAILER_NEWTVK, fardel::MAILER_BSO}) {
        fardel::mailer_type = type;
        fardel::attachmsg("FARDEL\\0000fffe.141", 100, 7);
    }
    EXPECT_EQ(listdir(base / "netmail"),
              (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
}

TEST(AttachedPath, WithoutTheMark) {
    struct Row {
        const char* subject;
        const char* path;
    } const rows[] = {
        {"!FARDEL\\0000fffe.140", "FARDEL\\0000fffe.140"},
        {"FARDEL\\0000fffe.140", "FARDEL\\0000fffe.140"},
        {"!!x", "!x"},  // only the one mark
        {"!", ""},
        {"", ""},
        {"a!b", "a!b"},
    };
    for (const Row& r : rows) EXPECT_EQ(fardel::attachedpath(r.subject), r.path) << r.subject;
}

using AttachDeath = Attach;

TEST_F(AttachDeath, AreaThatIsAFile) {
    std::filesystem::remove_all(base / "netmail");
    writefile(base / "netmail", "not a directory");
    EXPECT_EXIT(fardel::attachmsg("FARDEL\\0000fffe.140", 100, 7), ::testing::ExitedWithCode(1),
                "^Could not create file-attach message netmail/1\\.MSG for FARDEL/0000fffe\\.140\n: ");
}

TEST_F(AttachDeath, PathTooLongForTheSubject) {
    std::string fits(71 - 13, 'd');
    std::string path = fits + "\\0000fffe.140";
    ASSERT_EQ(path.size(), 71u);
    fardel::attachmsg(path, 100, 7);
    EXPECT_EQ(readfile(base / "netmail/1.MSG").substr(72, 72), field(path, 72));
    fardel::mailer_type = fardel::MAILER_QUILLAN;  // the "!" makes it one too many
    // A failure of the system's own: the cause of an earlier failed call
    // (a directory where a file was to go) is not what the message shows.
    EXPECT_EXIT(
        {
            fardel::xremove("NETMAIL");
            fardel::attachmsg(path, 100, 7);
        },
        ::testing::ExitedWithCode(1),
        "^Bundle path d+\\\\0000fffe\\.140 is too long for a file-attach message\n: Invalid argument\n$");
    EXPECT_EQ(listdir(base / "netmail"),
              (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
}

// A run killed just as it creates a message file by its name (the moment
// between the file's creation and its first byte): no empty or cut attach
// message is left for the mailer, and the next run announces the bundle
// once.
TEST(AttachE2e, KilledRunLeavesNoEmptyMessage) {
    TempDir dir;
    writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
    writefile(dir / "FARDEL.CFG",
              "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n");
    makedirs(dir / "netmail");
    makedirs(dir / "FARDEL");
    writefile(dir / "netmail/1.MSG", msgfile(mail(250, 7)));
    runfardel({"to", "250/7"}, RunOpts{dir.path, {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_CREATE", "[0-9]*.MSG"}},
                                       "2024-03-05 14:07:33", "", ""});
    runfardel({"to", "250/7"}, RunOpts{dir.path, {}, "2024-03-05 14:08:00", "", ""});
    int attaches = 0;
    for (const std::string& f : listdir(dir / "netmail")) {
        if (f == "LASTREAD") continue;
        std::string bytes = readfile(dir / ("netmail/" + f));
        ASSERT_GE(bytes.size(), 190u) << f;
        if (word(bytes, 186) == 0x0190) ++attaches;
    }
    EXPECT_EQ(attaches, 1);
}

}  // namespace

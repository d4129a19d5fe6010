// The packet builder's one open of a message: by the name the scan's search
// found, falling back to the message path when that file has gone, read at
// descriptor level in blocks, and the header rewritten in place.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class MsgOpen : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override { fardel::netmail = dir.path; }

    void msg(const std::string& name, int node, const std::string& text = "Text\r", bool nonul = false) {
        Msg m;
        m.destnet = 250;
        m.destnode = node;
        m.text = text;
        m.nonul = nonul;
        writefile(dir / name, msgfile(m));
    }

    void quietscan() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fardel::scan();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }

    // The whole text as msgtext hands it out, block after block.
    static std::string alltext(fardel::msgfile& m) {
        std::string got;
        const char* data;
        size_t len;
        while (fardel::msgtext(m, data, len)) got.append(data, len);
        return got;
    }
};

}  // namespace

// Only a file the message path reaches is remembered: the only one of its
// number, named exactly N.MSG in some case. A FIFO is no file of the area;
// a link is listed (it may name a file) but never opened.
TEST_F(MsgOpen, ScanRemembersOnlyNamesTheMessagePathReaches) {
    msg("3.msg", 3);
    msg("4.MSG", 4);
    msg("5.Msg", 5);
    msg("6.msg", 6);
    msg("6.MSG", 6);
    msg("07.MSG", 7);
    runsh("cd " + shquote(dir.path) + " && mkfifo 8.msg && ln -s 3.msg 9.msg && mkdir 10.msg");
    quietscan();
    ASSERT_EQ(fardel::mnum, 9);
    EXPECT_EQ(fardel::msgfound(3), dir / "3.msg");
    EXPECT_EQ(fardel::msgfound(4), dir / "4.MSG");
    EXPECT_EQ(fardel::msgfound(5), dir / "5.Msg");
    EXPECT_EQ(fardel::msgfound(6), "");
    EXPECT_EQ(fardel::msgfound(7), "");
    EXPECT_EQ(fardel::msgfound(8), "");
    EXPECT_EQ(fardel::msgfound(9), dir / "9.msg");
    EXPECT_EQ(fardel::msgfound(10), "");
    EXPECT_EQ(fardel::mb[8].present, 0);
    EXPECT_EQ(fardel::mb[9].present, 1);
    for (int n : {3, 4, 5}) EXPECT_EQ(fardel::mb[static_cast<size_t>(n)].node, n) << n;

    fardel::msghdr h{};
    fardel::msgfile m;
    EXPECT_FALSE(fardel::msgopen(dir.path, 9, h, m, fardel::msgfound(9)));
    EXPECT_EQ(m.fd, -1);
    fardel::resetmsgbase();
    EXPECT_EQ(fardel::msgfound(3), "");
}

// Another program may rename or replace the file between the scan and the
// packing: the message path is looked up again, and a link put in its place
// is refused there too.
TEST_F(MsgOpen, FoundNameGoneFallsBackToTheMessagePath) {
    msg("3.msg", 3);
    msg("4.msg", 4);
    quietscan();
    std::string found3 = fardel::msgfound(3);
    std::string four = readfile(dir / "4.msg");
    ASSERT_EQ(found3, dir / "3.msg");
    runsh("cd " + shquote(dir.path) + " && mv 3.msg 3.MSG && mv 4.msg elsewhere && ln -s elsewhere 4.msg");

    fardel::msghdr h{};
    fardel::msgfile m;
    ASSERT_TRUE(fardel::msgopen(dir.path, 3, h, m, found3));
    EXPECT_EQ(m.native, dir / "3.MSG");
    EXPECT_TRUE(m.whole);
    EXPECT_TRUE(m.writable);
    EXPECT_EQ(h.destnode, 3);
    fardel::msgclose(m);

    EXPECT_FALSE(fardel::msgopen(dir.path, 4, h, m, fardel::msgfound(4)));
    EXPECT_EQ(readfile(dir / "elsewhere"), four);
}

// The text comes out whole however many blocks it takes, NULs and all (the
// caller stops at the first); a header alone has no text; a file shorter
// than a header is no whole message and its header keeps the bytes beyond.
TEST_F(MsgOpen, TextInBlocksAndShortFiles) {
    std::string big(40000, 'x');
    big[20000] = 'y';
    struct Row {
        const char* name;
        std::string text;
        bool nonul;
    } rows[] = {{"1.MSG", big, true}, {"2.MSG", "", true}, {"3.MSG", "Hi\r", false}, {"4.MSG", big, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        msg(row.name, 1, row.text, row.nonul);
        fardel::msghdr h{};
        fardel::msgfile m;
        ASSERT_TRUE(fardel::msgopen(dir.path, static_cast<int16_t>(row.name[0] - '0'), h, m));
        EXPECT_TRUE(m.whole);
        EXPECT_EQ(alltext(m), row.text + (row.nonul ? "" : std::string(1, '\0')));
        EXPECT_FALSE(m.failed);
        fardel::msgclose(m);
    }

    writefile(dir / "5.MSG", std::string(100, 'A'));
    fardel::msghdr h{};
    h.attr = 0x1234;
    fardel::msgfile m;
    ASSERT_TRUE(fardel::msgopen(dir.path, 5, h, m));
    EXPECT_FALSE(m.whole);
    EXPECT_EQ(h.fromname[0], 'A');
    EXPECT_EQ(h.attr, 0x1234);
    fardel::msgclose(m);
}

// The Sent mark rewrites the 190 header bytes in place: the text after them
// stays as it was, and the file's length too.
TEST_F(MsgOpen, RewriteChangesOnlyTheHeader) {
    std::string text(30000, 'z');
    msg("1.MSG", 1, text);
    std::string before = readfile(dir / "1.MSG");
    fardel::msghdr h{};
    fardel::msgfile m;
    ASSERT_TRUE(fardel::msgopen(dir.path, 1, h, m));
    alltext(m);
    h.attr = static_cast<uint16_t>(h.attr | fardel::MSGSENT);
    EXPECT_TRUE(fardel::msgrewrite(m, h));
    fardel::msgclose(m);
    std::string after = readfile(dir / "1.MSG");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(190), before.substr(190));
    EXPECT_EQ(static_cast<unsigned char>(after[186]) & 0x08, 0x08);
    EXPECT_EQ(after.substr(0, 186), before.substr(0, 186));
}

// The search by names alone lists what the full search lists.
TEST_F(MsgOpen, NamesOnlySearchListsTheSameFiles) {
    msg("1.MSG", 1);
    msg("2.msg", 2);
    runsh("cd " + shquote(dir.path) +
          " && mkfifo 3.msg && ln -s 1.MSG 4.msg && ln -s nowhere 5.msg && mkdir 6.MSG && ln -s 6.MSG 7.msg");
    auto names = [](const std::vector<fardel::findent>& v) {
        std::string s;
        for (const fardel::findent& f : v) s += f.name + "/" + f.native + " ";
        return s;
    };
    EXPECT_EQ(names(fardel::xfindnames(dir.path + "\\*.MSG")), names(fardel::xfind(dir.path + "\\*.MSG")));
    EXPECT_EQ(names(fardel::xfindnames(dir.path + "\\*.MSG")), "1.MSG/1.MSG 2.MSG/2.msg 4.MSG/4.msg ");
}

// The descriptor-level open tries the name as spelled, backslashes and
// all, and looks it up without regard to case only after a miss; either
// way it says which file it opened.
TEST_F(MsgOpen, DescriptorOpenFindsTheNameInAnyCase) {
    makedirs(dir / "Mail/Sub");
    writefile(dir / "Mail/Sub/7.msg", "seven");
    struct Row {
        std::string path;
        bool opens;
    } rows[] = {{dir.path + "\\Mail\\Sub\\7.msg", true},
                {dir.path + "/Mail/Sub/7.msg", true},
                {dir.path + "\\MAIL\\sub\\7.MSG", true},
                {dir.path + "\\Mail\\Sub\\8.msg", false},
                {dir.path + "\\Mail\\.\\Sub\\7.msg", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string native;
        int64_t size = -1;
        int fd = fardel::xopenreg(row.path, false, &native, &size);
        EXPECT_EQ(fd >= 0, row.opens);
        if (fd < 0) {
            EXPECT_EQ(fardel::lasterr(), fardel::ERR_NOTFOUND);
            continue;
        }
        EXPECT_EQ(native, dir / "Mail/Sub/7.msg");
        EXPECT_EQ(size, 5);
        char buf[16];
        EXPECT_EQ(fardel::xreadfd(fd, buf, sizeof buf), 5);
        EXPECT_EQ(fardel::xclosefd(fd), 0);
    }
}

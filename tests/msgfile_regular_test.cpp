// Message files and the lock file are opened only as regular files reached
// without following a link: a link, a FIFO or a directory of a message's
// name is a file that cannot be opened, and nothing it points at changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "msgbase/msgbase.h"
#include "platform/platform.h"
#include "tests/inprocess_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

class MsgFileRegular : public InProcess {};

std::string header() {
    Msg m;
    m.destnet = 250;
    m.destnode = 7;
    return msgfile(m);
}

}  // namespace

TEST_F(MsgFileRegular, OnlyRegularFilesOpen) {
    const std::string target = dir / "outside.msg";
    writefile(target, header());
    makedirs(dir / "mail");
    writefile(dir / "mail/1.MSG", header());
    // 2.MSG links to a whole message outside the area, 5.MSG to nothing and 6.MSG to a good
    // message in the same area: a link is refused whatever it leads to.
    runsh("cd " + shquote(dir / "mail") + " && ln -s ../outside.msg 2.MSG && mkfifo 3.MSG && mkdir 4.MSG && "
          "ln -s nowhere 5.MSG && ln -s 1.MSG 6.MSG");
    struct Row {
        int n;
        bool opens;
    } rows[] = {{1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.n << ".MSG");
        fardel::msghdr h{};
        // For the FIFO this must fail at once; a plain blocking open for reading would wait for a
        // writer and hang the test.
        EXPECT_EQ(fardel::readhdr("mail", static_cast<int16_t>(row.n), &h), row.opens);
        h.attr = 0x0008;
        EXPECT_EQ(fardel::writehdr("mail", static_cast<int16_t>(row.n), h), row.opens);
        FILE* f = fardel::msgrraw("mail", static_cast<int16_t>(row.n), h);
        EXPECT_EQ(f != nullptr, row.opens);
        if (f) std::fclose(f);
        fardel::msgfile m;
        EXPECT_EQ(fardel::msgopen("mail", static_cast<int16_t>(row.n), h, m), row.opens);
        EXPECT_EQ(m.writable, row.opens);
        EXPECT_EQ(m.whole, row.opens);
        if (row.opens) {
            EXPECT_EQ(m.size, static_cast<int64_t>(header().size()));
            EXPECT_EQ(m.native, "mail/1.MSG");
        }
        // Called for refused messages too, so msgclose must cope with an m that msgopen left
        // unopened.
        fardel::msgclose(m);
    }
    // Had writehdr followed the link 2.MSG, its header with attr 0x0008 would have landed in this
    // file.
    EXPECT_EQ(readfile(target), header());
    EXPECT_EQ(runsh("test -p " + shquote(dir / "mail/3.MSG")).status, 0);
}

TEST_F(MsgFileRegular, LockFileOnlyARegularFile) {
    makedirs(dir / "mail");
    struct Row {
        const char* make;  // what stands at mail/LASTREAD
        bool opens;
    } rows[] = {{"", true}, {"touch LASTREAD", true}, {"mkfifo LASTREAD", false},
                {"ln -s ../elsewhere LASTREAD", false}, {"mkdir LASTREAD", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.make);
        // Each row starts without LASTREAD. The empty row runs "true", since a shell command
        // cannot end in &&, and leaves no file: lockopenreg then has to create it.
        runsh("cd " + shquote(dir / "mail") + " && rm -rf LASTREAD && " + (*row.make ? row.make : "true"));
        int h = fardel::lockopenreg("mail\\LASTREAD");
        EXPECT_EQ(h >= 0, row.opens);
        if (h >= 0) {
            EXPECT_EQ(fardel::lockbyte(h), fardel::LOCK_OK);
        }
        fardel::lockclose(h);
        // The link in the fourth row points here, so an open that creates files through a link
        // would leave this one behind.
        EXPECT_FALSE(fileexists(dir / "elsewhere"));
    }
}

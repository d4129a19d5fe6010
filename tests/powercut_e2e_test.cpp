// What a power cut leaves of the new messages a run wrote: names whose data
// never reached the disk. The next run of the job that wrote them removes
// those it can prove its own (by their marks), stores or announces their
// mail again once, and leaves every other file alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/inbound_testutil.h"
#include "tests/outbound_fixture.h"
#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The file `msg` as a power cut leaves it: its name kept, its data lost.
void cut(const std::string& msg) { std::filesystem::resize_file(msg, 0); }

// The mark a run gives a new message before its name: a second name of the
// very file.
void mark(const std::string& msg, const std::string& markpath) {
    std::filesystem::create_hard_link(msg, markpath);
}

// The first line of the record of the bundle `path`: its size, time and path.
std::string bundlehead(const std::string& path) {
    fardel::xstatinfo st;
    EXPECT_EQ(fardel::xstat(path, st), 0) << path;
    return "B " + std::to_string(st.size) + " " + std::to_string(st.mtime) + " " +
           std::filesystem::canonical(path).string() + "\n";
}

int count(const std::vector<std::string>& files, const Node7& b, const std::string& want) {
    int n = 0;
    for (const std::string& f : files) n += readfile(b.dir / ("netmail/" + f)) == want;
    return n;
}

}  // namespace

// A run stopped by a power cut in the middle of a bundle: the names of its
// messages are on the disk, and of their data only what the disk got. Each
// message that its mark proves the run's own and that is cut short goes,
// and whatever its record says, the mail is stored again: once, a whole
// copy that the stopped run left standing for its message.
TEST(PowerCutE2e, FromRemovesItsOwnCutMessagesAndStoresTheirMailOnce) {
    std::vector<PMsg> msgs(3);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    const std::string pkt = packet(msgs);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32(pkt));
    const std::string entry = "\nP " + std::to_string(pkt.size()) + " " + crc + " 0a.pkt\n";
    // The stopped run's token, which its marks carry.
    const std::string ours = "\nR 1700000000p42";
    struct Row {
        const char* what;
        std::string entries;          // what the record got of its lines
        bool whole2;                  // message 2 reached the disk whole
        std::vector<std::string> area;
        int first;                    // the first message stored again
    } rows[] = {
        // The record lost too: every message is stored afresh.
        {"nothing of the record", "", false, {"1.MSG", "2.MSG", "3.MSG"}, 0},
        // The record counts both; the first is gone: the count ends there.
        // The second, whole, counts for itself; the first and third go to
        // new numbers.
        {"the record and message 2", ours + entry + "?0.1?1.2", true, {"2.MSG", "3.MSG", "4.MSG"}, 0},
        // The record counts both, lost: it counts nothing.
        {"the record, not the messages", ours + entry + "?0.1?1.2", false, {"1.MSG", "2.MSG", "3.MSG"}, 0},
        // An earlier run stored the first message as number 1, which the
        // mailer has taken away since; the stopped run stored the next two
        // as 1 and 2. The earlier run's count of number 1 stands: its
        // message is not stored again.
        {"an earlier run's count of the number", "\nR 1600000000p7" + entry + "?0.1", false,
         {"1.MSG", "2.MSG"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b;
        b.bundle("0000fffe.mo0", {{"0a.pkt", pkt}});
        std::string rec = bundlehead(b.dir / "inbound/0000fffe.mo0") + row.entries;
        writefile(b.dir / ".fardel-bundle-0000fffe.mo0.rec", row.entries.empty() ? "" : rec);
        writefile(b.dir / "netmail/1.MSG", msgfile(stored(msgs[static_cast<size_t>(row.first)])));
        writefile(b.dir / "netmail/2.MSG", msgfile(stored(msgs[static_cast<size_t>(row.first) + 1])));
        cut(b.dir / "netmail/1.MSG");
        if (!row.whole2) cut(b.dir / "netmail/2.MSG");
        mark(b.dir / "netmail/1.MSG", b.dir / "netmail/.fardel-stored-1-1700000000p42");
        mark(b.dir / "netmail/2.MSG", b.dir / "netmail/.fardel-stored-2-1700000000p42");

        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::string removed = "Removed message #1: a stopped run left it cut short\n";
        if (!row.whole2) removed += "Removed message #2: a stopped run left it cut short\n";
        EXPECT_EQ(r.out.substr(0, HEAD7.size() + removed.size()), HEAD7 + removed) << r.out;
        std::vector<std::string> area = b.area();
        EXPECT_EQ(area, row.area) << r.out;
        for (size_t i = 0; i < msgs.size(); i++)
            EXPECT_EQ(count(area, b, msgfile(stored(msgs[i]))), i < static_cast<size_t>(row.first) ? 0 : 1)
                << msgs[i].subject;
        EXPECT_TRUE(listdir(b.dir / "inbound").empty());
        EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
    }
}

// An empty or cut message that no mark proves the job's own (none at all,
// or a file of the mark's name that is not the message's file) may be
// another program's: it is left as it is, and only the false mark goes.
TEST(PowerCutE2e, FromLeavesCutMessagesItCannotProveItsOwn) {
    Node7 b;
    std::vector<PMsg> msgs(2);
    msgs[1].subject = "Second";
    b.bundle("0000fffe.mo0", {{"0a.pkt", packet(msgs)}});
    writefile(b.dir / "netmail/1.MSG", "");
    writefile(b.dir / "netmail/2.MSG", "");
    writefile(b.dir / "netmail/3.MSG", "short");
    writefile(b.dir / "netmail/.fardel-stored-2-1700000000p42", "");
    mark(b.dir / "netmail/3.MSG", b.dir / "netmail/.fardel-attach-3-1700000000p42");  // the other job's

    RunResult r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
    EXPECT_EQ(b.area(), (std::vector<std::string>{".fardel-attach-3-1700000000p42", "1.MSG", "2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
    EXPECT_EQ(b.msg(1), "");
    EXPECT_EQ(b.msg(2), "");
    EXPECT_EQ(b.msg(3), "short");
    EXPECT_EQ(b.msg(4), msgfile(stored(msgs[0])));
    EXPECT_EQ(b.msg(5), msgfile(stored(msgs[1])));
}

// A `to` run stopped by a power cut just after it announced a bundle: the
// attach message's name is there, its data is not. The next run removes it
// and announces the bundle again, once; an empty message of no mark stays.
TEST(PowerCutE2e, ToRemovesItsOwnCutAttachMessageAndAnnouncesTheBundleAgain) {
    Base b;
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "2.MSG", "LASTREAD"}));
    std::string attach = readfile(b.dir / "netmail/2.MSG");
    cut(b.dir / "netmail/2.MSG");
    mark(b.dir / "netmail/2.MSG", b.dir / "netmail/.fardel-attach-2-1700000000p42");
    writefile(b.dir / "netmail/9.MSG", "");

    r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, HEAD +
                         "Removed message #2: a stopped run left it cut short\n"
                         "Cannot read message #9\n"
                         "2 messages, highest is number 9\n\n"
                         "Looking for mail to node 250/7\n"
                         "Packing mail to node 250/7\n"
                         "No messages packed for node 250/7\n\n"
                         "No messages packed.\n"
                         "Bundle 0000FFFE.67J announced for node 250/7\n");
    EXPECT_EQ(listdir(b.dir / "netmail"), (std::vector<std::string>{"1.MSG", "10.MSG", "9.MSG", "LASTREAD"}));
    EXPECT_EQ(readfile(b.dir / "netmail/9.MSG"), "");
    std::string again = readfile(b.dir / "netmail/10.MSG");
    ASSERT_EQ(again.size(), 192u);
    EXPECT_EQ(again.substr(0, 144), attach.substr(0, 144));  // to and from, the bundle's path
    EXPECT_EQ(again.substr(164), attach.substr(164));
}

// A run killed in the middle of a bundle leaves its messages whole, under
// their marks, and its record saying less than they are: every count of an
// earlier version went at once ("?<n>" before a message, ".<k>" after it),
// this version's counts wait for the end of the packet while each message
// has its mark, and the bundle's line may wait with them. Whichever wrote
// it, the next run stores every message once and lets the bundle go.
TEST(StoppedStoreE2e, WhatAKilledRunLeftIsStoredOnceWhicheverVersionWroteIt) {
    std::vector<PMsg> msgs(3);
    for (size_t i = 0; i < msgs.size(); i++) msgs[i].subject = "M" + std::to_string(i + 1);
    const std::string pkt = packet(msgs);
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08x", crc32(pkt));
    const std::string entry = "\nR 1700000000p42\nP " + std::to_string(pkt.size()) + " " + crc + " 0a.pkt\n";
    struct Row {
        const char* what;
        bool record;          // the record file is there
        std::string entries;  // what it holds after the bundle's line
        int stored;           // messages the stopped run stored, as 1.MSG...
        bool marks;           // each with its mark
    } rows[] = {
        {"earlier version: the third stored, its count not written", true, entry + "?0.1?1.2?2", 3, true},
        {"earlier version without marks: the same", true, entry + "?0.1?1.2?2", 3, false},
        {"earlier version: the third announced, not stored", true, entry + "?0.1?1.2?2", 2, true},
        {"this version: the counts waiting, all three stored", true, "", 3, true},
        {"this version: the counts waiting, two stored", true, "", 2, true},
        {"this version: the bundle's line waiting too", false, "", 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Node7 b;
        b.bundle("0000fffe.mo0", {{"0a.pkt", pkt}});
        if (row.record)
            writefile(b.dir / ".fardel-bundle-0000fffe.mo0.rec", bundlehead(b.dir / "inbound/0000fffe.mo0") + row.entries);
        for (int n = 1; n <= row.stored; n++) {
            std::string msg = b.dir / ("netmail/" + std::to_string(n) + ".MSG");
            writefile(msg, msgfile(stored(msgs[static_cast<size_t>(n - 1)])));
            if (row.marks) mark(msg, b.dir / ("netmail/.fardel-stored-" + std::to_string(n) + "-1700000000p42"));
        }

        RunResult r = b.run({"from", "all"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("Removed"), std::string::npos) << r.out;
        std::vector<std::string> area = b.area();
        EXPECT_EQ(area, (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"})) << r.out;
        for (size_t i = 0; i < msgs.size(); i++)
            EXPECT_EQ(b.msg(static_cast<int>(i) + 1), msgfile(stored(msgs[i]))) << msgs[i].subject;
        EXPECT_TRUE(listdir(b.dir / "inbound").empty());
        EXPECT_EQ(listdir(b.dir.path), (std::vector<std::string>{RUNLOCKFILE, "FARDEL.CFG", "inbound", "netmail"}));
    }
}

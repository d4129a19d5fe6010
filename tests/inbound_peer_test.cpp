// A bundle from the peer tosser: its netmail for 250/7, packed and zipped
// by the tosser, is unpacked by `fardel from` on 250/7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/crashmail_testutil.h"
#include "tests/inbound_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// The tosser's node 250/5 made afresh in cm/node5 before each test, which
// is skipped where the tosser is not installed (and fails under CI).
class InboundPeer : public ::testing::Test {
protected:
    TempDir cm;

    void SetUp() override {
        NEED_CRASHMAIL();
        crashmailnode(cm / "node5");
    }
    // The tosser's export of its netmail area into bundles in its outbound.
    RunResult scan() const {
        return runsh("crashmail SETTINGS " + shquote(cm / "node5/crashmail.prefs") + " SCAN");
    }
};

TEST_F(InboundPeer, BundleFromTheTosser) {
    RunResult r;
    Msg m;
    m.from = "Local Sysop";
    m.to = "Joe Miller";
    m.subject = "From the tosser";
    m.datetime = "05 Mar 24  14:07:33";
    m.orignet = m.destnet = 250;
    m.orignode = 5;
    m.destnode = 7;
    m.attr = 0x0101;
    m.text = "Hello Joe,\r\rfrom the tosser.\r";
    writefile(cm / "node5/netmail/2.msg", msgfile(m));
    writefile(cm / "node5/outbound/cmindex", "2:250/7 0000fffe.su0\n");
    r = scan();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bundle;
    for (const std::string& n : listdir(cm / "node5/outbound"))
        if (n.rfind("0000fffe.", 0) == 0) bundle = n;
    ASSERT_FALSE(bundle.empty()) << "the tosser made no bundle for 250/7";

    Node7 b;
    runsh("cp " + shquote(cm / ("node5/outbound/" + bundle)) + " " + shquote(b.dir / ("inbound/" + bundle)));
    r = b.run({"from", "250/5"});
    std::string shown = bundle;
    for (char& c : shown) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(r.out, HEAD7 + "\n\nUnpacking mail archive " + shown + " from 250/5\n" +
                         "\nOne message unpacked from one archive.\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});

    // The header as sent, Local cleared; the text as sent, then whatever
    // control lines the tosser added.
    std::string got = b.msg(1);
    Msg want = m;
    want.attr = 0x0001;
    std::string head = msgfile(want).substr(0, 190);
    ASSERT_GT(got.size(), 190 + m.text.size());
    EXPECT_EQ(got.substr(0, 190), head);
    EXPECT_EQ(got.substr(190, m.text.size()), m.text);
    EXPECT_EQ(got.back(), '\0');
    EXPECT_NE(got.find("\x01Via 2:250/5"), std::string::npos);
}

// What the tosser writes into a packet for a message it scans, by its own
// rules, seen from outside: it packs only Private, Return receipt request,
// Is return receipt and Audit request of the attribute; it cuts a field
// that has no NUL to width - 1 bytes; it appends a CR to a text that does
// not end in one (an empty text stays empty), then its own Via line. Crash,
// hold and file-attach mail goes out as bare packets or flow-file entries,
// not in the bundle, so none of that is here.
struct PeerCase {
    Msg m;
    int attr;  // attribute as the tosser packs it, which we store unchanged
};

Msg peermsg(const std::string& subject, int attr, const std::string& text, int orignet = 250,
            int orignode = 5) {
    Msg m = mail(250, 7, attr, orignet, orignode);
    m.from = "Local Sysop";
    m.to = "Joe Miller";
    m.subject = subject;
    m.datetime = "05 Mar 24  14:07:33";
    m.text = text;
    return m;
}

std::vector<PeerCase> peercases(int round) {
    std::vector<PeerCase> v;
    auto add = [&](Msg m, int attr) {
        m.subject += " " + std::to_string(round);
        v.push_back(PeerCase{m, attr});
    };
    add(peermsg("Kludges", 0x0100, "\x01MSGID: 2:250/5 1234abcd\r\x01PID: x\rLine one\rLine two\r"), 0);
    Msg longest = peermsg(std::string(68, 'S'), 0x0101, "Fields at their limits\r");
    longest.from = std::string(35, 'A');
    longest.to = std::string(35, 'B');
    longest.datetime = "31 Dec 99  23:59:59";
    longest.cost = 7;
    add(longest, 0x0001);
    Msg over = peermsg("Over", 0x0100, "Fields without their NUL\r");
    over.from = std::string(36, 'C');
    over.to = std::string(36, 'D');
    over.datetime = std::string(20, '9');
    add(over, 0);
    add(peermsg("Text without its CR", 0x0100, "no CR at the end"), 0);
    add(peermsg("Empty text", 0x0100, ""), 0);
    add(peermsg("Line ends", 0x0100, "a\r\nb\nc\r"), 0);
    Msg hi = peermsg("High bytes \x80\xff", 0x0100, "");
    for (int c = 2; c < 256; ++c)
        if (c != '\r') hi.text += static_cast<char>(c);
    hi.text += '\r';
    add(hi, 0);
    add(peermsg("In transit from another net", 0x0100, "from afar\r", 251, 1), 0);
    add(peermsg("Kill when sent", 0x0180, "k\r"), 0);
    add(peermsg("Return receipt request", 0x1101, "b\r"), 0x1001);
    add(peermsg("Is return receipt", 0x2100, "b\r"), 0x2000);
    add(peermsg("Audit request", 0x4100, "b\r"), 0x4000);
    add(peermsg("Bits the tosser drops", 0x8D60, "b\r"), 0);
    for (int i = 0; i < 20; ++i) add(peermsg("Bulk " + std::to_string(i), 0x0100, std::string(i * 97, 'x') + "\r"), 0);
    return v;
}

// The text a case must arrive with, the tosser's Via line given.
std::string peertext(const PeerCase& c, const std::string& via) {
    std::string t = c.m.text;
    if (!t.empty() && t.back() != '\r') t += '\r';
    return t + via + '\0';
}

std::string cut(const std::string& s, size_t width) { return s.substr(0, std::min(s.size(), width - 1)); }

// Two scans of the tosser (one naming its bundle after the address
// difference, one after a time stamp), every message unpacked by one
// `from all` into an area that already holds mail, none of which is
// replaced.
TEST_F(InboundPeer, EveryMessageTheTosserPacks) {
    RunResult r;
    Node7 b;
    Msg old = peermsg("Already here", 0x0000, "old\r");
    writefile(b.dir / "netmail/3.MSG", msgfile(old));
    writefile(b.dir / "netmail/10.msg", msgfile(old));

    std::vector<PeerCase> all;
    std::vector<std::string> bundles;
    for (int round = 0; round < 2; ++round) {
        std::vector<PeerCase> cases = peercases(round);
        for (size_t i = 0; i < cases.size(); ++i)
            writefile(cm / ("node5/netmail/" + std::to_string(i + 2) + ".msg"), msgfile(cases[i].m));
        all.insert(all.end(), cases.begin(), cases.end());
        if (round == 0) writefile(cm / "node5/outbound/cmindex", "2:250/7 0000fffe.su0\n");
        else runsh("rm -f " + shquote(cm / "node5/outbound/cmindex"));
        r = scan();
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& n : listdir(cm / "node5/outbound")) {
            if (n.size() != 12 || n[8] != '.' || n == "cmindex" ||
                std::find(bundles.begin(), bundles.end(), n) != bundles.end())
                continue;
            std::string ext = n.substr(9);
            if (ext == "flo" || ext == "dlo" || ext == "hlo" || ext == "clo") continue;
            bundles.push_back(n);
            runsh("mv " + shquote(cm / ("node5/outbound/" + n)) + " " + shquote(b.dir / ("inbound/" + n)));
        }
        ASSERT_EQ(bundles.size(), static_cast<size_t>(round + 1)) << "the tosser made no new bundle";
    }
    EXPECT_EQ(bundles[0].substr(0, 9), "0000fffe.");
    EXPECT_NE(bundles[1].substr(0, 9), "0000fffe.");

    r = b.run({"from", "all"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("\n" + std::to_string(all.size()) + " messages unpacked from 2 archives.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(listdir(b.dir / "inbound"), std::vector<std::string>{});
    EXPECT_EQ(b.msg(3), msgfile(old));
    EXPECT_EQ(readfile(b.dir / "netmail/10.msg"), msgfile(old));

    // Messages by subject, each once; the numbers follow the highest one.
    std::map<std::string, std::string> got;
    std::vector<std::string> area = b.area();
    ASSERT_EQ(area.size(), all.size() + 2);
    for (size_t n = 11; n < 11 + all.size(); ++n) {
        std::string s = b.msg(static_cast<int>(n));
        ASSERT_GE(s.size(), 191u) << n;
        std::string subject = s.substr(72, 72);
        subject = subject.substr(0, subject.find('\0'));
        EXPECT_TRUE(got.emplace(subject, s).second) << "stored twice: " << subject;
    }
    std::string via;  // the tosser's line, the same clock reading within one scan
    for (const PeerCase& c : all) {
        std::string subject = cut(c.m.subject, 72);
        SCOPED_TRACE("message \"" + subject + "\"");
        auto it = got.find(subject);
        ASSERT_NE(it, got.end());
        const std::string& s = it->second;
        Msg want = c.m;
        want.from = cut(c.m.from, 36);
        want.to = cut(c.m.to, 36);
        want.datetime = cut(c.m.datetime, 20);
        want.attr = c.attr;
        want.text = "";
        EXPECT_EQ(s.substr(0, 190), msgfile(want).substr(0, 190));
        // The Via line: "\1Via 2:250/5 @YYYYMMDD.HHMMSS CrashMail II/Linux 1.7\r".
        std::string text = s.substr(190);
        size_t at = text.rfind("\x01Via 2:250/5 @");
        ASSERT_NE(at, std::string::npos) << text;
        std::string line = text.substr(at, text.size() - at - 1);
        ASSERT_EQ(line.size(), 53u) << line;
        EXPECT_EQ(line.substr(29), " CrashMail II/Linux 1.7\r") << line;
        for (size_t i : {14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 23u, 24u, 25u, 26u, 27u, 28u})
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[i]))) << line;
        EXPECT_EQ(line[22], '.') << line;
        EXPECT_EQ(text, peertext(c, line));
    }
}

}  // namespace

// Bundles that `fardel to` makes, tossed by an independent tosser
// (crashmail, run as a black box) into its own *.MSG netmail area: every
// message must arrive with the names, subject, date text, addresses, cost,
// packed attribute and text, control lines included, that it left with.
//
// Where crashmail differs from us by design, the comparison applies its
// documented rule exactly instead of being loosened:
// - It marks every message it tosses Sent (0x0008), so that its own scan
//   never exports it again: the attribute arrives as the packed one plus
//   Sent, nothing else.
// - It keeps zones and points in the header's reserved bytes (its packets
//   and messages are zone-aware; ours carry none), so those bytes are not
//   compared.
// - A text that does not end in CR gets one CR appended (an empty one
//   stays empty). Ours end in the CR LF of a control line whenever we added
//   one, so such a text arrives with "\r\n\r".
// - Bytes after the NUL inside the name and subject fields are its own
//   leftovers: the fields are compared up to their NUL.
// - On toss it adds no control line of its own (its Via line is written
//   only into packets it sends), so the text is otherwise byte for byte ours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/crashmail_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// 2024-03-05 was a Tuesday: DAY extension TU and digit (60*14+7)/36 = 23 (N).
const char* const FIRST = "2024-03-05 14:07:03";
const char* const SECOND = "2024-03-05 14:20:03";

// A stored message as the tosser wrote it.
struct Stored {
    std::string from, to, subject, datetime;
    int destnode = 0, orignode = 0, cost = 0, orignet = 0, destnet = 0, attr = 0;
    std::string text;  // everything after the header, NUL included
};


Stored parsestored(const std::string& b) {
    Stored s;
    if (b.size() < 190) return s;
    s.from = cstr(b.substr(0, 36));
    s.to = cstr(b.substr(36, 36));
    s.subject = cstr(b.substr(72, 72));
    s.datetime = cstr(b.substr(144, 20));
    s.destnode = word(b, 166);
    s.orignode = word(b, 168);
    s.cost = word(b, 170);
    s.orignet = word(b, 172);
    s.destnet = word(b, 174);
    s.attr = word(b, 186) & 0xFFFF;
    s.text = b.substr(190);
    return s;
}

// One message of a scenario and what it must arrive as.
struct Case {
    Msg m;
    int attr;               // packed attribute (before crashmail's Sent)
    int orignet, orignode;  // origin as packed
    std::string ctl;        // control lines we append ("@" stands for our Via line)
    bool killed = false;    // deleted by the packer rather than marked Sent
};

Msg msg(const std::string& subject, int attr, const std::string& text, int orignet = 250, int orignode = 7) {
    Msg m = mail(250, 5, attr, orignet, orignode);
    m.from = "John Doe";
    m.to = "Local Sysop";
    m.subject = subject;
    m.datetime = "05 Mar 92  14:07:33";
    m.text = text;
    return m;
}

// The fields as they are packed: a field without a NUL gives its first
// width - 1 bytes; the date takes its whole field, filled out with blanks.
std::string packedfield(const std::string& s, size_t width) { return cstr(s).substr(0, width - 1); }
std::string packeddate(const std::string& s) {
    std::string d = packedfield(s, 20);
    d.resize(19, ' ');
    return d;
}

std::string arrived(const Case& c, const std::string& via) {
    std::string text = c.m.text.substr(0, c.m.text.find('\0'));
    std::string ctl = c.ctl;
    size_t v = ctl.find('@');
    if (v != std::string::npos) ctl.replace(v, 1, via);
    // A control line starts a line of its own.
    if (!ctl.empty() && !text.empty() && text.back() != '\r' && text.back() != '\n') text += '\r';
    text += ctl;
    if (!text.empty() && text.back() != '\r') text += '\r';
    return text + '\0';
}

struct Scenario {
    const char* name;
    std::string tvk;
    std::string ext;       // extension word of the DEFAULT line
    bool tossfile;         // hand the bundle to TOSSFILE (any name) rather than TOSS
    std::string us;        // our address in the Via line, "250/7"
    std::vector<Case> first, second;  // messages of the first and a second run
};

void expectarrival(const Case& c, const Stored& s, const std::string& via) {
    SCOPED_TRACE(testing::Message() << "message with subject \"" << cstr(c.m.subject) << "\"");
    EXPECT_EQ(s.from, packedfield(c.m.from, 36));
    EXPECT_EQ(s.to, packedfield(c.m.to, 36));
    EXPECT_EQ(s.subject, packedfield(c.m.subject, 72));
    EXPECT_EQ(s.datetime, packeddate(c.m.datetime));
    EXPECT_EQ(s.orignet, c.orignet);
    EXPECT_EQ(s.orignode, c.orignode);
    EXPECT_EQ(s.destnet, c.m.destnet);
    EXPECT_EQ(s.destnode, c.m.destnode);
    EXPECT_EQ(s.cost, c.m.cost);
    EXPECT_EQ(s.attr, c.attr | 0x0008);
    EXPECT_EQ(s.text, arrived(c, via));
}

std::vector<Case> localcases() {
    std::vector<Case> v;
    auto add = [&](Msg m, int attr, const std::string& ctl = "", bool killed = false) {
        v.push_back(Case{m, attr, m.orignet, m.orignode, ctl, killed});
    };
    add(msg("Kludges", 0x0100, "\x01MSGID: 2:250/7 12345678\r\x01PID: Fardel\rLine one\rLine two\r"), 0);
    // Dates shorter than their field, which they fill all the same: they
    // arrive filled out with blanks, and the messages behind them whole.
    add(msg("No date", 0x0100, "d\r"), 0);
    v.back().m.datetime = "";
    add(msg("A short date", 0x0100, "d\r"), 0);
    v.back().m.datetime = "05 Mar 92";
    Msg longest = msg(std::string(71, 'S'), 0x0101, "Fields at their limits\r");
    longest.from = std::string(35, 'A');
    longest.to = std::string(35, 'B');
    longest.datetime = "31 Dec 99  23:59:59";
    longest.cost = 7;
    add(longest, 0x0001);
    Msg over = msg(std::string(72, 'T'), 0x0100, "Fields without their NUL\r");
    over.from = std::string(36, 'C');
    over.to = std::string(36, 'D');
    over.datetime = std::string(20, '9');
    add(over, 0);
    add(msg("Bit 10", 0x0500, "b\r"), 0x0400);
    add(msg("Return receipt request", 0x1100, "b\r"), 0x1000);
    add(msg("Is return receipt", 0x2100, "b\r"), 0x2000, "", true);
    add(msg("Audit request", 0x4100, "b\r"), 0x4000);
    add(msg("Crash", 0x0102, "b\r"), 0x0002);
    add(msg("Every bit that may be packed", 0x77E7, "b\r"), 0x7403, "", true);
    add(msg("/srv/files/local.zip", 0x0110, "A local file attach\r"), 0x0010);
    add(msg("Kill when sent", 0x0180, "text without its CR"), 0, "", true);
    add(msg("In transit with a file", 0x0010, "the file stays here\r", 300, 2), 0, "@");
    Msg hi = msg("High bytes \x80\xff", 0x0100, "");
    for (int c = 2; c < 256; ++c)
        if (c != '\r') hi.text += static_cast<char>(c);
    hi.text += '\r';
    add(hi, 0);
    add(msg("Line ends", 0x0100, "a\r\nb\nc\r"), 0);
    add(msg("Empty text", 0x0100, ""), 0);
    add(msg("Cut at the NUL", 0x0100, std::string("before\r\0after\r", 14)), 0);
    add(msg("Date as another program wrote it", 0x0100, "d\r"), 0);
    v.back().m.datetime = "Tue  5 Mar 92 14:07";
    Msg none = msg("", 0x0100, "Empty names and subject\r");
    none.from = none.to = "";
    add(none, 0);
    add(msg("INTL", 0x0100, "\x01INTL 2:250/5 2:250/7\rbody\r"), 0);
    // Passing through: our Via line, behind the text without a break.
    add(msg("In transit", 0x0000, "from afar\r", 250, 99), 0, "@");
    add(msg("In transit, no CR", 0x0001, "no CR", 250, 99), 0x0001, "@");
    return v;
}

// Runs a scenario: `fardel to 250/5 /c /f` once (and a second time into
// the same bundle), the bundle handed to crashmail, each message compared.
void runscenario(const Scenario& sc) {
    SCOPED_TRACE(sc.name);
    TempDir base, cm;
    writefile(base / "CONFIG.TVK", sc.tvk);
    writefile(base / "FARDEL.CFG",
              "ARCHIVE ZIP zip -jmq %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP " + sc.ext + "\r\n");
    makedirs(base / "netmail");
    crashmailnode(cm.path);

    // Each case's message number; new messages go above every file there,
    // the attach message of the first run among them.
    std::vector<std::pair<int, const Case*>> numbered;
    auto putall = [&](const std::vector<Case>& cases) {
        int n = 0;
        for (const std::string& f : listdir(base / "netmail")) n = std::max(n, std::atoi(f.c_str()));
        for (const Case& c : cases) {
            writefile(base / ("netmail/" + std::to_string(++n) + ".MSG"), msgfile(c.m));
            numbered.emplace_back(n, &c);
        }
    };
    auto to = [&](const char* when) {
        RunResult r = runfardel({"to", "250/5", "/c", "/f"}, RunOpts{base.path, {}, when, "", ""});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
    };
    putall(sc.first);
    to(FIRST);
    if (!sc.second.empty()) {
        // The first run's attach message waits in the area meanwhile; it
        // stays there, /f or not.
        putall(sc.second);
        to(SECOND);
    }
    std::vector<std::string> bundles = listdir(base / "FARDEL");
    ASSERT_EQ(bundles.size(), 1u);
    // Both runs' packets went into the one bundle, named after their
    // clocks, so in the order of the runs. A Via line carries the clock of
    // its packet's header (which a run may have moved on from its own to
    // stay above the bundle's time).
    std::string zip = base / ("FARDEL/" + bundles[0]);
    std::vector<std::string> vias;
    RunResult z = runsh("unzip -Z1 " + shquote(zip) + " | sort");
    for (size_t pos = 0; pos < z.out.size();) {
        size_t nl = z.out.find('\n', pos);
        std::string name = z.out.substr(pos, nl - pos);
        pos = nl == std::string::npos ? z.out.size() : nl + 1;
        if (name.empty()) continue;
        std::string pkt = runsh("unzip -p " + shquote(zip) + " " + shquote(name)).out;
        ASSERT_GE(pkt.size(), 58u) << name;
        char via[80];
        std::snprintf(via, sizeof via, "\x01Via Node %s, %02d:%02d %d/%d Fardel\r\n", sc.us.c_str(), word(pkt, 10),
                      word(pkt, 12), word(pkt, 6) + 1, word(pkt, 8));
        vias.push_back(via);
    }
    ASSERT_EQ(vias.size(), sc.second.empty() ? 1u : 2u);
    for (const auto& nc : numbered) {
        std::string f = base / ("netmail/" + std::to_string(nc.first) + ".MSG");
        Msg sent = nc.second->m;
        sent.attr |= 0x0008;
        if (nc.second->killed)
            EXPECT_FALSE(fileexists(f)) << f;
        else
            EXPECT_EQ(readfile(f), msgfile(sent)) << f;
    }

    std::string in = cm / ("inbound/" + bundles[0]);
    writefile(in, readfile(base / ("FARDEL/" + bundles[0])));
    std::string cmd = "crashmail SETTINGS " + shquote(cm / "crashmail.prefs") +
                      (sc.tossfile ? " TOSSFILE " + shquote(in) : std::string(" TOSS"));
    RunResult t = runsh(cmd);
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    EXPECT_FALSE(fileexists(in)) << "crashmail left the bundle:\n" << t.out;
    EXPECT_TRUE(listdir(cm / "bad").empty()) << t.out << readfile(cm / "crashmail.log");

    std::vector<Case> all = sc.first;
    all.insert(all.end(), sc.second.begin(), sc.second.end());
    // Subjects are unique within a scenario (up to the packed width), so
    // each tossed message names the case it came from.
    std::map<std::string, Stored> got;
    for (const std::string& f : listdir(cm / "netmail")) {
        Stored s = parsestored(readfile(cm / ("netmail/" + f)));
        EXPECT_EQ(got.count(s.subject), 0u) << "two tossed messages with subject " << s.subject;
        got[s.subject] = s;
    }
    EXPECT_EQ(got.size(), all.size()) << readfile(cm / "crashmail.log");
    for (size_t i = 0; i < all.size(); ++i) {
        const Case& c = all[i];
        auto it = got.find(packedfield(c.m.subject, 72));
        if (it == got.end()) {
            ADD_FAILURE() << "not tossed: \"" << cstr(c.m.subject) << "\"\n" << readfile(cm / "crashmail.log");
            continue;
        }
        expectarrival(c, it->second, vias[i < sc.first.size() ? 0 : 1]);
    }
}

}  // namespace

TEST(CrashmailE2e, TossesEveryPackedMessageAsItWasStored) {
    NEED_CRASHMAIL();
    Scenario sc;
    sc.name = "our node 250/7, DAY names tossed by TOSS, two packets in one bundle";
    sc.tvk = "NODE 250/7\r\nAKA 250/70\r\nMAIL NETMAIL\r\n";
    sc.ext = "DAY";
    sc.tossfile = false;
    sc.us = "250/7";
    std::vector<Case> all = localcases();
    sc.first.assign(all.begin(), all.begin() + 13);  // crash and file-attach mail among them
    sc.second.assign(all.begin() + 13, all.end());
    runscenario(sc);
}

// Through a gateway: mail for another net carries the gateway's address as
// its origin and our node in an FMPT line, which crashmail keeps in the text
// (and reads as the origin's point).
TEST(CrashmailE2e, TossesGatewayMailWithItsPointLine) {
    NEED_CRASHMAIL();
    Scenario sc;
    sc.name = "our node 251/7 behind gateway 251/1, BASE36 names tossed by TOSSFILE";
    sc.tvk = "NODE 251/7\r\nGATEWAY 251/1\r\nMAIL NETMAIL\r\n";
    sc.ext = "BASE36";
    sc.tossfile = true;
    sc.us = "251/7";
    const std::string fmpt = "\x01" "FMPT 7\r\n";
    sc.first = {
        Case{msg("Through the gateway", 0x0101, "body\r", 251, 7), 0x0001, 251, 1, fmpt},
        Case{msg("Gateway and INTL", 0x0100, "\x01INTL 2:250/5 2:251/1\r\x01MSGID: 2:251/7 1\rbody\r", 251, 7), 0,
             251, 1, fmpt},
        Case{msg("Gateway and transit", 0x0000, "no CR", 251, 99), 0, 251, 1, fmpt + "@"},
    };
    runscenario(sc);
}

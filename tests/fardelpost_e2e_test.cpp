// fardel-post end to end: the netmail it writes, packed by fardel with its
// text intact, and the mistakes after which it writes nothing.
#include <gtest/gtest.h>

#include <regex>

#include "tests/crashmail_testutil.h"
#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// Without a TARGET line, mail for 250/7 is packed as DEFAULT says. There is no FARDEL line either;
// the bundle is looked for in the directory FARDEL under the base.
const std::string CFG =
    "NODE 250/5\nMAIL netmail\nFILES inbound\nMAILER NEWTVK\n"
    "ARCHIVE ZIP zip -jmq %A %P\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\nDEFAULT ZIP ZIP DAY\n";

struct Base {
    TempDir dir;
    explicit Base(const std::string& cfg = CFG) {
        makedirs(dir / "netmail");
        makedirs(dir / "inbound");
        writefile(dir / "FARDEL.CFG", cfg);
    }
    // fardel-post with `input` on its standard input.
    RunResult post(const std::vector<std::string>& args, const std::string& input = "") {
        writefile(dir / "input", input);
        return runbuilt(FARDEL_POST_BIN, args, RunOpts{dir.path, {}, "", "", "exec <" + shquote(dir / "input")});
    }
    // The messages of the area (its lock file and the record of the
    // serials are no messages).
    std::vector<std::string> area() {
        std::vector<std::string> names;
        for (const std::string& n : listdir(dir / "netmail"))
            if (n != "LASTREAD" && n != ".fardel-msgid") names.push_back(n);
        return names;
    }
    // The MSGID line of the last post, from the record of its serial.
    std::string msgid() {
        std::string serial = readfile(dir / "netmail/.fardel-msgid");
        EXPECT_EQ(serial.size(), 9u) << serial;
        return "\x01MSGID: 250/5 " + serial.substr(0, 8) + "\r";
    }
};

// Bits of the attribute word at offset 186 of a message.
constexpr int LOCAL = 0x0100, PRIVATE = 0x0001, CRASH = 0x0002, KILL = 0x0080;

TEST(FardelPost, WritesAMessageThatFardelPacksWithItsTextIntact) {
    Base b;
    RunResult r = b.post({"-f", "Ann Smit", "-t", "Bob", "-s", "Hello there", "-k", "250/7"},
                         "line one\nline two\r\n\nlast");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "  \b\b");  // what takes away the lock's spinner, had it turned
    std::string m = readfile(b.dir / "netmail/1.MSG");
    const std::string id = b.msgid();
    ASSERT_EQ(m.size(), 190u + id.size() + 24u);
    EXPECT_EQ(cstr(m.substr(0, 36)), "Ann Smit");
    EXPECT_EQ(cstr(m.substr(36, 36)), "Bob");
    EXPECT_EQ(cstr(m.substr(72, 72)), "Hello there");
    EXPECT_TRUE(std::regex_match(cstr(m.substr(144, 20)),
                                 std::regex("[0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9]  "
                                            "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << cstr(m.substr(144, 20));
    EXPECT_EQ(word(m, 166), 7);   // destnode
    EXPECT_EQ(word(m, 168), 5);   // orignode
    EXPECT_EQ(word(m, 172), 250); // orignet
    EXPECT_EQ(word(m, 174), 250); // destnet
    EXPECT_EQ(word(m, 186) & 0xFFFF, LOCAL | PRIVATE | KILL);
    EXPECT_EQ(m.substr(190), id + "line one\rline two\r\rlast" + '\0');

    RunResult to = runfardel({"to", "250/7"}, RunOpts{b.dir.path, {}, "", "", ""});
    ASSERT_EQ(to.status, 1) << to.out << to.err;
    std::vector<std::string> bundles = listdir(b.dir / "FARDEL");
    ASSERT_EQ(bundles.size(), 1u);
    auto packets = bundlepackets(b.dir / ("FARDEL/" + bundles[0]));
    ASSERT_EQ(packets.size(), 1u);
    Packet p = readpacket(packets[0].second);
    ASSERT_EQ(p.msgs.size(), 1u);
    EXPECT_EQ(p.msgs[0].from, "Ann Smit");
    EXPECT_EQ(p.msgs[0].to, "Bob");
    EXPECT_EQ(p.msgs[0].subject, "Hello there");
    EXPECT_EQ(p.msgs[0].text, id + "line one\rline two\r\rlast");
    EXPECT_EQ(p.msgs[0].attr, PRIVATE);
    // Kill when sent: packed, it is gone.
    EXPECT_FALSE(fileexists(b.dir / "netmail/1.MSG"));
}

TEST(FardelPost, TakesTheNextFreeNumberAndItsFileFromTheStartDirectory) {
    Base b;
    writefile(b.dir / "netmail/1.MSG", std::string(190, '\0'));
    writefile(b.dir / "netmail/5.MSG", std::string(190, '\0'));
    TempDir start;
    writefile(start / "letter.txt", "Hi\n");
    // The base directory elsewhere: FILE is still named from where it runs.
    RunResult r = runbuilt(FARDEL_POST_BIN, {"-c", "250/9", "letter.txt"},
                           RunOpts{start.path, {{"TOVRIK", b.dir.path}}, "", "", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "6\n");
    std::string m = readfile(b.dir / "netmail/6.MSG");
    EXPECT_EQ(cstr(m.substr(0, 36)), "Sysop");
    EXPECT_EQ(cstr(m.substr(36, 36)), "Sysop");
    EXPECT_EQ(word(m, 186) & 0xFFFF, LOCAL | PRIVATE | CRASH);
    EXPECT_EQ(m.substr(190), b.msgid() + "Hi\r" + '\0');
}

TEST(FardelPost, WritesNothingAfterAMistake) {
    const std::string usage =
        "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] [-n] [-C CHARSET] NET/NODE [FILE]\n";
    struct Case {
        std::vector<std::string> args;
        std::string cfg;  // "" the sound one
        std::string prefix;
        int status;
        std::string err;
    } cases[] = {
        {{"2:250/7"}, "", "", 2,
         "fardel-post: bad address 2:250/7: give it as NET/NODE, without zone or domain\n" + usage},
        {{"250/7@fidonet"}, "", "", 2,
         "fardel-post: bad address 250/7@fidonet: give it as NET/NODE, without zone or domain\n" + usage},
        {{"250"}, "", "", 2,
         "fardel-post: bad address 250: give it as NET/NODE, two numbers from 0 to 32767\n" + usage},
        {{"250/32768"}, "", "", 2,
         "fardel-post: bad address 250/32768: give it as NET/NODE, two numbers from 0 to 32767\n" + usage},
        {{"-1/7"}, "", "", 2, "fardel-post: unknown option -1\n" + usage},
        {{"250/x7"}, "", "", 2,
         "fardel-post: bad address 250/x7: give it as NET/NODE, two numbers from 0 to 32767\n" + usage},
        {{}, "", "", 2, "fardel-post: no address given\n" + usage},
        {{"-t", std::string(36, 'x'), "250/7"}, "", "", 2,
         "fardel-post: TO-NAME \"" + std::string(36, 'x') + "\" is longer than 35 characters\n" + usage},
        {{"250/7", "nosuchfile"}, "", "", 1, "fardel-post: cannot open nosuchfile: No such file or directory\n"},
        {{"250/7"}, "NODE 250/5\nMAIL nowhere\n", "", 1,
         "fardel-post: cannot read the netmail area nowhere: No such file or directory; nothing written\n"},
        {{"250/7"}, "NODE 250/5\n", "", 1,
         "fardel-post: the configuration names no netmail area (a MAIL line); nothing written\n"},
        {{"250/7"}, "MAIL netmail\n", "", 1,
         "fardel-post: the configuration gives no address of our own (a NODE line); nothing written\n"},
        // A full disk: files of 1,024 bytes at most.
        {{"250/7"}, "", "trap '' XFSZ; ulimit -f 1", 1,
         "  \b\bfardel-post: cannot write netmail/1.MSG: File too large; nothing written\n"},
    };
    for (const Case& c : cases) {
        Base b(c.cfg.empty() ? CFG : c.cfg);
        writefile(b.dir / "input", std::string(2000, 'x'));
        RunResult r = runbuilt(FARDEL_POST_BIN, c.args,
                               RunOpts{b.dir.path, {}, "", "", c.prefix + (c.prefix.empty() ? "" : "; ") + "exec <" +
                                                                   shquote(b.dir / "input")});
        std::string what = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(b.area(), std::vector<std::string>{}) << what;
    }
}

// The number printed is a promise the sysop acts on: by then the message
// is on the disk, and until then a power cut could leave nothing under its
// name, never an empty file. Seen in the calls: the data flushed before the
// file is named, the directory after.
TEST(FardelPost, MessageIsOnTheDiskBeforeItHasANameAndItsNameBeforeTheNumberIsPrinted) {
    if (runsh("command -v strace >/dev/null").status != 0) {
        if (inci()) FAIL() << "strace not found, and CI is set";
        GTEST_SKIP() << "strace is not installed";
    }
    Base b;
    writefile(b.dir / "input", "text\n");
    std::string trace = b.dir / "trace";
    // Without a MSGID line, whose record is written before the message.
    RunResult r = runbuilt("strace", {"-qq", "-e", "trace=fsync,fdatasync,link,linkat,write", "-o", trace,
                                      FARDEL_POST_BIN, "-n", "250/7"},
                           RunOpts{b.dir.path, {}, "", "", "exec <" + shquote(b.dir / "input")});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "1\n");
    std::vector<std::string> calls;
    std::string t = readfile(trace);
    for (size_t at = 0; at < t.size();) {
        size_t nl = t.find('\n', at);
        std::string line = t.substr(at, nl - at);
        at = nl == std::string::npos ? t.size() : nl + 1;
        if (line.rfind("fdatasync(", 0) == 0) calls.push_back("data flushed");
        if (line.rfind("link", 0) == 0 && line.find("1.MSG\"") != std::string::npos) calls.push_back("named");
        if (line.rfind("fsync(", 0) == 0) calls.push_back("directory flushed");
        if (line.rfind("write(1, \"1\\n\"", 0) == 0) calls.push_back("number printed");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"data flushed", "named", "directory flushed", "number printed"}));
    EXPECT_EQ(readfile(b.dir / "netmail/1.MSG").substr(190), std::string("text\r") + '\0');
}

// The control lines a tosser reads: a MSGID line (-n leaves it out) and,
// for names or a text with bytes above 127, a CHRS line naming the
// character set of -C or else of the locale. A locale that names none
// gets a warning and no CHRS line; mail to our own address a warning, and
// is written all the same.
TEST(FardelPost, WritesTheControlLinesTossersRead) {
    const std::string usage =
        "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] [-n] [-C CHARSET] NET/NODE [FILE]\n";
    const std::string SPIN = "  \b\b";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string locale;  // LC_ALL
        std::string input;
        int status;
        std::string chrs;  // the control lines after MSGID ("-": none written)
        std::string err;
        bool msgid = true;
    } rows[] = {
        {"plain text: MSGID alone", {"250/7"}, "C.UTF-8", "hi\n", 0, "", SPIN},
        {"UTF-8 locale", {"250/7"}, "C.UTF-8", "Gr\xC3\xBC\xC3\x9F" "e\n", 0, "\x01" "CHRS: UTF-8 4\r", SPIN},
        {"a locale the system lacks still names its set", {"250/7"}, "de_DE.ISO-8859-1@euro", "Gr\xFC\n", 0,
         "\x01" "CHRS: LATIN-1 2\r", SPIN},
        {"-C before the locale, in any case", {"-C", "cp866", "250/7"}, "C.UTF-8", "\x8F\xE0\xA8\xA2\xA5\xE2\n",
         0, "\x01" "CHRS: CP866 2\r", SPIN},
        {"-C by the system's name", {"-CISO-8859-15", "250/7"}, "C", "\xA4\n", 0, "\x01" "CHRS: LATIN-9 2\r",
         SPIN},
        {"high bytes in the subject alone", {"-s", "Gr\xC3\xBC\xC3\x9F" "e", "250/7"}, "C.UTF-8", "hi\n", 0,
         "\x01" "CHRS: UTF-8 4\r", SPIN},
        {"-n: no MSGID", {"-n", "250/7"}, "C.UTF-8", "Gr\xC3\xBC\n", 0, "\x01" "CHRS: UTF-8 4\r", SPIN, false},
        {"a locale that names no set for high bytes", {"250/7"}, "C", "Gr\xFC\n", 0, "",
         "fardel-post: the text has bytes above 127, and the locale's character set (ANSI_X3.4-1968) names none "
         "for them: no CHRS line written (-C CHARSET gives one)\n" + SPIN},
        {"mail to our own address", {"250/5"}, "C.UTF-8", "hi\n", 0, "",
         "fardel-post: 250/5 is an address of our own: the message is written all the same, and fardel to ALL "
         "leaves it\n" + SPIN},
        {"a UTF-8 locale and a text that is not", {"250/7"}, "C.UTF-8", "Gr\xFC\n", 0, "",
         "fardel-post: the text is not UTF-8, which the locale's character set is: no CHRS line written (-C CHARSET "
         "gives one)\n" + SPIN},
        {"-C UTF-8 and a text that is not (cut short)", {"-C", "utf-8", "250/7"}, "C", "Gr\xC3", 1, "-",
         "fardel-post: the text is not UTF-8; nothing written\n"},
        {"an unknown -C", {"-C", "EBCDIC", "250/7"}, "C.UTF-8", "hi\n", 2, "-",
         "fardel-post: unknown character set \"EBCDIC\" for -C: give one of UTF-8, LATIN-1, LATIN-2, LATIN-5, "
         "LATIN-9, CP437, CP850, CP852, CP866, CP1250, CP1251, CP1252, ASCII\n" + usage},
        {"-C without its value", {"-C"}, "C.UTF-8", "hi\n", 2, "-", "fardel-post: option -C needs a value\n" + usage},
        {"-C ASCII for high bytes", {"-C", "ascii", "250/7"}, "C.UTF-8", "Gr\xFC\n", 1, "-",
         "fardel-post: the text has bytes above 127, which ASCII has not; nothing written\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        writefile(b.dir / "input", row.input);
        RunOpts opts{b.dir.path, {{"LC_ALL", row.locale}}, "", "", "exec <" + shquote(b.dir / "input")};
        RunResult r = runbuilt(FARDEL_POST_BIN, row.args, opts);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        if (row.chrs == "-") {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(b.area(), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(r.out, "1\n");
        std::string text = row.input;
        text.back() = '\r';
        std::string id = row.msgid ? b.msgid() : "";
        EXPECT_EQ(fileexists(b.dir / "netmail/.fardel-msgid"), row.msgid);
        EXPECT_EQ(readfile(b.dir / "netmail/1.MSG").substr(190), id + row.chrs + text + '\0');
    }
}

// The serial of MSGID is the clock's reading in seconds, or one more than
// the last one when that is not below it: posts within one second, or
// under a clock set back, differ all the same. The record of the last one
// is the area's own; one that is not eight digits is read as none.
TEST(FardelPost, EveryMsgidSerialIsNew) {
    const char* WHEN = "2024-03-05 14:07:33";  // the clock stands still there (-f)
    auto hex = [](int64_t v) {
        char h[16];
        std::snprintf(h, sizeof h, "%08llx", static_cast<unsigned long long>(v));
        return std::string(h);
    };
    const int64_t t = epoch(WHEN);
    struct Row {
        const char* name;
        std::string record;  // before the posts; "-" none
        std::vector<std::string> serials;
    } rows[] = {
        {"no record: the clock, then one more each", "-", {hex(t), hex(t + 1), hex(t + 2)}},
        {"a record ahead of the clock", hex(t + 100) + "\n", {hex(t + 101), hex(t + 102)}},
        {"a record behind the clock", hex(t - 100) + "\n", {hex(t), hex(t + 1)}},
        {"a damaged record", "zz\n", {hex(t)}},
        {"the last serial there is", "ffffffff\n", {hex(t)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b;
        if (row.record != "-") writefile(b.dir / "netmail/.fardel-msgid", row.record);
        for (size_t i = 0; i < row.serials.size(); ++i) {
            writefile(b.dir / "input", "hi\n");
            RunOpts opts{b.dir.path, {{"NO_FAKE_STAT", "1"}}, "", "", "exec <" + shquote(b.dir / "input")};
            RunResult r = runbuilt("faketime", {"-f", WHEN, FARDEL_POST_BIN, "250/7"}, opts);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(readfile(b.dir / ("netmail/" + std::to_string(i + 1) + ".MSG")).substr(190),
                      "\x01MSGID: 250/5 " + row.serials[i] + "\rhi\r" + '\0');
            EXPECT_EQ(readfile(b.dir / "netmail/.fardel-msgid"), row.serials[i] + "\n");
        }
        EXPECT_FALSE(fileexists(b.dir / "netmail/.fardel-msgid.new"));
    }
    // A record that is no regular file: nothing written.
    Base b;
    makedirs(b.dir / "netmail/.fardel-msgid");
    RunResult r = b.post({"250/7"}, "hi\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "  \b\bfardel-post: netmail\\.fardel-msgid is no regular file; nothing written (-n writes no MSGID)\n");
    EXPECT_FALSE(fileexists(b.dir / "netmail/1.MSG"));
    r = b.post({"-n", "250/7"}, "hi\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

// A posted message packed by fardel and tossed by a peer's tosser: its
// MSGID and CHRS lines arrive as they were written.
TEST(FardelPost, ControlLinesSurvivePackingAndTossing) {
    NEED_CRASHMAIL();
    TempDir cm;
    crashmailnode(cm.path);
    Base b("NODE 250/7\nMAIL netmail\nFILES inbound\nMAILER NEWTVK\n"
           "ARCHIVE ZIP zip -jmq %A %P\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\nDEFAULT ZIP ZIP DAY\n");
    writefile(b.dir / "input", "Gr\xC3\xBC\xC3\x9F" "e aus 250/7\n");
    RunResult r = runbuilt(FARDEL_POST_BIN, {"-t", "Local Sysop", "-s", "Kludges", "250/5"},
                           RunOpts{b.dir.path, {{"LC_ALL", "C.UTF-8"}}, "", "", "exec <" + shquote(b.dir / "input")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string serial = readfile(b.dir / "netmail/.fardel-msgid").substr(0, 8);
    const std::string text =
        "\x01MSGID: 250/7 " + serial + "\r\x01" "CHRS: UTF-8 4\rGr\xC3\xBC\xC3\x9F" "e aus 250/7\r";
    RunResult to = runfardel({"to", "250/5"}, RunOpts{b.dir.path, {}, "", "", ""});
    ASSERT_EQ(to.status, 1) << to.out << to.err;
    std::vector<std::string> bundles = listdir(b.dir / "FARDEL");
    ASSERT_EQ(bundles.size(), 1u);
    writefile(cm / ("inbound/" + bundles[0]), readfile(b.dir / ("FARDEL/" + bundles[0])));
    RunResult t = runsh("crashmail SETTINGS " + shquote(cm / "crashmail.prefs") + " TOSS");
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    std::vector<std::string> got = listdir(cm / "netmail");
    ASSERT_EQ(got.size(), 1u) << t.out << readfile(cm / "crashmail.log");
    std::string m = readfile(cm / ("netmail/" + got[0]));
    ASSERT_GT(m.size(), 190u);
    EXPECT_EQ(cstr(m.substr(72, 72)), "Kludges");
    EXPECT_EQ(m.substr(190), text + '\0');
}

}  // namespace

// fardel-post end to end: the netmail it writes, packed by fardel with its
// text intact, and the mistakes after which it writes nothing.
#include <gtest/gtest.h>

#include <regex>

#include "tests/packetread.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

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
    // The messages of the area (its lock file is no message).
    std::vector<std::string> area() {
        std::vector<std::string> names;
        for (const std::string& n : listdir(dir / "netmail"))
            if (n != "LASTREAD") names.push_back(n);
        return names;
    }
};

constexpr int LOCAL = 0x0100, PRIVATE = 0x0001, CRASH = 0x0002, KILL = 0x0080;

TEST(FardelPost, WritesAMessageThatFardelPacksWithItsTextIntact) {
    Base b;
    RunResult r = b.post({"-f", "Ann Smit", "-t", "Bob", "-s", "Hello there", "-k", "250/7"},
                         "line one\nline two\r\n\nlast");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err, "  \b\b");  // what takes away the lock's spinner, had it turned
    std::string m = readfile(b.dir / "netmail/1.MSG");
    ASSERT_EQ(m.size(), 190u + 24u);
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
    EXPECT_EQ(m.substr(190), std::string("line one\rline two\r\rlast") + '\0');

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
    EXPECT_EQ(p.msgs[0].text, "line one\rline two\r\rlast");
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
    EXPECT_EQ(m.substr(190), std::string("Hi\r") + '\0');
}

TEST(FardelPost, WritesNothingAfterAMistake) {
    const std::string usage =
        "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] NET/NODE [FILE]\n";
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
    RunResult r = runbuilt("strace", {"-qq", "-e", "trace=fsync,fdatasync,link,linkat,write", "-o", trace,
                                      FARDEL_POST_BIN, "250/7"},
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

}  // namespace

// fardel-check end to end: a sound setup passes; each broken one is named
// by the file and line that break it.
#include <gtest/gtest.h>


#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// One line each, numbered from 1, so that a case can replace a line and
// keep the others' numbers.
const std::vector<std::string> SOUND = {
    "NODE 250/5",                          // 1
    "MAIL netmail",                        // 2
    "FILES inbound",                       // 3
    "FARDEL outbound",                     // 4
    "LOG fardel.log",                      // 5
    "ARCHIVE ZIP zip -jmq %A %P",          // 6
    "UNARCHIVE ZIP unzip -Cjoq %A *.PKT",  // 7
    "DEFAULT ZIP ZIP DAY",                 // 8
    "TARGET 250/7 ZIP ZIP DAY",            // 9
    "MAILER BSO",                          // 10
};

struct Setting {
    TempDir dir;
    explicit Setting(const std::vector<std::string>& lines, const std::string& tvk = "") {
        for (const char* d : {"netmail", "inbound", "outbound"}) makedirs(dir / d);
        std::string cfg;
        for (const std::string& l : lines) cfg += l + "\r\n";
        writefile(dir / "FARDEL.CFG", cfg);
        if (!tvk.empty()) writefile(dir / "CONFIG.TVK", tvk);
    }
    RunResult check() { return runbuilt(FARDEL_CHECK_BIN, {}, RunOpts{dir.path, {}, "", "", ""}); }
};

std::vector<std::string> with(size_t line, const std::string& text) {
    std::vector<std::string> l = SOUND;
    if (line > l.size()) l.resize(line);
    l[line - 1] = text;
    return l;
}

const std::string CHECKED =
    ": no problem found: keywords, address, mailer, netmail, inbound and outbound directories and their files, "
    "archivers and unarchivers, targets, log file\n";

TEST(FardelCheck, ASoundSetupPassesAndSaysWhatWasChecked) {
    struct Case {
        std::vector<std::string> cfg;
        std::string file;  // made in the base directory
        std::string tvk = "";
    } cases[] = {
        {SOUND, ""},
        // Bundles of a mailer that reads file-attach messages.
        {with(10, "; no mailer"), "outbound/00FA0007.MO0"},
        {with(10, "MAILER OLDTVK"), "outbound/00FA0007.BSY"},
        {with(10, "; the mailer's address"), "", "NODE 2:250/5\r\n"},
        // Flow files where the mailer is told of them.
        {SOUND, "outbound/00FA0007.FLO"},
        {with(11, "TARGET 250/8 ZIP ZIP DAY"), ""},
        {with(11, "ARCHIVERS 1"), ""},
        {with(11, "archivers 8"), ""},
        // A binkd configuration whose outbound is another directory.
        {with(10, "; no mailer"), "binkd.cfg"},
    };
    for (const Case& c : cases) {
        Setting s(c.cfg, c.tvk);
        if (c.file == "binkd.cfg")
            writefile(s.dir / c.file, "domain fidonet " + (s.dir / "inbound") + " 2\noutbound /var/spool/ftn/outb\n");
        else if (!c.file.empty())
            writefile(s.dir / c.file, "");
        RunResult r = s.check();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, (c.tvk.empty() ? "FARDEL.CFG" : "CONFIG.TVK and FARDEL.CFG") + CHECKED);
        EXPECT_EQ(r.err, "");
    }
}

TEST(FardelCheck, NamesEachProblemWithItsFileAndLine) {
    struct Case {
        std::vector<std::string> cfg;
        std::string out;
        std::string tvk = "";
        std::string file = "";   // made in the base directory
        std::string binkd = "";  // the base directory's binkd.cfg, $DIR for the directory
    } cases[] = {
        {with(11, "MAILR BSO"), "FARDEL.CFG:11: unknown keyword MAILR: fardel passes over the line\n"},
        {with(10, "MAILER BOS"),
         "FARDEL.CFG:10: MAILER BOS is none of OLDTVK, NEWTVK, QUILLAN and BSO: the line changes nothing\n"},
        {with(1, "; no address"), "no address: no NODE line gives one\n"},
        {with(1, "NODE 0/0"), "FARDEL.CFG:1: NODE gives 0/0, which is no address\n"},
        {with(1, "NODE 2:250/5"),
         "FARDEL.CFG:1: bad address 2:250/5: give it as NET/NODE, without zone or domain (fardel stops here with "
         "status 9)\nno address: no NODE line gives one\n"},
        {with(9, "TARGET 2:250/7 ZIP ZIP DAY"),
         "FARDEL.CFG:9: bad address 2:250/7: give it as NET/NODE, without zone or domain (fardel stops here with "
         "status 9)\n"},
        {with(2, "MAIL nowhere"), "FARDEL.CFG:2: netmail directory nowhere does not exist\n"},
        {with(3, "FILES FARDEL.CFG"), "FARDEL.CFG:3: inbound directory FARDEL.CFG is not a directory\n"},
        {with(4, "FARDEL out"), "FARDEL.CFG:4: outbound directory out does not exist\n"},
        {with(2, "; no netmail"), "no netmail directory: no MAIL line\n"},
        {with(6, "ARCHIVE ZIP nosuchzip -jmq %A %P"),
         "FARDEL.CFG:8: DEFAULT's archiver nosuchzip is not found in the base directory or on PATH\n"
         "FARDEL.CFG:9: TARGET's archiver nosuchzip is not found in the base directory or on PATH\n"},
        {with(7, "UNARCHIVE ZIP"),
         "FARDEL.CFG:8: DEFAULT's unarchiver has no command\nFARDEL.CFG:9: TARGET's unarchiver has no command\n"},
        {with(9, "TARGET 250/7 ARJ ZIP DAY"),
         "FARDEL.CFG:9: TARGET names archiver ARJ, which no ARCHIVE line above defines (fardel stops here with "
         "status 9)\n"},
        {with(8, "DEFAULT ZIP UNZIP BASE36"),
         "FARDEL.CFG:8: DEFAULT names unarchiver UNZIP, which no UNARCHIVE line above defines (fardel stops here "
         "with status 9)\n"},
        {with(9, "TARGET 250/7 ZIP ZIP"),
         "FARDEL.CFG:9: TARGET extension type \"\" is neither BASE36 nor DAY (fardel stops here with status 9)\n"},
        {with(5, "LOG nodir/fardel.log"), "FARDEL.CFG:5: log file nodir/fardel.log cannot be opened for appending\n"},
        {with(5, "LOG netmail"), "FARDEL.CFG:5: log file netmail cannot be opened for appending\n"},
        // The mailer's file, overridden where FARDEL.CFG has the line.
        {with(2, "; the mailer's"), "CONFIG.TVK:3: netmail directory NOWHERE does not exist\n",
         "NODE 2:250/5\r\nPHONE 1-2-3\r\nMAIL nowhere\r\nINCLUDE more.tvk\r\n"},
        {SOUND, "CONFIG.TVK:2: included file MORE.TVK cannot be opened: fardel reads no further lines\n",
         "NODE 2:250/5\r\nINCLUDE more.tvk\r\n"},
        {with(11, "NODE 250/6"), "FARDEL.CFG:11: NODE again: fardel takes this line and passes over line 1\n"},
        {with(11, "MAIL inbound"), "FARDEL.CFG:11: MAIL again: fardel takes this line and passes over line 2\n"},
        {with(11, "ARCHIVERS 0"),
         "FARDEL.CFG:11: ARCHIVERS takes a number from 1 to 8, not \"0\" (fardel stops here with status 9)\n"},
        {with(11, "ARCHIVERS many"),
         "FARDEL.CFG:11: ARCHIVERS takes a number from 1 to 8, not \"many\" (fardel stops here with status 9)\n"},
        {with(11, "ARCHIVERS"),
         "FARDEL.CFG:11: ARCHIVERS takes a number from 1 to 8, not nothing (fardel stops here with status 9)\n"},
        {with(11, "ARCHIVERS 2 2"),
         "FARDEL.CFG:11: ARCHIVERS takes a number from 1 to 8, not 2 words (fardel stops here with status 9)\n"},
        {with(11, "TARGET 250/7 ZIP ZIP BASE36"),
         "FARDEL.CFG:11: TARGET 250/7 again: fardel uses line 9 and passes over this one\n"},
        {with(2, std::string("MAIL netmail\0junk", 17)),
         "FARDEL.CFG:2: the line holds a NUL byte, which no word of it may hold: remove it\n"},
        {with(7, "UNARCHIVE ZIP nosuchunzip -Cjoq %A *.PKT"),
         "FARDEL.CFG:8: DEFAULT's unarchiver nosuchunzip is not found in the base directory or on PATH\n"
         "FARDEL.CFG:9: TARGET's unarchiver nosuchunzip is not found in the base directory or on PATH\n"},
        {with(2, "MAIL D:\\NETMAIL"),
         "FARDEL.CFG:2: netmail directory D:\\NETMAIL is on drive D, which FARDEL_DRIVES does not map\n"},
        {with(5, "LOG e:fardel.log"),
         "FARDEL.CFG:5: log file e:fardel.log is on drive e, which FARDEL_DRIVES does not map\n"},
        // The outbound directory is a flow-file mailer's, which reads no
        // file-attach message.
        {with(10, "; no mailer"),
         "no MAILER line: fardel announces bundles by file-attach message, but outbound directory outbound holds "
         "00FA0007.FLO of a flow-file mailer, which reads none: add MAILER BSO\n",
         "", "outbound/00FA0007.FLO"},
        {with(10, "; no mailer"),
         "no MAILER line: fardel announces bundles by file-attach message, but outbound directory outbound holds "
         "00fa0007.bsy of a flow-file mailer, which reads none: add MAILER BSO\n",
         "", "outbound/00fa0007.bsy"},
        {with(10, "; no mailer"),
         "no MAILER line: fardel announces bundles by file-attach message, but outbound directory outbound is the "
         "outbound of binkd (binkd.cfg:3), a flow-file mailer, which reads none: add MAILER BSO\n",
         "", "", "# binkd\ndomain fido alias-for fidonet\ndomain fidonet $DIR/outbound 2\n"},
        {with(10, "; no mailer"),
         "no MAILER line: fardel announces bundles by file-attach message, but outbound directory outbound is the "
         "outbound of binkd (binkd.cfg:1), a flow-file mailer, which reads none: add MAILER BSO\n",
         "", "", "outbound \"$DIR/outbound\"\r\n"},
        {with(4, "; the outbound at its start value"),
         "FARDEL.CFG:10: MAILER BSO with no FARDEL line: the flow files go to FARDEL in the base directory, where "
         "no mailer looks\n"},
        // Several at once, in the order of the lines.
        {{"NODE 250/5 ", "MAIL netmail", "MAILR x", "FILES inbound", "MAILER", "TARGET 1/1 Z Z DAY"},
         "FARDEL.CFG:3: unknown keyword MAILR: fardel passes over the line\n"
         "FARDEL.CFG:5: MAILER names no mailer type: the line changes nothing\n"
         "FARDEL.CFG:6: TARGET names archiver Z, which no ARCHIVE line above defines (fardel stops here with "
         "status 9)\n"},
    };
    for (const Case& c : cases) {
        Setting s(c.cfg, c.tvk);
        // The included file is there but where a case misses it.
        if (c.out.find("MORE.TVK") == std::string::npos) writefile(s.dir / "more.tvk", "AKA 250/6\r\n");
        if (!c.file.empty()) writefile(s.dir / c.file, "");
        if (!c.binkd.empty()) {
            std::string text = c.binkd;
            text.replace(text.find("$DIR"), 4, s.dir.path);
            writefile(s.dir / "binkd.cfg", text);
        }
        RunResult r = s.check();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.err, "") << c.out;
    }
}

TEST(FardelCheck, NamesWhatThisUserCannotWrite) {
    Setting s(SOUND);
    RunResult r;
    if (runsh("id -u").out == "0\n") {
        // Root writes wherever it likes: the check runs as nobody, who may
        // read the setup and write none of it.
        if (runsh("command -v setpriv").status != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        runsh("chmod -R go+rX " + shquote(s.dir.path));
        const std::string asnobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        if (runsh(asnobody + "test -x " + shquote(FARDEL_CHECK_BIN)).status != 0)
            GTEST_SKIP() << "nobody cannot reach the built program";
        r = runsh("cd " + shquote(s.dir.path) + " && exec " + asnobody + shquote(FARDEL_CHECK_BIN));
    } else {
        runsh("chmod 555 " + shquote(s.dir.path) + " " + shquote(s.dir / "netmail") + " " +
              shquote(s.dir / "inbound") + " " + shquote(s.dir / "outbound"));
        r = s.check();
        runsh("chmod 755 " + shquote(s.dir.path) + " " + shquote(s.dir / "netmail") + " " +
              shquote(s.dir / "inbound") + " " + shquote(s.dir / "outbound"));
    }
    EXPECT_EQ(r.out,
              "FARDEL.CFG:2: netmail directory netmail is not writable by this user\n"
              "FARDEL.CFG:3: inbound directory inbound is not writable by this user\n"
              "FARDEL.CFG:4: outbound directory outbound is not writable by this user\n"
              "FARDEL.CFG:5: log file fardel.log cannot be opened for appending\n");
    EXPECT_EQ(r.status, 1) << r.err;
}

// Files one run left as another user (root, say): the next run cannot mark
// the messages or grow, announce or remove the bundles.
TEST(FardelCheck, NamesFilesThisUserCannotWrite) {
    Setting s(SOUND);
    writefile(s.dir / "netmail/1.MSG", "");
    writefile(s.dir / "netmail/2.MSG", "");
    writefile(s.dir / "netmail/3.MSG", "");
    writefile(s.dir / "outbound/00FA0007.MO0", "");
    writefile(s.dir / "outbound/00FA0007.FLO", "");
    RunResult r;
    if (runsh("id -u").out == "0\n") {
        // Root writes any file: the check runs as nobody, to whom the
        // directories are open and root's files are not.
        if (runsh("command -v setpriv").status != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        runsh("chmod -R go+rX " + shquote(s.dir.path) + " && chmod 777 " + shquote(s.dir.path) + " " +
              shquote(s.dir / "netmail") + " " + shquote(s.dir / "inbound") + " " + shquote(s.dir / "outbound") +
              " && chmod 666 " + shquote(s.dir / "netmail/3.MSG") + " " + shquote(s.dir / "outbound/00FA0007.FLO"));
        const std::string asnobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
        if (runsh(asnobody + "test -x " + shquote(FARDEL_CHECK_BIN)).status != 0)
            GTEST_SKIP() << "nobody cannot reach the built program";
        r = runsh("cd " + shquote(s.dir.path) + " && exec " + asnobody + shquote(FARDEL_CHECK_BIN));
    } else {
        runsh("chmod 444 " + shquote(s.dir / "netmail/1.MSG") + " " + shquote(s.dir / "netmail/2.MSG") + " " +
              shquote(s.dir / "outbound/00FA0007.MO0"));
        r = s.check();
    }
    EXPECT_EQ(r.out,
              "FARDEL.CFG:2: netmail directory netmail holds 2 files this user cannot write, the first 1.MSG\n"
              "FARDEL.CFG:4: outbound directory outbound holds a file this user cannot write: 00FA0007.MO0\n");
    EXPECT_EQ(r.status, 1) << r.err;
}

// A configuration file that is a FIFO holds a reader for ever; one that is
// a directory is read as none.
TEST(FardelCheck, NamesAConfigurationFileThatIsNoFile) {
    struct Case {
        std::string name;
        bool fifo;
        std::string out, err;
    } cases[] = {
        {"FARDEL.CFG", true,
         "FARDEL.CFG is no regular file (a FIFO or a device): fardel reads it as no FARDEL.CFG at all; "
         "nothing more is checked\n",
         ""},
        {"config.tvk", true,
         "CONFIG.TVK is no regular file (a FIFO or a device): fardel reads it as no CONFIG.TVK at all; "
         "nothing more is checked\n",
         ""},
        {"FARDEL.CFG", false, "FARDEL.CFG is a directory: fardel reads it as no FARDEL.CFG at all\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const char* d : {"netmail", "inbound", "outbound"}) makedirs(dir / d);
        // The other file is sound.
        if (c.name == "FARDEL.CFG")
            writefile(dir / "CONFIG.TVK", "NODE 2:250/5\r\nMAIL netmail\r\nFILES inbound\r\n");
        else
            writefile(dir / "FARDEL.CFG", "FARDEL outbound\r\n");
        if (c.fifo)
            runsh("mkfifo " + shquote(dir / c.name));
        else
            makedirs(dir / c.name);
        RunResult r = runbuilt(FARDEL_CHECK_BIN, {}, RunOpts{dir.path, {}, "", "", ""});
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(FardelCheck, WithoutAnyFileSaysWhereItLooked) {
    TempDir empty;
    RunResult r = runbuilt(FARDEL_CHECK_BIN, {}, RunOpts{empty.path, {}, "", "", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fardel-check: no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in " + empty.path +
                         " (set TOVRIK to the base directory)\n");
}

// An area whose highest message number nears the last number a message
// may take is named, with its Sent messages, which fardel-purge removes; one
// below it passes.
TEST(FardelCheck, NamesAnAreaNearTheLastMessageNumber) {
    const std::string near = "FARDEL.CFG:2: netmail directory netmail holds message number ";
    const std::string above = ", and no message is numbered above 32767 (fardel from stores none past it): ";
    struct Case {
        std::vector<std::pair<int, int>> msgs;  // number, attributes
        std::string out;                        // "" for a pass
    } cases[] = {
        {{{1, 0x0108}, {31999, 0x0108}}, ""},
        {{{1, 0x0108}, {32000, 0x0100}}, near + "32000" + above + "1 message is Sent, which fardel-purge removes once old\n"},
        {{{1, 0x0108}, {2, 0x0100}, {32600, 0x0108}},
         near + "32600" + above + "2 messages are Sent, which fardel-purge removes once old\n"},
        {{{32767, 0x0100}}, near + "32767" + above + "renumber the messages\n"},
    };
    for (const Case& c : cases) {
        Setting s(SOUND);
        for (const auto& [n, attr] : c.msgs) {
            Msg m = mail(250, 7, attr);
            writefile(s.dir / ("netmail/" + std::to_string(n) + ".MSG"), msgfile(m));
        }
        RunResult r = s.check();
        std::string first = std::to_string(c.msgs.back().first);
        if (c.out.empty()) {
            EXPECT_EQ(r.status, 0) << first;
            EXPECT_EQ(r.out, "FARDEL.CFG" + CHECKED) << first;
        } else {
            EXPECT_EQ(r.status, 1) << first;
            EXPECT_EQ(r.out, c.out) << first;
        }
    }
}

}  // namespace

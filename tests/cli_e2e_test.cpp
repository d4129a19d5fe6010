// The built program end to end: start-up, configuration files, the command
// line, the FARDEL directory and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/base.h"
#include "driver/driver.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string usagetext(const std::string& kbytes = "1024") {
    return "usage: fardel from <list> [/s] [/g<pwd>] [/o<msgs> <cmd>]\n"
           "   or: fardel [<list>] to <list> [/cfs0] [/d<size>] [/g<pwd>]\n"
           "   or: fardel to who\n"
           "   or: fardel from who\n\n"
           "where: <list>    is a list of one or more nodes, or the name of a file\n"
           "                 which contains a list of one or more nodes.\n"
           "       /g<pwd>   uses ZUB archive encryption with the given password.\n"
           "       /d<size>  creates discrete archives if existing ones are\n"
           "                 larger than <size> K bytes (default=" +
           kbytes +
           "K).\n"
           "       /c        packs crash mail\n"
           "       /f        packs file attach messages (attached files are not sent).\n"
           "       /s        squeezes directories that have shrunk (KOMPACT required).\n"
           "       /0        version zero naming convention.\n"
           "       /o<msgs>  number of messages in netmail area when <cmd> should be done.\n";
}

const std::string banner = fardel::bannertext;
const std::string nofile = "No such file or directory";

// A base directory with an empty netmail area and inbound directory, so
// that the commands find nothing to do.
struct Base {
    TempDir dir;
    Base(const std::string& cfg = "NODE 250/5\nMAIL netmail\nFILES inbound\n") {
        makedirs(dir / "netmail");
        makedirs(dir / "inbound");
        if (!cfg.empty()) writefile(dir / "FARDEL.CFG", cfg);
    }
    RunResult run(const std::vector<std::string>& args, RunOpts o = {}) {
        if (o.cwd.empty()) o.cwd = dir.path;
        return runfardel(args, o);
    }
    bool hasfardel() const { return fileexists(dir / "FARDEL"); }
};

bool startswith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

TEST(Entry, BannerIsThreeLinesAndAnEmptyOne) {
    ASSERT_GE(banner.size(), 2u);
    EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 4);
}

TEST(Entry, NoWordsShowTheUsageBeforeWorking) {
    Base b;
    RunResult r = b.run({});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\n" + usagetext());
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(b.hasfardel());
}

TEST(Entry, BadCommandLinesShowTheUsage) {
    const std::vector<std::vector<std::string>> lines = {
        {"to"},        {"5", "6"},       {"to", "5", "nosuchlist"}, {"/x", "to", "5"},
        {"to", "/g"},  {"from", "/ox"},  {"to", std::string(100000, '9')},
        {"to", "5/"},  {"/o5", "to", "5"},
    };
    for (auto& words : lines) {
        Base b;
        RunResult r = b.run(words);
        EXPECT_EQ(r.out, "Using FARDEL.CFG\n" + usagetext()) << words[0];
        EXPECT_TRUE(startswith(r.err, banner)) << words[0];  // and what was wrong, for some
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_FALSE(b.hasfardel()) << words[0];
    }
}

// A command line that cannot be understood fails with status 2, so that a
// typo in a crontab line is seen, and the run log says "(usage)"; only no
// arguments at all (a request for the text) ends with 0.
TEST(Entry, CommandLineNotUnderstoodFails) {
    struct Row {
        std::vector<std::string> words;
        int status;
    } rows[] = {
        {{"ot", "all"}, 2}, {{"to"}, 2}, {{"to", "nosuchfile"}, 2}, {{"/q", "to", "all"}, 2},
        {{"bogus"}, 2},     {{"/c"}, 2}, {{}, 0},
    };
    for (const Row& row : rows) {
        Base b("NODE 250/5\nMAIL netmail\nFILES inbound\nLOG fardel.log\n");
        RunResult r = b.run(row.words);
        const std::string what = row.words.empty() ? std::string("(none)") : row.words[0];
        EXPECT_NE(r.out.find("Using FARDEL.CFG\n"), std::string::npos) << what;
        EXPECT_NE(r.out.find(usagetext()), std::string::npos) << what << r.out;
        EXPECT_EQ(r.out.find("packed"), std::string::npos) << what << r.out;
        EXPECT_EQ(r.status, row.status) << what;
        const std::string log = readfile(b.dir / "fardel.log");
        const std::string end = "END, exit status " + std::to_string(row.status) + " (usage)\n";
        EXPECT_EQ(log.substr(log.size() - std::min(log.size(), end.size())), end) << what << log;
    }
}

TEST(Entry, UnknownCommandWordAfterWorking) {
    for (auto& words : std::vector<std::vector<std::string>>{
             {"send", "1/2"}, {"t", "1/2"}, {"tox", "1/2"}, {std::string(150, 'T'), "1/2"}, {"", "1/2"}}) {
        Base b;
        RunResult r = b.run(words);
        EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/5\n" + usagetext()) << words[0];
        EXPECT_EQ(r.err, banner) << words[0];
        EXPECT_EQ(r.status, 2) << words[0];
        EXPECT_TRUE(b.hasfardel()) << words[0];
    }
}

TEST(Entry, CommandsInAnyCase) {
    for (auto& words : std::vector<std::vector<std::string>>{
             {"to", "5"}, {"To", "1/1"}, {"TO", "2/2", "/c"}, {"from", "5"}, {"FrOm", "1/1", "/s"}}) {
        Base b;
        RunResult r = b.run(words);
        EXPECT_TRUE(startswith(r.out, "Using FARDEL.CFG\nWorking as node 250/5\n")) << words[0] << r.out;
        EXPECT_TRUE(startswith(r.err, banner)) << words[0] << r.err;
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << words[0];
        EXPECT_EQ(r.status, 0) << words[0];
        EXPECT_FALSE(b.hasfardel()) << words[0];  // made, and gone again when empty
    }
}

TEST(Entry, FardelDirectoryStaysWhenNotEmpty) {
    Base b;
    makedirs(b.dir / "FARDEL");
    writefile(b.dir / "FARDEL/keep", "x");
    RunResult r = b.run({"from", "1/1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readfile(b.dir / "FARDEL/keep"), "x");
}

TEST(Entry, ANetIsNeededForABareNode) {
    Base b("MAIL netmail\n");
    RunResult r = b.run({"to", "5"});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\n" + usagetext());
    EXPECT_EQ(r.status, 2);
    // Without a NODE line the program works as -1/0.
    r = b.run({"send", "1/5"});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node -1/0\n" + usagetext());
}

TEST(Entry, SizeSwitchInTheUsage) {
    Base b;
    struct Row {
        std::vector<std::string> words;
        std::string kbytes;
    };
    for (const Row& r : std::vector<Row>{{{"/d100", "/x"}, "100"},
                                         {{"/D-5", "/x"}, "-5"},
                                         {{"/d2097151", "/x"}, "2097151"},
                                         {{"/d0", "/x"}, "0"},
                                         {{"/dx"}, "0"},
                                         {{"/d2097152", "to", "5"}, "1024"},
                                         {{"/d7", "/d99999999999999999999", "to", "5"}, "7"}}) {
        RunResult run = b.run(r.words);
        EXPECT_EQ(run.out, "Using FARDEL.CFG\n" + usagetext(r.kbytes)) << r.words[0];
        EXPECT_EQ(run.status, 2) << r.words[0];
    }
}

TEST(Entry, ListFileNamingItselfEnds) {
    Base b;
    writefile(b.dir / "self.lst", "200/1 SELF.LST other.lst\n");
    writefile(b.dir / "OTHER.LST", "self.lst 200/2\n");
    RunResult r = b.run({"send", "self.lst"});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/5\n" + usagetext());
    EXPECT_EQ(r.status, 2);
}

// ------------------------------------------------------ configuration files

TEST(Config, NoFileAtAll) {
    Base b("");
    RunResult r = b.run({"to", "5"});
    EXPECT_EQ(r.out, "FARDEL.CFG not found!\n");
    EXPECT_EQ(r.err, banner + "Cannot read system data: no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in " + b.dir.path +
                         " (set TOVRIK to the base directory): " + nofile + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(b.hasfardel());
}

TEST(Config, MailerFileWinsOverMailSys) {
    Base b("");
    writefile(b.dir / "CONFIG.TVK", "NODE 2:250/7\nMAIL netmail\n");
    writefile(b.dir / "MAIL.SYS", mailsys(9, "C:\\NET", "", 300, 0, 0));
    RunResult r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nFARDEL.CFG not found!\nWorking as node 250/7\n" + usagetext());
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 2);
}

TEST(Config, MailSysThenOwnFile) {
    Base b("");
    writefile(b.dir / "mail.sys", mailsys(9, "C:\\NET\\", "", 300, 1, 2));
    RunResult r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out, "Using MAIL.SYS\nFARDEL.CFG not found!\nWorking as node 300/9\n" + usagetext());
    writefile(b.dir / "FARDEL.CFG", "NODE 400/4\n");
    r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out, "Using MAIL.SYS\nUsing FARDEL.CFG\nWorking as node 400/4\n" + usagetext());
    // A record cut short is read with zeros for what is missing.
    writefile(b.dir / "mail.sys", mailsys(9, "C:\\NET\\", "", 300, 1, 2).substr(0, 100));
    writefile(b.dir / "FARDEL.CFG", "MAIL x\n");
    r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out, "Using MAIL.SYS\nUsing FARDEL.CFG\nWorking as node 0/9\n" + usagetext());
}

TEST(Config, BaseDirectoryFromTovrik) {
    Base b;
    TempDir elsewhere;
    RunResult r = b.run({"send", "1/1"}, RunOpts{elsewhere.path, {{"TOVRIK", b.dir.path}}, "", "", ""});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/5\n" + usagetext());
    EXPECT_TRUE(b.hasfardel());
    EXPECT_FALSE(fileexists(elsewhere / "FARDEL"));

    // A list file is read from the base directory.
    writefile(b.dir / "nodes.lst", "300/3\n");
    r = b.run({"send", "nodes.lst"}, RunOpts{elsewhere.path, {{"TOVRIK", b.dir.path}}, "", "", ""});
    EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 250/5\n" + usagetext());

    // A base directory that does not exist leaves the start directory.
    writefile(elsewhere / "FARDEL.CFG", "NODE 1/2\n");
    for (const std::string& tovrik : {b.dir / "missing", std::string(5000, 'x'), std::string()}) {
        r = b.run({"send", "1/1"}, RunOpts{elsewhere.path, {{"TOVRIK", tovrik}}, "", "", ""});
        EXPECT_EQ(r.out, "Using FARDEL.CFG\nWorking as node 1/2\n" + usagetext()) << tovrik.size();
        EXPECT_EQ(r.status, 2);
    }
}

TEST(Config, DosFilesOnAMappedDrive) {
    TempDir root;
    makedirs(root / "fido/netmail");
    // CR LF line ends, a Ctrl-Z with a line behind it that would end the
    // run if it were read, drive letters, and an upper-cased POSIX path.
    writefile(root / "fido/Config.Tvk",
              "; mailer setup\r\nNODE 2:250/1\r\nMAIL C:\\FIDO\\NETMAIL\r\nINCLUDE C:\\FIDO\\MORE.CFG\r\n"
              "FARDEL " + root.path + "/fido/out\r\n\x1aNODE ABC\r\n");
    writefile(root / "fido/more.cfg", "AKA 251/1\r\nNODE 2:250/7@fidonet\r\n\x1a");
    writefile(root / "fido/fardel.cfg", "MAILER NEWTVK\r\n\x1a\x1a");
    RunOpts o{root.path, {{"FARDEL_DRIVES", "C=" + root.path}, {"TOVRIK", "C:\\FIDO"}}, "", "", ""};
    RunResult r = runfardel({"send", "1/1"}, o);
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/7\n" + usagetext());
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fileexists(root / "fido/FARDEL"));

    // Without the map, drive C does not exist.
    r = runfardel({"send", "1/1"}, RunOpts{root.path, {{"TOVRIK", "C:\\FIDO"}}, "", "", ""});
    EXPECT_EQ(r.out, "FARDEL.CFG not found!\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Config, TvconfigNamesTheFile) {
    Base b("");
    makedirs(b.dir / "etc");
    writefile(b.dir / "etc/mailer.cfg", "NODE 250/9\n");
    writefile(b.dir / "CONFIG.TVK", "NODE 1/1\n");
    RunResult r = b.run({"send", "1/1"}, RunOpts{"", {{"TVCONFIG", "etc/mailer.cfg"}}, "", "", ""});
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nFARDEL.CFG not found!\nWorking as node 250/9\n" + usagetext());
    // A long path is used whole.
    std::string deep = "etc";
    for (int i = 0; i < 12; i++) deep += "/directory" + std::to_string(i);
    makedirs(b.dir / deep);
    writefile(b.dir / (deep + "/mailer.cfg"), "NODE 250/10\n");
    r = b.run({"send", "1/1"}, RunOpts{"", {{"TVCONFIG", b.dir / (deep + "/mailer.cfg")}}, "", "", ""});
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nFARDEL.CFG not found!\nWorking as node 250/10\n" + usagetext());
    // A TVCONFIG that names nothing falls back to MAIL.SYS, not CONFIG.TVK.
    writefile(b.dir / "MAIL.SYS", mailsys(3, "NET", "", 30, 0, 0));
    r = b.run({"send", "1/1"}, RunOpts{"", {{"TVCONFIG", "etc/none.cfg"}}, "", "", ""});
    EXPECT_EQ(r.out, "Using MAIL.SYS\nFARDEL.CFG not found!\nWorking as node 30/3\n" + usagetext());
}

TEST(Config, PosixPathsReadInUpperCase) {
    // The mailer's file upper-cases its values; a POSIX path with mixed-case
    // components must still reach the file it names.
    Base b("");
    makedirs(b.dir / "Etc/Fido");
    writefile(b.dir / "Etc/Fido/Node.Cfg", "NODE 2:250/9\r\n");
    writefile(b.dir / "config.tvk", "include " + b.dir.path + "/Etc/Fido/Node.Cfg\r\n");
    RunResult r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nFARDEL.CFG not found!\nWorking as node 250/9\n" + usagetext());
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 2);
}

TEST(Config, IncludeThatIsMissing) {
    Base b("");
    writefile(b.dir / "CONFIG.TVK", "NODE 250/7\nINCLUDE c:\\nosuch.cfg\nNODE 1/1\n");
    RunResult r = b.run({"send", "1/1"});
    EXPECT_EQ(r.out,
              "Cannot find included config file: C:\\NOSUCH.CFG\nUsing CONFIG.TVK\nFARDEL.CFG not found!\n"
              "Working as node 250/7\n" + usagetext());
    EXPECT_EQ(r.status, 2);
}

// A fault in a file's text is no failure of the system, and must not show
// the error of some lookup that missed before it.
std::string noerror() { return "Invalid argument"; }

const std::string tvkhint =
    " is not a valid node number: give it as ZONE:NET/NODE, NET/NODE or NODE, each number from 0 to 32767, "
    "without a point";

TEST(Config, MailerFileErrors) {
    struct Row {
        std::string name, text, err;
    };
    const std::string l99(99, 'L');
    for (const Row& row : std::vector<Row>{
             {"CONFIG.TVK", "NODE 250/7\n" + l99 + "\n", "Line too long in config file:\n" + l99 + "\n"},
             {"config.tvk", "NODE 250/7\r\n; " + l99 + "\r\n", "Line too long in config file:\n; " + l99.substr(2) + "\n"},
             {"Config.Tvk", "NODE abc@net\n", "ABC@NET" + tvkhint},
             {"CONFIG.TVK", "NODE @250/7\n", "@250/7" + tvkhint},
             {"CONFIG.TVK", "NODE 2:5047/7.1\n", "2:5047/7.1" + tvkhint},
             {"CONFIG.TVK", "NODE 2:5047/7\nAKA 2:5047/7.1\n", "AKA 2:5047/7.1" + tvkhint},
         }) {
        Base b;
        writefile(b.dir / row.name, row.text);
        RunResult r = b.run({"to", "5"});
        EXPECT_EQ(r.out, "") << row.text;
        EXPECT_EQ(r.err, banner + row.err + ": " + noerror() + "\n") << row.text;
        EXPECT_EQ(r.status, 1) << row.text;
        EXPECT_FALSE(b.hasfardel());
    }
}

TEST(Config, OwnFileErrorsEndWithStatusNine) {
    const std::string arcs = "ARCHIVE zip zip -jmq %A %P\r\nUNARCHIVE zip unzip -Cjoq %A *.PKT\r\n";
    struct Row {
        std::string text, out;
    };
    for (const Row& row : std::vector<Row>{
             {arcs + "DEFAULT zip unzip day\r\n", "No matching unarchiver for DEFAULT in FARDEL.CFG"},
             {arcs + "DEFAULT ZIP ZIP weekly\r\n", "Bad extension type in DEFAULT in FARDEL.CFG"},
             {"TARGET 250/7 zip zip day\r\n" + arcs, "No matching archiver for 250/7 in FARDEL.CFG\n"},
             {arcs + "target 250/7,zip,zip ; no type\r\n",
              "Bad extension type in target 250/7,zip,zip ; no type\n in FARDEL.CFG\n"},
             {arcs + "ARCHIVERS 0\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
             {arcs + "ARCHIVERS 9\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
             {arcs + "archivers four\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
             {arcs + "ARCHIVERS\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
             {arcs + "ARCHIVERS 2 4\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
             {arcs + "ARCHIVERS -1\r\n", "Bad ARCHIVERS line in FARDEL.CFG: a number from 1 to 8\n"},
         }) {
        Base b("");
        writefile(b.dir / "CONFIG.TVK", "NODE 250/7\n");
        writefile(b.dir / "FARDEL.CFG", row.text);
        RunResult r = b.run({"to", "5"});
        EXPECT_EQ(r.out, row.out) << row.text;
        EXPECT_EQ(r.err, banner) << row.text;
        EXPECT_EQ(r.status, 9) << row.text;
        EXPECT_FALSE(b.hasfardel());
    }
}

}  // namespace

// ------------------------------------------------------- help and version

// --help and --version are answered before any configuration is looked
// for, so that they work in a directory that is no base directory.
TEST(Entry, HelpAndVersionAnywhere) {
    const std::string postusage =
        "usage: fardel-post [-f FROM-NAME] [-t TO-NAME] [-s SUBJECT] [-c] [-k] [-n] [-C CHARSET] NET/NODE [FILE]\n";
    struct Row {
        std::string program;
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {FARDEL_BIN, {"--help"}, usagetext()},
        {FARDEL_BIN, {"--version"}, "fardel 1.0\n"},
        {FARDEL_POST_BIN, {"--help"}, postusage},
        {FARDEL_POST_BIN, {"--version"}, "fardel-post 1.0\n"},
        {FARDEL_POST_BIN, {"-c", "--help", "250/7"}, postusage},
        {FARDEL_CHECK_BIN, {"--help"}, "usage: fardel-check\n"},
        {FARDEL_CHECK_BIN, {"--version"}, "fardel-check 1.0\n"},
    };
    for (const Row& row : rows) {
        TempDir empty;
        RunOpts o;
        o.cwd = empty.path;
        RunResult r = runbuilt(row.program, row.args, o);
        EXPECT_EQ(r.out, row.out) << row.args[0] << " " << row.out;
        EXPECT_EQ(r.err, "") << row.args[0] << " " << row.out;
        EXPECT_EQ(r.status, 0) << row.args[0] << " " << row.out;
        EXPECT_TRUE(listdir(empty.path).empty()) << row.args[0] << " " << row.out;
    }
}

// Where no configuration is found, the message says where it looked and
// how to point the program at the base directory.
TEST(Config, NoBaseDirectoryNamesWhereItLooked) {
    TempDir empty;
    RunOpts o;
    o.cwd = empty.path;
    o.env = {{"TOVRIK", empty.path}};
    RunResult r = runfardel({"to", "5"}, o);
    EXPECT_EQ(r.out, "FARDEL.CFG not found!\n");
    EXPECT_EQ(r.err, banner + "Cannot read system data: no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in " + empty.path +
                         " (set TOVRIK to the base directory): " + nofile + "\n");
    EXPECT_EQ(r.status, 1);
}

// ------------------------------------------------------------- addresses

// Every address is read exactly as written or refused with a message that
// names it and says what to write: on the command line and in a list file
// (a command line not understood, status 2), as NODE in FARDEL.CFG (a bad
// line, status 9) and in CONFIG.TVK (status 1). Read otherwise, 2:5047/999
// would be 2/999, 250/7.1 would be 250/7 and 99999/1 would be 0/1.
TEST(Addresses, ReadExactlyOrRefused) {
    enum Place { CMD, LIST, CFG, TVK };
    struct Row {
        Place place;
        std::string form;
        std::string said;  // part of what the run says; "Working as node ..." when taken
    } rows[] = {
        // Taken.
        {CMD, "250/7", "Working as node 250/5\n"},
        {CMD, "250/ALL", "Working as node 250/5\n"},
        {CMD, "ALL", "Working as node 250/5\n"},
        {CMD, "ALL/7", "Working as node 250/5\n"},
        {CMD, "7", "Working as node 250/5\n"},
        {LIST, "200/1 2 ALL/3 200/ALL", "Working as node 250/5\n"},
        {CFG, "250/7", "Working as node 250/7\n"},
        {CFG, "5", "Working as node 5/0\n"},
        {CFG, "0/0", "Working as node 0/0\n"},
        {TVK, "2:250/7@fidonet", "Working as node 250/7\n"},
        {TVK, "250/7", "Working as node 250/7\n"},
        {TVK, "5", "Working as node 0/5\n"},
        // Refused.
        {CMD, "2:5047/999", "fardel: bad address 2:5047/999: give it as NET/NODE, without zone or domain\n"},
        {CMD, "250/7@fidonet", "fardel: bad address 250/7@FIDONET: give it as NET/NODE, without zone or domain\n"},
        {CMD, "250/7.1", "fardel: bad address 250/7.1: give it as NET/NODE, without a point\n"},
        {CMD, "5047.7", "fardel: bad address 5047.7: give it as NET/NODE, without a point\n"},
        {CMD, "99999/1", "fardel: bad address 99999/1: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CMD, "32768/7", "fardel: bad address 32768/7: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CMD, "250/70000", "fardel: bad address 250/70000: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CMD, "250/7x", "fardel: bad address 250/7X: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CMD, "1list.txt", "fardel: bad address 1LIST.TXT: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CMD, "250/", "fardel: bad address 250/: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {LIST, "2:5047/999",
         "fardel: list file NODES.LST line 1: bad address 2:5047/999: give it as NET/NODE, without zone or domain\n"},
        {LIST, "250/7.1", "fardel: list file NODES.LST line 1: bad address 250/7.1: give it as NET/NODE, without a "
                          "point\n"},
        {LIST, "250/7 all/5", "fardel: list file NODES.LST line 1: bad address all/5: give it as NET/NODE, two "
                              "numbers from 0 to 32767\n"},
        {LIST, "7", "fardel: list file NODES.LST line 1: node 7 follows no net: give it as NET/NODE\n"},
        {CFG, "2:5047/7", "Bad NODE line in FARDEL.CFG: bad address 2:5047/7: give it as NET/NODE, without zone or "
                          "domain\n"},
        {CFG, "5047.7", "Bad NODE line in FARDEL.CFG: bad address 5047.7: give it as NET/NODE, without a point\n"},
        {CFG, "5047-7",
         "Bad NODE line in FARDEL.CFG: bad address 5047-7: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CFG, "99999/1",
         "Bad NODE line in FARDEL.CFG: bad address 99999/1: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {CFG, "250 / 5", "Bad NODE line in FARDEL.CFG: one address NET/NODE, not 3 words\n"},
        {TVK, "2:5047/7.1", "2:5047/7.1" + tvkhint},
        {TVK, "5047.7", "5047.7" + tvkhint},
        {TVK, "2:250", "2:250" + tvkhint},
        {TVK, "70000", "70000" + tvkhint},
    };
    for (const Row& row : rows) {
        Base b(row.place == CFG   ? "NODE " + row.form + "\nMAIL netmail\nFILES inbound\n"
               : row.place == TVK ? "MAIL netmail\nFILES inbound\n"
                                  : "NODE 250/5\nMAIL netmail\nFILES inbound\n");
        if (row.place == TVK) writefile(b.dir / "CONFIG.TVK", "NODE " + row.form + "\n");
        if (row.place == LIST) writefile(b.dir / "NODES.LST", row.form + "\n");
        RunResult r = b.run({"to", row.place == CMD ? row.form : row.place == LIST ? "nodes.lst" : "1/1"});
        const bool taken = row.said.rfind("Working", 0) == 0;
        const int status = taken ? 0 : row.place == CFG ? 9 : row.place == TVK ? 1 : 2;
        EXPECT_EQ(r.status, status) << row.form << "\n" << r.out << r.err;
        EXPECT_NE((row.place == CFG ? r.out : r.out + r.err).find(row.said), std::string::npos)
            << row.form << "\n" << r.out << r.err;
        if (!taken) {
            EXPECT_EQ(r.out.find("Working as node"), std::string::npos) << row.form;
        }
    }
}

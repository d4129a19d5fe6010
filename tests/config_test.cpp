// The configuration readers in process: what each line sets.
#include <gtest/gtest.h>

#include <sstream>

#include "base/words.h"
#include "config/config.h"
#include "config/mailsys.h"
#include "tests/inprocess_testutil.h"

using namespace fardeltest;

namespace {

// Lists the aliases in the order they were added, duplicates included, as many as naka says.
// Without aliases the text is empty.
std::string akas() {
    std::ostringstream s;
    for (int i = 0; i < fardel::naka; i++)
        s << fardel::akanet[static_cast<size_t>(i)] << "/" << fardel::akanode[static_cast<size_t>(i)] << " ";
    return s.str();
}

// A reader run on a file of the given text, with what it prints caught: its
// result, or 100 + the status when it ended the run.
class Reader : public InProcess {
protected:
    // Adding 100 keeps an ended run apart from the reader's own results: a return of 1 stays 1,
    // while exit status 1 gives 101 and status 9 gives 109. The file is written before the reader
    // starts, and globals are left as they are, so two calls without a reset add up.
    int read(int (*reader)(), const std::string& file, const std::string& text, std::string* out,
             std::string* err) {
        write(file, text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int result = -1;
        int status = exitstatus([&] { result = reader(); });
        // Both captures are closed even when the caller wants neither text, since gtest allows one
        // open capture per stream and the next read would fail.
        std::string o = testing::internal::GetCapturedStdout();
        std::string e = testing::internal::GetCapturedStderr();
        if (out) *out = o;
        if (err) *err = e;
        if (status != -1) return 100 + status;
        return result;
    }
};

// ------------------------------------------------------------- CONFIG.TVK

class Tvk : public Reader {
protected:
    // Gives 1 for a file read to its end and 101 when a line ended the run.
    int run(const std::string& text, std::string* out = nullptr, std::string* err = nullptr) {
        return read(fardel::readtvk, "CONFIG.TVK", text, out, err);
    }
};

TEST_F(Tvk, Lines) {
    struct Row {
        std::string text;
        int net, node;
        std::string akas, netmail, netsafer, fardeldir;
        int unet, unode;
    };
    const std::string nl = "\n";
    // Zone and domain are dropped, so 2:250/7@othernet is 250/7. A bare alias takes our net as
    // known at that line: 10 is 250/10 after NODE 250/7 but -1/10 before it. Words in an AKA line
    // that don't look like addresses are skipped, and duplicates are kept. Values come out in
    // capitals, a later line of the same keyword wins, and FILES uses the last of two directories.
    // GATEWAY X sets the gateway back to 0/0.
    const Row rows[] = {
        {"NODE 2:250/7\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 250/7\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 7\n", 0, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 2:250/7@othernet\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"node 250/7 ; where we are\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"\tNode\t250/7\t;x\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 250/7", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 1/1\nNODE 250/7\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 250/7\nAKA 2:300/8 301/9 10\n", 250, 7, "300/8 301/9 250/10 ", "", "", "FARDEL", 0, 0},
        {"NODE 250/7\nAKA 1/1\nAKA x 1/1 2:3/4@net ;9/9\n", 250, 7, "1/1 1/1 3/4 ", "", "", "FARDEL", 0, 0},
        {"AKA 10\nNODE 250/7\n", 250, 7, "-1/10 ", "", "", "FARDEL", 0, 0},
        {"AKA 2:3/4\n", -1, 0, "3/4 ", "", "", "FARDEL", 0, 0},
        {"MAIL c:\\fido\\mail\n", -1, 0, "", "C:\\FIDO\\MAIL", "", "FARDEL", 0, 0},
        {"MAIL /srv/fido/netmail\n", -1, 0, "", "/SRV/FIDO/NETMAIL", "", "FARDEL", 0, 0},
        {"MAIL a,b\n", -1, 0, "", "A,B", "", "FARDEL", 0, 0},
        {"MAIL\n", -1, 0, "", "", "", "FARDEL", 0, 0},
        {"FILES c:\\in\n", -1, 0, "", "", "C:\\IN", "FARDEL", 0, 0},
        {"FILES c:\\in d:\\safe\n", -1, 0, "", "", "D:\\SAFE", "FARDEL", 0, 0},
        {"FARDEL out\n", -1, 0, "", "", "", "OUT", 0, 0},
        {"NODE 250/7\nGATEWAY 250/1\n", 250, 7, "", "", "", "FARDEL", 250, 1},
        {"NODE 250/7\nGATEWAY 3\n", 250, 7, "", "", "", "FARDEL", 250, 3},
        {"NODE 250/7\nGATEWAY 1/1\nGATEWAY X\n", 250, 7, "", "", "", "FARDEL", 0, 0},
        {"NODE 250/7\nGATEWAY 2:251/1\n", 250, 7, "", "", "", "FARDEL", 251, 1},
        {"PHONE 1-2-3\nNAME Joe\nUSER x\nADMIN y\nMASTER z\nOTHER 1/1\n", -1, 0, "", "", "", "FARDEL", 0, 0},
        {"; comment only\n\n   \n", -1, 0, "", "", "", "FARDEL", 0, 0},
    };
    for (const Row& r : rows) {
        resetall();
        // The reader has no default of its own for this directory, so it is set here; rows without
        // a FARDEL line show that it is left alone.
        fardel::fardeldir = "FARDEL";
        EXPECT_EQ(run(r.text), 1) << r.text;
        EXPECT_EQ(fardel::ournet, r.net) << r.text;
        EXPECT_EQ(fardel::ournode, r.node) << r.text;
        EXPECT_EQ(akas(), r.akas) << r.text;
        EXPECT_EQ(fardel::netmail, r.netmail) << r.text;
        EXPECT_EQ(fardel::netsafer, r.netsafer) << r.text;
        EXPECT_EQ(fardel::fardeldir, r.fardeldir) << r.text;
        EXPECT_EQ(fardel::unet, r.unet) << r.text;
        EXPECT_EQ(fardel::unode, r.unode) << r.text;
    }
}

// A check is told of the address that ends the run, with its line, before
// the run ends.
TEST_F(Tvk, ACheckIsToldOfTheBadAddress) {
    // Collects each report as one line of text. Settings are dropped, so a good line leaves no
    // trace in said.
    struct Told : fardel::cfgwatch {
        std::string said;
        void problem(const std::string& file, int line, const std::string& text) override {
            said += file + ":" + std::to_string(line) + ": " + text + "\n";
        }
        void setting(const std::string&, int, const std::string&) override {}
    };
    // The comment line in front makes the tested line the second one, which is the 2 in the
    // expected report.
    for (const char* line : {"AKA 1/1 2:5020/1.5", "GATEWAY 250/1.1", "NODE 2:250"}) {
        resetall();
        Told told;
        // The reader reports through this global pointer. It is cleared again before told goes out
        // of scope, as a later read would otherwise call a dead object.
        fardel::cfgwatcher = &told;
        EXPECT_EQ(run(std::string("; ours\n") + line + "\n"), 101) << line;
        fardel::cfgwatcher = nullptr;
        // The bad address is the last word of each line and the keyword the first, both in
        // capitals as the reader reports them. For AKA 1/1 2:5020/1.5 that makes AKA and
        // 2:5020/1.5; the good 1/1 is not mentioned.
        std::string word = fardel::upcase(line);
        word = word.substr(word.rfind(' ') + 1);
        std::string keyword = fardel::upcase(line).substr(0, fardel::upcase(line).find(' '));
        EXPECT_EQ(told.said, "CONFIG.TVK:2: " + keyword + " " + word + " is no address (fardel stops here)\n") << line;
    }
}

TEST_F(Tvk, BadNodeEndsTheRun) {
    // Every word meant as an address that is none ends the run, naming it:
    // a zone without its node, a point, a number out of range, a stray
    // character would each make another node ours, or our gateway.
    const char* hint =
        " is not a valid node number: give it as ZONE:NET/NODE, NET/NODE or NODE, each number from 0 to 32767, "
        "without a point: ";
    for (const char* line : {"NODE ABC", "NODE abc@net", "NODE 70000", "NODE 1/70000", "NODE 2:70000/1",
                             "NODE @250/7", "NODE 2:250", "NODE 2:250/7.1", "NODE 250/7x", "NODE 5047.7",
                             "NODE 5047-7", "NODE -1/5", "AKA 70000", "AKA 2:5020/1.5", "AKA 250/x",
                             "GATEWAY 250/1.1", "GATEWAY 99999/1"}) {
        resetall();
        std::string err;
        // The tested line stands between a good NODE and a MAIL line. An empty netmail afterwards
        // shows that nothing below the bad line was read.
        EXPECT_EQ(run(std::string("NODE 250/7\n") + line + "\nMAIL x\n", nullptr, &err), 101) << line;
        std::string shown = fardel::upcase(line);
        // For NODE the message starts with the address alone, for AKA and GATEWAY with the whole
        // line, so only the first loses its keyword here.
        if (shown.rfind("NODE ", 0) == 0) shown = shown.substr(5);
        EXPECT_EQ(err.rfind(shown + hint, 0), 0u) << line << ": " << err;
        EXPECT_EQ(fardel::netmail, "") << line;
    }
}

TEST_F(Tvk, LineLengths) {
    // A line and its newline may take 100 characters less one: 98 letters and a newline pass, 99
    // and a newline don't. Without a newline at the end of the file 99 letters still pass and 100
    // are too many.
    std::string l98(98, 'x');
    std::string l99(99, 'x');
    struct Row {
        std::string text;
        std::string shown;  // the start of the line too long, or empty
        std::string netmail;
    };
    // Comment lines count towards the length too, so a semicolon and 98 letters are too long. A
    // carriage return before the newline doesn't count. The message shows the first 99 characters
    // at most, even for a line of 100000.
    const Row rows[] = {
        {"NODE 1/1\n" + l98 + "\nMAIL m\n", "", "M"},
        {"NODE 1/1\n" + l99 + "\nMAIL m\n", l99, ""},
        {"NODE 1/1\n;" + l98 + "\nMAIL m\n", ";" + l98, ""},
        {"NODE 1/1\nMAIL m\n" + l99, "", "M"},
        {"NODE 1/1\nMAIL m\n" + l99 + "x", l99, "M"},
        {"NODE 1/1\nMAIL m\n" + l98 + "\r\n", "", "M"},
        {"NODE 1/1\nMAIL m\n" + std::string(100000, 'y') + "\n", std::string(99, 'y'), "M"},
    };
    for (const Row& r : rows) {
        resetall();
        std::string err;
        EXPECT_EQ(run(r.text, nullptr, &err), r.shown.empty() ? 1 : 101) << r.text.size();
        // Lines before the one too long have already taken effect when the run ends, so the node
        // is set in every row, and so is netmail where MAIL comes first.
        EXPECT_EQ(fardel::ournet, 1) << r.text.size();
        EXPECT_EQ(fardel::netmail, r.netmail) << r.text.size();
        if (!r.shown.empty()) {
            EXPECT_EQ(err.rfind("Line too long in config file:\n" + r.shown + "\n: ", 0), 0u) << err;
        }
    }
}

TEST_F(Tvk, Include) {
    // Includes go one level deep. The INCLUDE inside extra.cfg is passed over without a message,
    // so MAIL nested has no effect, but the lines after it are still read.
    write("extra.cfg", "NODE 250/7\nINCLUDE OTHER.CFG\nAKA 1/1\n");
    write("OTHER.CFG", "MAIL nested\n");
    std::string out;
    EXPECT_EQ(run("MAIL first\nINCLUDE Extra.Cfg\nFILES in\nAKA 2/2\n", &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(fardel::ournet, 250);
    EXPECT_EQ(fardel::netmail, "FIRST");
    EXPECT_EQ(fardel::netsafer, "IN");
    // The order shows that the included file is read in place: its AKA 1/1 comes before the 2/2
    // that follows the INCLUDE line.
    EXPECT_EQ(akas(), "1/1 2/2 ");

    // An include that is missing ends the reading; what came before stays.
    resetall();
    EXPECT_EQ(run("NODE 1/1\nINCLUDE nosuch.cfg ; gone\nMAIL m\nNODE 2/2\n", &out), 1);
    EXPECT_EQ(out, "Cannot find included config file: NOSUCH.CFG\n");
    EXPECT_EQ(fardel::ournet, 1);
    EXPECT_EQ(fardel::netmail, "");

    // Lines of an included file obey the length rule too; an include may
    // name a POSIX path, which is read in upper case.
    resetall();
    makedirs(dir / "Sub");
    write("Sub/inc.cfg", "NODE 3/3\n");
    // In capitals the path no longer matches the directories letter by letter, so it is found
    // without regard to case. MAIL after shows that the outer file goes on afterwards.
    EXPECT_EQ(run("INCLUDE " + dir.path + "/sub/inc.cfg\nMAIL after\n"), 1);
    EXPECT_EQ(fardel::ournet, 3);
    EXPECT_EQ(fardel::netmail, "AFTER");
    resetall();
    write("long.cfg", std::string(120, 'z') + "\n");
    EXPECT_EQ(run("INCLUDE long.cfg\n"), 101);
}

TEST_F(Tvk, TooManyAliasesEndsTheRun) {
    std::string text;
    // 3276 lines of ten aliases make 32760, which is 7 short of the 16-bit limit.
    for (int i = 0; i < 3276; i++) text += "AKA 1 2 3 4 5 6 7 8 9 10\n";
    EXPECT_EQ(run(text), 1);
    EXPECT_EQ(fardel::naka, 32760);
    std::string err;
    // There is no reset before this second read, so its aliases are added to the 32760. Seven more
    // fit, up to 32767, and the eighth ends the run with the count still at the limit.
    EXPECT_EQ(run(text, nullptr, &err), 101);
    EXPECT_EQ(fardel::naka, INT16_MAX);
    EXPECT_EQ(err.rfind("Too many aliases in config file: ", 0), 0u) << err;
}

TEST_F(Tvk, NoFile) { EXPECT_EQ(fardel::readtvk(), 0); }

// --------------------------------------------------------------- MAIL.SYS

class MailSys : public InProcess {};

TEST_F(MailSys, RecordBytes) {
    // The numbers are chosen so that swapped bytes or a lost sign would show: 0x1234 and 0x0102
    // have two different bytes each, and -2 is negative.
    std::string bytes = mailsys(0x1234, "C:\\NET", "C:\\IN", -2, 0x0102, 250, "\x01\x02\x03\x04\x05\x06");
    fardel::sysrec r;
    fardel::unpacksys(reinterpret_cast<const uint8_t*>(bytes.data()), r);
    EXPECT_EQ(r.node, 0x1234);
    EXPECT_EQ(r.net, -2);
    EXPECT_EQ(r.akanode, 0x0102);
    EXPECT_EQ(r.akanet, 250);
    EXPECT_EQ(std::string(r.netmail), "C:\\NET");
    EXPECT_EQ(std::string(r.files), "C:\\IN");
    uint8_t back[fardel::SYSRECLEN];
    fardel::packsys(r, back);
    std::string expect = bytes;
    // The six bytes from offset 2 on have no place in the unpacked record, so a record that is
    // read and packed again has zeros there. The rest comes back byte for byte.
    expect.replace(2, 6, std::string(6, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), expect);
    // Numbers are stored low byte first: 0x1234 becomes 34 12 at offset 0, and the net -2 becomes
    // fe ff at offset 168.
    EXPECT_EQ(expect.substr(0, 2), std::string("\x34\x12", 2));
    EXPECT_EQ(expect.substr(168, 2), std::string("\xfe\xff", 2));
}

TEST_F(MailSys, Fields) {
    struct Row {
        std::string bytes;
        int net, node;
        std::string akas, netmail;
    };
    const Row rows[] = {
        {mailsys(5, "C:\\FIDO\\NETMAIL", "C:\\IN", 250, 6, 251), 250, 5, "251/6 ", "C:\\FIDO\\NETMAIL"},
        {mailsys(5, "C:\\NET\\\\\\", "", 250, 0, 0), 250, 5, "0/0 ", "C:\\NET"},
        {mailsys(5, "C:\\", "", 250, 0, 0), 250, 5, "0/0 ", "C:"},
        {mailsys(5, "", "", 250, 0, 0), 250, 5, "0/0 ", ""},
        {mailsys(5, "/srv/net/", "", 250, 0, 0), 250, 5, "0/0 ", "/srv/net/"},
        {mailsys(5, std::string(80, 'N'), "", 250, 0, 0), 250, 5, "0/0 ", std::string(80, 'N')},
        {mailsys(5, "NET", "", 250, 1, 2) + "trailing data", 250, 5, "2/1 ", "NET"},
        // Cut short: what is missing reads as zeros.
        {mailsys(5, "NET", "", 250, 1, 2).substr(0, 172), 250, 5, "0/1 ", "NET"},
        {mailsys(5, "NETMAIL", "", 250, 1, 2).substr(0, 12), 0, 5, "0/0 ", "NETM"},
        {"", 0, 0, "0/0 ", ""},
    };
    for (const Row& r : rows) {
        resetall();
        write("MAIL.SYS", r.bytes);
        // Even an empty file counts as read and gives zeros, unlike a missing one.
        EXPECT_EQ(fardel::readsys(), 1) << r.bytes.size() << " " << r.netmail;
        EXPECT_EQ(fardel::ournet, r.net) << r.bytes.size() << " " << r.netmail;
        EXPECT_EQ(fardel::ournode, r.node) << r.bytes.size() << " " << r.netmail;
        EXPECT_EQ(akas(), r.akas) << r.bytes.size() << " " << r.netmail;
        EXPECT_EQ(fardel::netmail, r.netmail) << r.bytes.size() << " " << r.netmail;
        // The record's second directory is not taken over: the first row holds C:\IN there, and
        // netsafer still stays empty.
        EXPECT_EQ(fardel::netsafer, "") << r.bytes.size() << " " << r.netmail;
        EXPECT_EQ(fardel::unet, 0);
    }
}

TEST_F(MailSys, NoFile) {
    EXPECT_EQ(fardel::readsys(), 0);
    // A directory of that name is treated like a missing file. The alias count of 0 shows that a
    // failed read adds none, where an empty file would add 0/0.
    makedirs(dir / "MAIL.SYS");
    EXPECT_EQ(fardel::readsys(), 0);
    EXPECT_EQ(fardel::naka, 0);
}

// ------------------------------------------------------------- FARDEL.CFG

class Own : public Reader {
protected:
    // Gives 1 for a file read to its end and 109 when a line ended the run with status 9. Messages
    // of this reader are checked on standard output; standard error is caught and dropped.
    int run(const std::string& text, std::string* out = nullptr) {
        return read(fardel::readown, "FARDEL.CFG", text, out, nullptr);
    }
};

TEST_F(Own, Lines) {
    using fardel::MAILER_NEWTVK, fardel::MAILER_OLDTVK, fardel::MAILER_QUILLAN;
    struct Row {
        std::string text;
        int net, node;
        std::string netmail, netsafer, fardeldir;
        int16_t mailer;
    };
    // Unlike CONFIG.TVK, this file keeps the case of its values, and a bare number in NODE is the
    // net, so NODE 250 is 250/0. Commas and tabs part words like blanks: FILES in,out gives in. An
    // unknown or empty MAILER leaves the earlier choice, unknown keywords are ignored, and Ctrl-Z
    // ends the text.
    const Row rows[] = {
        {"NODE 250/7\n", 250, 7, "", "", "", MAILER_OLDTVK},
        {"NODE 250\n", 250, 0, "", "", "", MAILER_OLDTVK},
        {"NODE 0/0\n", 0, 0, "", "", "", MAILER_OLDTVK},
        {"NODE 32767/32767\n", 32767, 32767, "", "", "", MAILER_OLDTVK},
        {"Mail c:\\Fido\\Mail ; the netmail\n", -1, 0, "c:\\Fido\\Mail", "", "", MAILER_OLDTVK},
        {"MAIL\tc:\\m\t;x\nFILES in,out\nFARDEL Out\n", -1, 0, "c:\\m", "in", "Out", MAILER_OLDTVK},
        {"MAILER newtvk\n", -1, 0, "", "", "", MAILER_NEWTVK},
        {"MAILER Quillan\n", -1, 0, "", "", "", MAILER_QUILLAN},
        {"MAILER QUILLAN\nMAILER oldtvk\n", -1, 0, "", "", "", MAILER_OLDTVK},
        {"MAILER NEWTVK\nMAILER BINKLEY\nMAILER\n", -1, 0, "", "", "", MAILER_NEWTVK},
        {"; NODE 1/1\n\nJUNK 1/1\n   ; x\n", -1, 0, "", "", "", MAILER_OLDTVK},
        {"NODE 1/1\nNODE 3/4", 3, 4, "", "", "", MAILER_OLDTVK},
        {"NODE 1/1\r\nMAIL m\r\n\x1aNODE 3/4\r\n", 1, 1, "m", "", "", MAILER_OLDTVK},
    };
    for (const Row& r : rows) {
        resetall();
        EXPECT_EQ(run(r.text), 1) << r.text;
        EXPECT_EQ(fardel::ournet, r.net) << r.text;
        EXPECT_EQ(fardel::ournode, r.node) << r.text;
        EXPECT_EQ(fardel::netmail, r.netmail) << r.text;
        EXPECT_EQ(fardel::netsafer, r.netsafer) << r.text;
        EXPECT_EQ(fardel::fardeldir, r.fardeldir) << r.text;
        EXPECT_EQ(fardel::mailer_type, r.mailer) << r.text;
        // Without TARGET and DEFAULT lines there are no entries for other nodes, and -1 means that
        // no default archiver is set.
        EXPECT_EQ(fardel::nodecount, 0) << r.text;
        EXPECT_EQ(fardel::default_arc, -1) << r.text;
    }
}

TEST_F(Own, Archivers) {
    std::string longword(3000, 'w');
    EXPECT_EQ(run("ARCHIVE ZUB ZUB a %A %P\n"
                  "archive zip,zip -jmq %A %P  ; the zip archiver\n"
                  "ARCHIVE Zub zub2 a b c d e f g h %A %P\n"
                  "ARCHIVE long " + longword + " %A\n"
                  "ARCHIVE bare\n"
                  "UNARCHIVE zip unzip -Cjoq %A *.PKT\n"
                  "UNARCHIVE ZUB ZUB x %A\n"
                  "DEFAULT zub ZIP day\n"
                  "TARGET 250/7 zip zub BASE36\n"
                  "TARGET 250/7,ZIP,ZIP,Day\n"
                  "Target 300/8\tLONG\tzip\tbase36 ; tabs\n"),
              1);
    // Each ARCHIVE line gets its own entry, also one with a name used before and one without a
    // command, whose template is empty.
    EXPECT_EQ(fardel::arccount, 5);
    // The archiver's name is left out and the other words are joined, each followed by one blank,
    // so every template but the empty one ends in a blank. Separators and comments of the line are
    // gone.
    EXPECT_EQ(fardel::arc_cmd_line,
              (std::vector<std::string>{"ZUB a %A %P ", "zip -jmq %A %P ", "zub2 a b c d e f g h %A %P ",
                                        longword + " %A ", ""}));
    EXPECT_EQ(fardel::unarccount, 2);
    EXPECT_EQ(fardel::unarc_cmd_line, (std::vector<std::string>{"unzip -Cjoq %A *.PKT ", "ZUB x %A "}));
    EXPECT_EQ(fardel::default_arc, 2);  // the last of the equal names
    EXPECT_EQ(fardel::default_unarc, 0);
    // The extension is stored as a number: BASE36 is 0, DAY is 1, and 2 is the value when no
    // DEFAULT line was read.
    EXPECT_EQ(fardel::default_extension, 1);
    ASSERT_EQ(fardel::nodecount, 3);
    // Targets are not merged: 250/7 has two lines and keeps two entries, in file order. The five
    // arrays are parallel, so one index belongs to one line.
    EXPECT_EQ(fardel::his_net, (std::vector<int16_t>{250, 250, 300}));
    EXPECT_EQ(fardel::his_node, (std::vector<int16_t>{7, 7, 8}));
    // These are positions in the archiver table, and those below in the separate unarchiver table,
    // so the same name can have two numbers: zip is archiver 1 but unarchiver 0.
    EXPECT_EQ(fardel::his_arc, (std::vector<int16_t>{1, 1, 3}));
    EXPECT_EQ(fardel::his_unarc, (std::vector<int16_t>{1, 0, 0}));
    EXPECT_EQ(fardel::his_extension, (std::vector<int16_t>{0, 1, 0}));
}

TEST_F(Own, LongLinesAreKeptWhole) {
    // A template far past any old line or buffer size is read whole, and
    // nothing of it turns up as a line of its own.
    std::string filler;
    // The filler is 420 characters made of a keyword, so a line cut in two would most likely leave
    // a rest that reads as a TARGET line and either adds an entry or ends the run.
    for (int i = 0; i < 60; i++) filler += "TARGET ";
    EXPECT_EQ(run("ARCHIVE zip zip " + filler + "%A %P\nNODE 250/7\n"), 1);
    ASSERT_EQ(fardel::arccount, 1);
    EXPECT_EQ(fardel::arc_cmd_line[0], "zip " + filler + "%A %P ");
    EXPECT_EQ(fardel::nodecount, 0);
    EXPECT_EQ(fardel::ournet, 250);
}

TEST_F(Own, NoFileLeavesTheDefaults) {
    // Values other than the defaults go in first, so the checks show that the reader sets the
    // defaults itself, even when it finds no file and returns 0.
    fardel::default_arc = 3;
    fardel::default_unarc = 4;
    fardel::default_extension = 0;
    EXPECT_EQ(fardel::readown(), 0);
    EXPECT_EQ(fardel::default_arc, -1);
    EXPECT_EQ(fardel::default_unarc, -1);
    EXPECT_EQ(fardel::default_extension, 2);
    EXPECT_EQ(fardel::nodecount, 0);
}

TEST_F(Own, BadLines) {
    // One archiver and one unarchiver, both named zip, so that each row below goes wrong in one
    // chosen word.
    const std::string arcs = "ARCHIVE zip zip %A %P\nUNARCHIVE zip unzip %A\n";
    struct Row {
        std::string text, out;
    };
    // Names are looked up when the line is read, so a TARGET before its ARCHIVE line finds no
    // match. A missing word fails like a wrong one: DEFAULT alone lacks its archiver, and zip zip
    // without a third word has a bad extension. The messages for DEFAULT end without a newline.
    // The one for a bad TARGET extension quotes the line as read, with its comment and newline but
    // without the carriage return.
    const Row rows[] = {
        {arcs + "DEFAULT zub zip day\nNODE 1/1\n", "No matching archiver for DEFAULT in FARDEL.CFG"},
        {arcs + "DEFAULT zip zub day\n", "No matching unarchiver for DEFAULT in FARDEL.CFG"},
        {arcs + "DEFAULT zip zip dos\n", "Bad extension type in DEFAULT in FARDEL.CFG"},
        {arcs + "DEFAULT zip zip\n", "Bad extension type in DEFAULT in FARDEL.CFG"},
        {arcs + "DEFAULT\n", "No matching archiver for DEFAULT in FARDEL.CFG"},
        {arcs + "DEFAULT zip zip day\nDEFAULT zipp zip day\n", "No matching archiver for DEFAULT in FARDEL.CFG"},
        {arcs + "TARGET 250/7 zub zip day\n", "No matching archiver for 250/7 in FARDEL.CFG\n"},
        {"TARGET 250/7 zip zip day\n" + arcs, "No matching archiver for 250/7 in FARDEL.CFG\n"},
        {arcs + "TARGET 250 zip zub day\n", "No matching unarchiver for 250/0 in FARDEL.CFG\n"},
        {arcs + "TARGET 250/7 zip zip\n", "Bad extension type in TARGET 250/7 zip zip\n in FARDEL.CFG\n"},
        {arcs + "TARGET 250/7 zip zip week ; weekly\r\n",
         "Bad extension type in TARGET 250/7 zip zip week ; weekly\n in FARDEL.CFG\n"},
        {arcs + "TARGET 250/7 zip zip dos", "Bad extension type in TARGET 250/7 zip zip dos in FARDEL.CFG\n"},
        // An address read otherwise than written ends the run too.
        {"NODE 2:5047/7\n", "Bad NODE line in FARDEL.CFG: bad address 2:5047/7: give it as NET/NODE, without zone or "
                            "domain\n"},
        {"NODE 5047.7\n", "Bad NODE line in FARDEL.CFG: bad address 5047.7: give it as NET/NODE, without a point\n"},
        {"NODE 5047-7\n",
         "Bad NODE line in FARDEL.CFG: bad address 5047-7: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {"NODE 99999/1\n",
         "Bad NODE line in FARDEL.CFG: bad address 99999/1: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {"node x/y\n", "Bad NODE line in FARDEL.CFG: bad address x/y: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {"NODE\n", "Bad NODE line in FARDEL.CFG: NODE names no address: give it as NET/NODE\n"},
        {"NODE 250 / 5\n", "Bad NODE line in FARDEL.CFG: one address NET/NODE, not 3 words\n"},
        {arcs + "TARGET 32768/7 zip zip day\n",
         "Bad TARGET line in FARDEL.CFG: bad address 32768/7: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {arcs + "TARGET 250/70000 zip zip day\n",
         "Bad TARGET line in FARDEL.CFG: bad address 250/70000: give it as NET/NODE, two numbers from 0 to 32767\n"},
        {arcs + "TARGET 250/7.1 zip zip day\n",
         "Bad TARGET line in FARDEL.CFG: bad address 250/7.1: give it as NET/NODE, without a point\n"},
    };
    for (const Row& r : rows) {
        resetall();
        std::string out;
        EXPECT_EQ(run(r.text, &out), 109) << r.text;
        EXPECT_EQ(out, r.out) << r.text;
        // Neither the bad line nor anything after it may take effect: the NODE 1/1 below the first
        // bad DEFAULT is not read, and a refused TARGET is not counted.
        EXPECT_EQ(fardel::ournet, -1) << r.text;
        EXPECT_EQ(fardel::nodecount, 0) << r.text;
    }
}

TEST_F(Own, SixteenBitTables) {
    std::string text = "ARCHIVE a a\nUNARCHIVE a a\n";
    std::string target = "TARGET 1/1 a a day\n";
    // The same target over and over is enough to fill the table, since every line is counted.
    // 32767 lines fit a signed 16-bit count; the one added below makes 32768 and ends the run.
    for (int i = 0; i < INT16_MAX; i++) text += target;
    EXPECT_EQ(run(text), 1);
    EXPECT_EQ(fardel::nodecount, INT16_MAX);
    resetall();
    std::string out;
    EXPECT_EQ(run(text + target, &out), 109);
    EXPECT_EQ(out, "Too many TARGET lines in FARDEL.CFG\n");
}

}  // namespace

namespace {

// ------------------------------------------------------ the loading order

class Loading : public InProcess {
protected:
    std::string load() {
        // Both variables are cleared so that values from the shell that runs the tests can't reach
        // readcfg. The call is not wrapped in exitstatus, so the files have to be ones that
        // readcfg accepts.
        unsetenv("TOVRIK");
        unsetenv("TVCONFIG");
        testing::internal::CaptureStdout();
        fardel::readcfg();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Loading, OwnFileOverridesTheMailerFile) {
    // Both files set the netmail directory and the node, but only this one sets FARDEL and FILES.
    // Its values come out in capitals and those of FARDEL.CFG as written, so each result shows
    // which file it came from.
    write("CONFIG.TVK", "NODE 250/7\nMAIL tvkmail\nFARDEL tvkout\nFILES in\n");
    write("FARDEL.CFG", "MAIL own\nNODE 251/8\n");
    EXPECT_EQ(load(), "Using CONFIG.TVK\nUsing FARDEL.CFG\n");
    // The expected path is made canonical, since the test directory may lie behind a symbolic
    // link.
    EXPECT_EQ(fardel::initdir, std::filesystem::canonical(dir.path).string());
    EXPECT_EQ(fardel::basedir, fardel::initdir);
    EXPECT_EQ(fardel::netmail, "own");
    EXPECT_EQ(fardel::fardeldir, "TVKOUT");
    EXPECT_EQ(fardel::netsafer, "IN");
    EXPECT_EQ(fardel::ournet, 251);
    EXPECT_EQ(fardel::ournode, 8);

    resetall();
    // Replaces FARDEL.CFG only; CONFIG.TVK is still there from above. The outbound now comes from
    // the second file and the netmail directory falls back to the first.
    write("FARDEL.CFG", "FARDEL mine\n");
    EXPECT_EQ(load(), "Using CONFIG.TVK\nUsing FARDEL.CFG\n");
    EXPECT_EQ(fardel::fardeldir, "mine");
    EXPECT_EQ(fardel::netmail, "TVKMAIL");
}

TEST_F(Loading, FardelIsTheOutboundUntilAFileSaysOtherwise) {
    // A whole record of zeros, 174 bytes long. It is a valid MAIL.SYS but has no field for the
    // outbound, so the default name FARDEL has to remain.
    write("MAIL.SYS", std::string(174, '\0'));
    // Set to a stale value on purpose: loading has to put it back to -1 even though FARDEL.CFG
    // isn't there.
    fardel::default_arc = 1;
    EXPECT_EQ(load(), "Using MAIL.SYS\nFARDEL.CFG not found!\n");
    EXPECT_EQ(fardel::fardeldir, "FARDEL");
    EXPECT_EQ(fardel::default_arc, -1);
    EXPECT_EQ(fardel::default_extension, 2);
}

}  // namespace

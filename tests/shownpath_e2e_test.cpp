// What the sysop reads: every message that names a file gives the path as
// the system names it (slashes, each existing name as its directory holds
// it, a drive's path under the root the map gives it), while what the
// mailer reads keeps the system's own form; and an archiver that left its
// packet is reported by its own end, never by an error number left over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J
const std::string BANNER =
    "Fardel netmail bundler, version 1.0\nPacks netmail into mail bundles and unpacks the bundles that arrive.\n"
    "For FidoNet-technology systems on Linux.\n";
const std::string HEAD = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n";
const std::string ZIPS =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

// A base directory of node 250/5 with drive C mapped to its "c", one
// message for 250/7 in "netmail", and whatever else a case puts there.
struct Base {
    TempDir dir;
    Base(const std::string& tvk, const std::string& cfg) {
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\n" + tvk);
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
        makedirs(dir / "c");
        writefile(dir / "netmail/1.MSG", msgfile(mail(250, 7)));
    }
    RunOpts opts(const std::string& prefix = "") const {
        return RunOpts{dir.path, {{"FARDEL_DRIVES", "C=" + dir / "c"}}, FAKE, "", prefix};
    }
    RunResult run(const std::vector<std::string>& args, const std::string& prefix = "") const {
        return runfardel(args, opts(prefix));
    }
};

std::string lookedfor(const std::string& node) {
    return "Looking for mail to node " + node + "\nPacking mail to node " + node + "\n";
}

std::string packedfor(const std::string& node) { return lookedfor(node) + "One message packed for node " + node + "\n\n"; }

// What a run to 250/7 says until its packet is made.
const std::string PACKING = HEAD + "One message, number 1\n\n" + lookedfor("250/7");

// A small bundle from 250/4 (node 7's name for it: 0000ffff) that holds no
// packet.
std::string nopacket(const std::string& where) {
    RunResult r = runsh("cd " + shquote(where) + " && echo x >readme && zip -q bundle.zip readme && rm readme");
    EXPECT_EQ(r.status, 0) << r.err;
    std::string z = readfile(where + "/bundle.zip");
    runsh("rm -f " + shquote(where + "/bundle.zip"));
    return z;
}

}  // namespace

// Each message that names a file, with the configuration naming it in
// upper case, with backslashes or on a drive, and the directory on the disk
// spelled otherwise. `@` in what is expected stands for the base directory.
TEST(ShownPathE2e, MessagesNameFilesAsTheSystemDoes) {
    struct Row {
        const char* what;
        std::string tvk, cfg;
        std::vector<std::string> dirs;   // made in the base directory
        std::vector<std::string> files;  // made empty, dated 1990 (before the system started)
        std::vector<std::string> args;
        std::string out;  // the whole standard output
        std::string err;  // standard error from the banner on
        int status;
    } rows[] = {
        {"a busy file left from before the system started, in the outbound OUT that is Out",
         "MAIL NETMAIL\r\n", ZIPS + "MAILER BSO\r\nFARDEL OUT\r\n", {"Out"}, {"Out/00fa0007.bsy"}, {"to", "250/7"},
         PACKING + "Removed the busy file Out/00fa0007.bsy, left from before the system started\n" +
             "One message packed for node 250/7\n\nOne message packed.\n",
         "", 1},
        {"a busy file that cannot be made: the outbound OUTB\\SUB under a directory outb that holds no SUB",
         "MAIL NETMAIL\r\n", ZIPS + "MAILER BSO\r\nFARDEL OUTB\\SUB\r\n", {"outb"}, {}, {"to", "250/7"},
         PACKING, "Cannot create busy file outb/SUB/00fa0007.bsy: No such file or directory\n", 1},
        {"a busy file that cannot be made on drive C, whose OUTB is a file outb",
         "MAIL NETMAIL\r\n", ZIPS + "MAILER BSO\r\nFARDEL C:\\OUTB\r\n", {}, {"c/outb"}, {"to", "250/7"},
         PACKING, "Cannot create busy file @/c/outb/00fa0007.bsy: Not a directory\n", 1},
        {"the outbound on a drive that no map names is shown as given",
         "MAIL NETMAIL\r\n", ZIPS + "FARDEL Q:\\OUT\r\n", {}, {}, {"to", "250/7"},
         PACKING, "Could not find Q:\\OUT\n: No such file or directory\n", 1},
        {"the netmail directory on drive C, a file", "MAIL C:\\NETMAIL\\\r\n", ZIPS, {}, {"c/NetMail"},
         {"to", "250/7"}, HEAD, "Cannot read the netmail directory @/c/NetMail/: Not a directory\n", 1},
        {"a bundle of no mail, in the inbound INB that is inb", "MAIL NETMAIL\r\nFILES INB\r\n", ZIPS, {"inb"}, {},
         {"from", "250/4"},
         HEAD + "\n\nUnpacking mail archive 0000FFFF.MO0 from 250/4\n"
                "inb/0000ffff.mo0 does not appear to be a mail archive!\n"
                "Set aside as inb/0000ffff.mo0.bad; no later run takes it\n\nNo messages unpacked.\n",
         "Looking for mail from node 250/4\ncaution: filename not matched:  *.PKT\n", 1},
        {"a bundle of no mail, in the inbound of drive C", "MAIL NETMAIL\r\nFILES C:\\INB\r\n", ZIPS, {"c/inb"}, {},
         {"from", "250/4"},
         HEAD + "\n\nUnpacking mail archive 0000FFFF.MO0 from 250/4\n"
                "@/c/inb/0000ffff.mo0 does not appear to be a mail archive!\n"
                "Set aside as @/c/inb/0000ffff.mo0.bad; no later run takes it\n\nNo messages unpacked.\n",
         "Looking for mail from node 250/4\ncaution: filename not matched:  *.PKT\n", 1},
        {"a log file on drive C whose directory is not there", "MAIL NETMAIL\r\n",
         ZIPS + "LOG C:\\LOGS\\FARDEL.LOG\r\n", {}, {}, {"to", "250/7"},
         "Using CONFIG.TVK\nCannot open log file @/c/LOGS/FARDEL.LOG: No such file or directory\n"
         "Using FARDEL.CFG\nWorking as node 250/5\nOne message, number 1\n\n" +
             packedfor("250/7") + "One message packed.\n",
         "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Base b(row.tvk, row.cfg);
        for (const std::string& d : row.dirs) makedirs(b.dir / d);
        for (const std::string& f : row.files) {
            writefile(b.dir / f, "");
            settime(b.dir / f, "1990-01-01 00:00:00");
        }
        if (row.args[0] == "from") {
            std::string in = row.tvk.find("C:\\INB") != std::string::npos ? "c/inb" : "inb";
            writefile(b.dir / (in + "/0000ffff.mo0"), nopacket(b.dir.path));
        }
        RunResult r = b.run(row.args);
        auto based = [&](std::string s) {
            for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, b.dir.path);
            return s;
        };
        EXPECT_EQ(r.out, based(row.out));
        // The banner, the spinner of the message base lock where a job takes
        // it, the progress of the packing, then what is asked for.
        std::string err = r.err.substr(0, BANNER.size());
        EXPECT_EQ(err, BANNER);
        std::string want = based(row.err);
        EXPECT_EQ(r.err.size() >= want.size() ? r.err.substr(r.err.size() - want.size()) : r.err, want) << r.err;
        EXPECT_EQ(r.status, row.status);
    }
}

// The file-attach message's subject and the flow file's line are what the
// mailers read: the system's own form for a DOS-era mailer, the absolute
// native path for a flow-file one, whatever the messages show.
TEST(ShownPathE2e, WhatTheMailersReadKeepsItsForm) {
    {
        Base b("MAIL NETMAIL\r\n", ZIPS + "FARDEL OUT\r\n");
        makedirs(b.dir / "out");
        RunResult r = b.run({"to", "250/7"});
        ASSERT_EQ(r.status, 1) << r.err;
        std::string attach = readfile(b.dir / "netmail/2.MSG");
        ASSERT_GE(attach.size(), 190u);
        EXPECT_EQ(cstr(attach.substr(72, 72)), "OUT\\0000fffe.67J");
        EXPECT_EQ(listdir(b.dir / "out"), std::vector<std::string>{"0000fffe.67J"});
    }
    {
        Base b("MAIL NETMAIL\r\n", ZIPS + "MAILER BSO\r\nFARDEL C:\\OUT\r\n");
        makedirs(b.dir / "c/Out");
        RunResult r = b.run({"to", "250/7"});
        ASSERT_EQ(r.status, 1) << r.err;
        std::string real = runsh("cd " + shquote(b.dir / "c/Out") + " && pwd -P").out;
        EXPECT_EQ(readfile(b.dir / "c/Out/00fa0007.flo"), "^" + real.substr(0, real.size() - 1) + "/0000fffe.67J\n");
    }
}

const std::string ARC = "ARCHIVE ZIP arc %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\nDEFAULT ZIP ZIP BASE36\r\n";

// An archiver that leaves its packet: the run ends with the archiver's own
// end, its exit status or the signal that ended it, and the packet waits
// for a later run with its message unmarked. One that cannot start says
// the cause of the start. Status 137 is a status, not signal 9.
TEST(ShownPathE2e, ArchiverThatLeftItsPacketIsReportedByItsEnd) {
    struct Row {
        const char* what;
        std::string cfg;
        std::string script;  // the program "arc" in the base directory ("" none, "-" not executable)
        std::string err;     // standard error from the complaint on
    } rows[] = {
        {"exit status 12", ARC, "exit 12\n",
         "Mail packet failed to be archived!\n: the archiver arc exited with status 12\n"},
        {"exit status 0", ARC, "exit 0\n",
         "Mail packet failed to be archived!\n: the archiver arc exited with status 0\n"},
        {"exit status 137", ARC, "exit 137\n",
         "Mail packet failed to be archived!\n: the archiver arc exited with status 137\n"},
        {"signal 9", ARC, "kill -9 $$\n",
         "Mail packet failed to be archived!\n: the archiver arc was ended by signal 9 (Killed)\n"},
        {"signal 15", ARC, "kill -TERM $$\n",
         "Mail packet failed to be archived!\n: the archiver arc was ended by signal 15 (Terminated)\n"},
        {"the fallback chain's first step, which said it worked", "", "exit 0\n",
         "Mail packet failed to be archived!\n: the archiver ZUBA.COM exited with status 0\n"},
        {"a program that is not there", ARC, "",
         "Could not find arc\n: No such file or directory\n"},
        {"a program that may not be run", ARC, "-",
         "Could not run arc\n: Permission denied\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Base b("MAIL NETMAIL\r\n", row.cfg);
        std::string name = row.cfg.empty() ? "ZUBA.COM" : "arc";
        if (row.script == "-") {
            writefile(b.dir / name, "#!/bin/sh\nexit 0\n");
        } else if (!row.script.empty()) {
            writefile(b.dir / name, "#!/bin/sh\n" + row.script);
            makeexec(b.dir / name);
        }
        // An error number that a failed call left before must not pass
        // for the cause: the run has looked for files that are not there.
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, PACKING);
        EXPECT_EQ(tail(r.err, row.err.substr(0, 10)), row.err) << r.err;
        // Nothing was marked: the message waits, and so does its packet.
        EXPECT_EQ(readfile(b.dir / "netmail/1.MSG"), msgfile(mail(250, 7)));
        EXPECT_FALSE(fileexists(b.dir / "netmail/2.MSG"));
    }
}

// The companions name files as fardel does: fardel-check the directories
// and files it finds wrong, fardel-post the netmail area it cannot use.
TEST(ShownPathE2e, CompanionsNameFilesAsTheSystemDoes) {
    struct Row {
        const char* what;
        std::string program;
        std::string tvk;
        std::vector<std::string> dirs;   // made in the base directory
        std::vector<std::string> files;  // made empty
        std::vector<std::string> args;
        std::string out, err;  // `@` stands for the base directory
        int status;
    } rows[] = {
        {"fardel-check: a netmail directory of drive C that is not there", FARDEL_CHECK_BIN,
         "MAIL C:\\FIDO\\NETMAIL\r\nFILES INB\r\n", {"c/Fido", "inb"}, {}, {},
         "CONFIG.TVK:2: netmail directory @/c/Fido/NETMAIL does not exist\n", "", 1},
        {"fardel-check: an inbound INB that is a file inb", FARDEL_CHECK_BIN, "MAIL NETMAIL\r\nFILES INB\r\n", {},
         {"inb"}, {}, "CONFIG.TVK:3: inbound directory inb is not a directory\n", "", 1},
        {"fardel-post: a netmail area of drive C that is a file", FARDEL_POST_BIN, "MAIL C:\\NETMAIL\r\n", {},
         {"c/NetMail"}, {"250/7"}, "",
         "fardel-post: cannot read the netmail area @/c/NetMail: Not a directory; nothing written\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\n" + row.tvk);
        writefile(dir / "FARDEL.CFG", ZIPS + "FARDEL OUT\r\n");
        makedirs(dir / "netmail");
        makedirs(dir / "OUT");
        makedirs(dir / "c");
        for (const std::string& d : row.dirs) makedirs(dir / d);
        for (const std::string& f : row.files) writefile(dir / f, "");
        writefile(dir / "input", "Hello\n");
        RunResult r = runbuilt(row.program, row.args,
                               RunOpts{dir.path, {{"FARDEL_DRIVES", "C=" + dir / "c"}}, "", "",
                                       "exec <" + shquote(dir / "input")});
        auto based = [&](std::string s) {
            for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir.path);
            return s;
        };
        EXPECT_EQ(r.out, based(row.out));
        EXPECT_EQ(r.err, based(row.err));
        EXPECT_EQ(r.status, row.status);
    }
}

// The packet builder and the outbound driver against a netmail area that is
// not what the index said, or not what it seems: mail for the destination
// list, our own attach messages, negative destinations, messages that
// cannot be marked or deleted, two files for one number, links and FIFOs,
// and an area that is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

std::string packline(const std::string& node, int n) {
    return "Packing mail to node " + node + "\n" +
           (n == 0 ? std::string("No messages") : n == 1 ? std::string("One message") : std::to_string(n) + " messages") +
           " packed for node " + node + "\n\n";
}

}  // namespace

// A message goes into one packet a run: mail for the destination list rides
// in the first packet made under a wildcard target, never in a bundle of its
// own, and the summary and the status count each message and bundle once.
TEST(PackRules, DestinationListMailIsPackedOnce) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<std::pair<int, int>, std::vector<int>>> packets;  // in order
    };
    const std::vector<Row> rows = {
        // 1: 250/9 (the list), 2: 300/5, 3: 300/6
        {{"250/9", "to", "300/ALL"}, {{{300, 5}, {1, 2}}, {{300, 6}, {3}}}},
        {{"300/5", "to", "300/ALL"}, {{{300, 5}, {2}}, {{300, 6}, {3}}}},
        {{"250/9", "to", "ALL"}, {{{250, 9}, {1}}, {{300, 5}, {2}}, {{300, 6}, {3}}}},
        {{"250/9", "300/6", "to", "300/5"}, {{{300, 5}, {1, 2, 3}}}},
        // No packet under the wildcard: the list's mail waits for a later run.
        {{"250/9", "to", "400/ALL"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(cmdline(row.args));
        Base b;
        b.put(1, mail(250, 9));
        b.put(2, mail(300, 5));
        b.put(3, mail(300, 6));
        RunResult r = b.run(row.args);
        std::string target = row.args.back();
        std::string out = HEAD + "3 messages, highest is number 3\n\nLooking for mail to " +
                          (target.find("ALL") != std::string::npos ? target : "node " + target) + "\n";
        std::vector<std::string> bundles;
        int total = 0;
        for (const auto& pk : row.packets) {
            int net = pk.first.first, node = pk.first.second;
            out += packline(std::to_string(net) + "/" + std::to_string(node), static_cast<int>(pk.second.size()));
            total += static_cast<int>(pk.second.size());
            std::string body;
            for (int n : pk.second) body += packed(b.msgs[n]);
            EXPECT_EQ(b.packedin(bundlename(net, node)), body) << net << "/" << node;
            bundles.push_back(bundlename(net, node));
        }
        size_t np = row.packets.size();
        if (np == 0)
            out += "No messages packed.\n";
        else
            out += std::to_string(total) + " messages packed in " +
                   (np == 1 ? std::string("one archive") : std::to_string(np) + " archives") + ".\n";
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, static_cast<int>(np));
        std::sort(bundles.begin(), bundles.end());
        if (np == 0)
            EXPECT_FALSE(fileexists(b.dir / "FARDEL"));
        else
            EXPECT_EQ(listdir(b.dir / "FARDEL"), bundles);
        std::vector<bool> packed(4, false);
        for (const auto& pk : row.packets)
            for (int n : pk.second) packed[static_cast<size_t>(n)] = true;
        for (int n = 1; n <= 3; ++n) {
            if (packed[static_cast<size_t>(n)])
                b.expectsent(n);
            else
                b.expectuntouched(n);
        }
    }
}

// With /f our own attach messages stay where they are, whatever spelling of
// the outbound directory their subject uses; other file attaches travel.
TEST(PackRules, OwnAttachMessagesAreNeverPacked) {
    struct Row {
        const char* mailer;
        const char* target;
    } rows[] = {{"OLDTVK", "250/7"}, {"OLDTVK", "ALL"}, {"QUILLAN", "250/7"}, {"QUILLAN", "ALL"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mailer << ", to " << row.target << " /f");
        Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", ZIPCFG + "MAILER " + row.mailer + "\r\n");
        b.put(1, mail(250, 7));
        RunResult first = b.run({"to", "250/7"});
        ASSERT_EQ(first.status, 1) << first.err;
        std::string attach = readfile(b.dir / "netmail/2.MSG");
        ASSERT_EQ(attach.size(), 192u);
        std::string bang = std::string(row.mailer) == "QUILLAN" ? "!" : "";
        ASSERT_EQ(attach.substr(72, 20), field(bang + "FARDEL\\0000fffe.67J", 20));
        // The same directory spelt otherwise, and a file attach of the user's.
        Msg spelt = mail(250, 7, 0x0190);
        spelt.subject = bang + "fardel/0000FFFE.67J";
        spelt.text = std::string(1, '\0');
        b.put(3, spelt);
        Msg user = mail(250, 7, 0x0110);
        user.subject = "C:\\FILES\\NODELIST.ZIP";
        b.put(4, user);
        std::string bundle = readfile(b.fardel("0000fffe.67J"));

        // Later, so that the new packet is named apart from the first.
        RunResult r = b.run({"to", row.target, "/f"}, "2024-03-05 14:09:10");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readfile(b.dir / "netmail/2.MSG"), attach);
        b.expectuntouched(3);
        b.expectsent(4);
        EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{"0000fffe.67J"});
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[4]));
        EXPECT_NE(r.out.find(packline("250/7", 1)), std::string::npos) << r.out;
    }
}

// A destination with a negative half names no node: such a message is left
// alone, and no bundle is made for it.
TEST(PackRules, NegativeDestinationsAreLeftAlone) {
    struct Row {
        std::vector<std::string> args;
        std::vector<std::pair<int, int>> packets;
    };
    const std::vector<Row> rows = {
        {{"to", "ALL"}, {{250, 9}, {251, 9}}},
        {{"to", "250/ALL"}, {{250, 9}}},
        {{"to", "ALL/9"}, {{250, 9}, {251, 9}}},
        {{"to", "250/9"}, {{250, 9}}},
        {{"to", "251/9"}, {{251, 9}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("to " + row.args[1]);
        Base b;
        b.put(1, mail(250, -1));
        b.put(2, mail(-1, 9));
        b.put(3, mail(250, 9));
        b.put(4, mail(251, 9));
        RunResult r = b.run(row.args);
        EXPECT_EQ(r.status, static_cast<int>(row.packets.size())) << r.err;
        std::vector<std::string> bundles;
        for (const auto& pk : row.packets) {
            bundles.push_back(bundlename(pk.first, pk.second));
            EXPECT_EQ(b.packedin(bundlename(pk.first, pk.second)), packed(b.msgs[pk.first == 250 ? 3 : 4]));
        }
        EXPECT_EQ(listdir(b.dir / "FARDEL"), bundles);
        b.expectuntouched(1);
        b.expectuntouched(2);
        EXPECT_EQ(r.out.find("/-1"), std::string::npos) << r.out;
    }
}

// Every message is judged again on its header as it stands when it is to
// be marked: here an archiver stand-in changes the area after the packets
// were made. The message another program marked Sent stays so; every
// other changed one is not marked, says so, and goes again as it is now.
TEST(PackRules, HeadersReadAgainDecideTheMarks) {
    Base b("NODE 250/5\r\nMAIL NETMAIL\r\n",
              "ARCHIVE ZIP zipswap %A %P\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\nDEFAULT ZIP ZIP BASE36\nARCHIVERS 1\n");
    TempDir bin;
    writefile(bin / "zipswap", "#!/bin/sh\nif [ -d swap ]; then cp swap/* netmail/ && rm -r swap; fi\n"
                               "exec zip -jmq \"$@\"\n");
    makeexec(bin / "zipswap");
    b.put(1, mail(250, 7));
    for (int n = 2; n <= 7; ++n) b.put(n, mail(250, 8));
    std::string sent;
    for (int n = 2; n <= 7; ++n) sent += packed(b.msgs[n]);
    makedirs(b.dir / "swap");
    std::map<int, Msg> later;
    later[2] = mail(250, 8, 0x0108);  // marked Sent by another program
    later[3] = mail(250, 9);          // readdressed
    later[4] = mail(250, 8, 0x0102);  // now crash mail
    later[5] = mail(250, 8, 0x0900);  // now a file request
    later[6] = mail(250, 8, 0x0190);  // the number reused by an attach message
    later[6].subject = "FARDEL\\0000fffd.67J";
    for (auto& kv : later) {
        std::string name = b.file(kv.first);
        writefile(b.dir / ("swap/" + name.substr(name.rfind('/') + 1)), msgfile(kv.second));
    }

    RunResult r = b.run({"to", "250/7", "250/8", "/f"}, FAKE, "", bin.path);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string changed;
    for (int n = 3; n <= 6; ++n)
        changed += "Message #" + std::to_string(n) + " was changed once packed; it is not marked and goes again\n";
    EXPECT_EQ(r.out, "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n"
                     "7 messages, highest is number 7\n\n"
                     "Looking for mail to node 250/7\n" +
                         packline("250/7", 1) + "Looking for mail to node 250/8\n" + "Packing mail to node 250/8\n" +
                         changed + packline("250/8", 6).substr(27) + "7 messages packed in 2 archives.\n");
    EXPECT_EQ(b.packedin(bundlename(250, 7)), packed(b.msgs[1]));
    EXPECT_EQ(b.packedin(bundlename(250, 8)), sent);
    for (auto& kv : later) {
        b.msgs[kv.first] = kv.second;
        b.expectuntouched(kv.first);
    }
    b.expectsent(1);
    b.expectsent(7);
}

// A message that cannot be marked Sent (another owner's file) or deleted
// (Kill when sent in a directory that refuses it) is not packed, and a line
// says so. A removal that fails only once the bundle is on the disk cannot
// take the copy back: the message is marked Sent instead, and a line says
// so in its node's block, before the node's summary line. The failures come from a preloaded stand-in for the system calls,
// since root is refused nothing.
TEST(PackRules, MessagesThatCannotBeDisposedOfAreNotPacked) {
    struct Row {
        const char* failwrite;
        const char* failunlink;
        std::vector<int> packed;
        std::string lines;
        std::string progress;
    };
    const std::string LATE = "Message #3 could not be deleted once packed; marked Sent instead\n";
    const std::vector<Row> rows = {
        {"2.msg", "3.MSG", {1, 3, 4},
         "Message #2 cannot be marked Sent; not packed\n",
         "Packing message #1\rPacking message #3\rPacking message #4\r"},
        {"1.MSG,2.msg,4.msg", "3.MSG", {3},
         "Message #1 cannot be marked Sent; not packed\nMessage #2 cannot be marked Sent; not packed\n"
         "Message #4 cannot be marked Sent; not packed\n",
         "Packing message #3\r"},
        {"", "3.MSG", {1, 2, 3, 4}, "",
         "Packing message #1\rPacking message #2\rPacking message #3\rPacking message #4\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "write refused: " << row.failwrite << ", removal: " << row.failunlink);
        Base b;
        b.put(1, mail(250, 7));
        b.put(2, mail(250, 7));
        b.put(3, mail(250, 7, 0x0180));  // kill when sent
        b.put(4, mail(250, 7, 0x0100));
        RunResult r = b.run({"to", "250/7"}, FAKE, "", "",
                            {{"LD_PRELOAD", FARDEL_FAULTS},
                             {"FARDEL_FAIL_WRITE", row.failwrite},
                             {"FARDEL_FAIL_UNLINK", row.failunlink}});
        size_t n = row.packed.size();
        EXPECT_EQ(r.out, HEAD + "4 messages, highest is number 4\n\nLooking for mail to node 250/7\n"
                                   "Packing mail to node 250/7\n" +
                             row.lines + LATE + packline("250/7", static_cast<int>(n)).substr(27) +
                             (n == 0   ? "No messages packed.\n"
                              : n == 1 ? "One message packed.\n"
                                       : std::to_string(n) + " messages packed in one archive.\n"));
        // A copy taken out again was announced all the same.
        // The lock is taken again for the marks.
        EXPECT_EQ(tail(r.err, "Scanning"), "Scanning the message base.\n  \b\b" + row.progress + "  \b\b");
        EXPECT_EQ(r.status, n == 0 ? 0 : 1);
        std::string body;
        for (int k : row.packed) body += packed(b.msgs[k]);
        if (n == 0) {
            EXPECT_FALSE(fileexists(b.dir / "FARDEL"));
        } else {
            EXPECT_EQ(b.packedin("0000fffe.67J"), body);
        }
        for (int k = 1; k <= 4; ++k) {
            bool in = std::find(row.packed.begin(), row.packed.end(), k) != row.packed.end();
            if (!in) b.expectuntouched(k);
            else b.expectsent(k);
        }
        for (const std::string& f : listdir(b.dir.path)) EXPECT_EQ(f.find(".PKT"), std::string::npos) << f;
    }
}

// Two files for one number: the message path reaches one of them, and the
// scan names each other one as left alone.
TEST(PackRules, TwoFilesForOneNumberAreNamed) {
    struct Row {
        std::vector<std::string> names;  // the files of message 7, the first is the one packed
        std::vector<std::string> alone;
    };
    const std::vector<Row> rows = {
        {{"7.MSG", "7.msg"}, {"7.msg"}},
        {{"7.Msg", "7.msg"}, {"7.msg"}},
        {{"7.MSG", "07.MSG", "7.mSg"}, {"07.MSG", "7.mSg"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.names[1]);
        Base b;
        b.put(3, mail(250, 7));
        std::vector<Msg> seven;
        for (size_t i = 0; i < row.names.size(); ++i) {
            Msg m = mail(250, 7);
            m.text = "Copy " + std::to_string(i) + "\r";
            seven.push_back(m);
            writefile(b.dir / ("netmail/" + row.names[i]), msgfile(m));
        }
        RunResult r = b.run({"to", "250/7"});
        std::string lines;
        for (const std::string& n : row.alone) lines += "Message #7 is in more than one file; " + n + " is left alone\n";
        EXPECT_EQ(r.out, HEAD + lines + std::to_string(row.names.size() + 1) +
                             " messages, highest is number 7\n\nLooking for mail to node 250/7\n" + packline("250/7", 2) +
                             "2 messages packed in one archive.\n");
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[3]) + packed(seven[0]));
        for (size_t i = 1; i < row.names.size(); ++i)
            EXPECT_EQ(readfile(b.dir / ("netmail/" + row.names[i])), msgfile(seven[i])) << row.names[i];
    }
}

// Files of the area are what they are: a link is not followed (neither to
// pack what it points at nor to create the lock file elsewhere), a FIFO
// neither blocks nor is read, while the netmail directory itself may be a
// link.
TEST(PackRules, LinksAndFifosInTheAreaAreLeftAlone) {
    Base b("NODE 250/5\r\nMAIL MAILAREA\r\n");
    TempDir outside;
    Msg far = mail(250, 7);
    far.text = "Not from the netmail area\r";
    writefile(outside / "far.msg", msgfile(far));
    b.put(1, mail(250, 7));
    b.put(4, mail(250, 7));
    runsh("cd " + shquote(b.dir.path) + " && mv netmail real && ln -s real mailarea && ln -s " +
          shquote(outside / "far.msg") + " real/2.MSG && ln -s " + shquote(outside / "lock") +
          " real/LASTREAD && mkfifo real/3.MSG");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The search lists no FIFO; a link to a file it does list.
    EXPECT_EQ(r.out, HEAD + "Cannot read message #2\n"
                               "3 messages, highest is number 4\n\nLooking for mail to node 250/7\n" +
                         packline("250/7", 2) + "2 messages packed in one archive.\n");
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]) + packed(b.msgs[4]));
    EXPECT_EQ(readfile(outside / "far.msg"), msgfile(far));
    EXPECT_FALSE(fileexists(outside / "lock"));
    EXPECT_EQ(runsh("test -p " + shquote(b.dir / "real/3.MSG")).status, 0);
}

// A FIFO named LASTREAD means no lock: the run goes on at once.
TEST(PackRules, FifoLockFileMeansNoLock) {
    Base b;
    runsh("mkfifo " + shquote(b.dir / "netmail/LASTREAD"));
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(tail(r.err, "Scanning"), "Scanning the message base.\nPacking message #1\r");
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
}

// No netmail area to read: `to` and `from` stop with the cause and status 1 instead
// of reporting an empty area, or working at the file-system root.
TEST(PackRules, MissingNetmailAreaStopsTheRun) {
    struct Row {
        const char* tvk;
        bool fileinstead;
        const char* err;
    } rows[] = {
        {"NODE 250/5\r\nMAIL NOSUCH\r\n", false, "Cannot read the netmail directory NOSUCH: No such file or directory\n"},
        {"NODE 250/5\r\nMAIL NETMAIL\r\n", true, "Cannot read the netmail directory netmail: Not a directory\n"},
        {"NODE 250/5\r\n", false, "No netmail directory configured: No such file or directory\n"},
    };
    for (const Row& row : rows)
    for (const char* job : {"to", "from"}) {
        SCOPED_TRACE(std::string(job) + ": " + row.err);
        Base b(row.tvk);
        if (row.fileinstead) {
            runsh("rm -r " + shquote(b.dir / "netmail"));
            writefile(b.dir / "netmail", "a file");
        }
        RunResult r = b.run({job, "ALL"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, HEAD);
        EXPECT_EQ(tail(r.err, row.err[0] == 'C' ? "Cannot" : "No netmail"), row.err);
        EXPECT_TRUE(listdir(b.dir / "FARDEL").empty());
    }
}

// A message whose removal fails once its bundle is on the disk stays in the
// packet, which is as a run without the failure makes it, control lines of
// the messages around it included; the message is marked Sent instead.
TEST(PackRules, LateRemovalFailureKeepsTheCopy) {
    auto area = [](Base& b, bool withkill) {
        Msg far = mail(250, 7);
        far.orignet = 300;  // passing through: a Via line
        far.orignode = 2;
        far.text = "From afar\r";
        b.put(1, far);
        if (withkill) b.put(2, mail(250, 7, 0x0180));
        Msg last = mail(250, 7);
        last.text = "Last\r";
        b.put(3, last);
    };
    Base failing, plain;
    area(failing, true);
    area(plain, true);
    RunResult r =
        failing.run({"to", "250/7"}, FAKE, "", "", {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_FAIL_UNLINK", "2.msg"}});
    RunResult p = plain.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(p.status, 1) << p.err;
    EXPECT_NE(r.out.find("Message #2 could not be deleted once packed; marked Sent instead\n"
                         "3 messages packed for node 250/7\n\n"),
              std::string::npos)
        << r.out;
    std::string body = plain.packedin("0000fffe.67J");
    EXPECT_NE(body.find("\x01Via Node 250/5"), std::string::npos);
    EXPECT_EQ(failing.packedin("0000fffe.67J"), body);
    failing.expectsent(2);
    EXPECT_FALSE(fileexists(plain.dir / "netmail/2.MSG"));
}

// The scan keeps open the file of each message a target may take, and the
// packing reads it from there: a file replaced under its name before it is
// packed is opened again by name. Replaced once it is packed (here by the
// first bundle's archiver), the copy packed is the message as it was, and
// the new file is left unmarked, to go as it is now.
TEST(PackRules, MessageReplacedAfterItWasPackedGoesAgain) {
    Base b;
    b.put(1, mail(250, 7));
    b.put(2, mail(250, 8));
    Msg changed = mail(250, 8);
    changed.text = "Changed since\r";
    b.put(3, changed);
    std::filesystem::rename(b.file(3), b.dir / "spare");
    writefile(b.dir / "FARDEL.CFG",
              "ARCHIVE   ZIP  sh swap.sh %A %P\r\nUNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\nDEFAULT   ZIP  ZIP  BASE36\r\n");
    writefile(b.dir / "swap.sh", "zip -jmq \"$1\" \"$2\"\nif [ -e spare ]; then mv spare netmail/2.msg; fi\n");
    RunResult r = b.run({"to", "250/7", "250/8"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    EXPECT_EQ(b.packedin("0000fffd.67J"), packed(b.msgs[2]));
    b.expectsent(1);
    b.msgs[2] = changed;
    b.expectuntouched(2);
}

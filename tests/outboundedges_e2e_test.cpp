// What lies at the edges of the hand-over of `to`: an outbound directory
// that FARDEL.CFG spells in other letters than the disk holds it, and
// files planted under the hidden names of the hand-over.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/outbound_fixture.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const std::string BSO = "MAILER    BSO\r\n";

// The entries of `dir` whose names begin with `prefix`.
std::vector<std::string> named(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& f : listdir(dir))
        if (f.rfind(prefix, 0) == 0) found.push_back(f);
    return found;
}

// What a mailer does between two runs: sends every bundle of the outbound
// directory `out` (as the disk spells it) and removes it with its
// announcement, which names the outbound directory as `spelled`.
void mailersends(const Base& b, const std::string& out, const std::string& spelled) {
    for (const std::string& f : listdir(b.dir / out))
        if (f[0] != '.') std::remove((b.dir / (out + "/" + f)).c_str());
    for (const std::string& f : listdir(b.dir / "netmail")) {
        std::string m = readfile(b.dir / ("netmail/" + f));
        if (m.size() >= 190 && m.compare(72, spelled.size() + 1, spelled + "\\") == 0)
            std::remove((b.dir / ("netmail/" + f)).c_str());
    }
}

}  // namespace

// FARDEL.CFG names the outbound directory in other letters than the disk
// holds it, and the program finds it all the same. The note of a round
// that a stopped run left there is read and goes with the round: one that
// stayed would never be read, so a packet whose bundle the mailer had sent
// since would be archived and sent again.
TEST(OutboundEdgesE2e, RoundNoteInAnOutboundSpelledOtherwise) {
    struct Row {
        const char* name;
        const char* kill;     // the fault that stops the first run
        const char* pattern;  // of the names it stops at
        std::string mailer;
        bool inbundle;  // the stopped run's copy had taken its bundle's place
    };
    const std::vector<Row> rows = {
        {"stopped before the copy took its place", "FARDEL_KILL_RENAME", ".fardel-building-*", "", false},
        {"stopped before the copy took its place, flow files", "FARDEL_KILL_RENAME", ".fardel-building-*", BSO, false},
        {"stopped once the bundle was announced", "FARDEL_KILL_UNLINK", ".fardel-packet-*", "", true},
        {"stopped once the bundle was listed", "FARDEL_KILL_UNLINK", ".fardel-packet-*", BSO, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", "FARDEL OUT\r\n" + ZIPCFG + row.mailer);
        makedirs(b.dir / "Out");
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"}, FAKE, "", "", {{"LD_PRELOAD", FARDEL_FAULTS}, {row.kill, row.pattern}});
        ASSERT_EQ(r.out.find("One message packed.\n"), std::string::npos) << "not stopped: " << r.out;
        ASSERT_EQ(named(b.dir / "Out", ".fardel-archived-").size(), 1u);
        mailersends(b, "Out", "OUT");

        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, row.inbundle ? 0 : 1) << r.out << r.err;
        EXPECT_NE(r.out.find("Completing packet "), std::string::npos) << r.out;
        // No note or copy of the round is left, and the packet is in one
        // bundle: the one sent, or the one this run made.
        EXPECT_EQ(named(b.dir / "Out", ".fardel-"), std::vector<std::string>{});
        std::vector<std::string> bundles;
        for (const std::string& f : listdir(b.dir / "Out"))
            if (f[0] != '.' && f.find(".flo") == std::string::npos) bundles.push_back(f);
        EXPECT_EQ(bundles.size(), row.inbundle ? 0u : 1u);
        for (const std::string& f : bundles) EXPECT_EQ(zipnames(b.dir / ("Out/" + f)).size(), 1u) << f;
        b.expectsent(1);
        EXPECT_EQ(named(b.dir.path, ".fardel-pack"), std::vector<std::string>{});
    }
}

// What lies under a round note's name there and is no note (a directory
// here) is set aside under a name of its own, past one already taken.
TEST(OutboundEdgesE2e, NoNoteInAnOutboundSpelledOtherwiseIsSetAside) {
    Base b("NODE 250/5\r\nMAIL NETMAIL\r\n", "FARDEL OUT\r\n" + ZIPCFG);
    const std::string note = ".fardel-archived-00fa0007-65e72725-0";
    makedirs(b.dir / ("Out/" + note));
    writefile(b.dir / "Out/.fardel-unsound-1-archived-00fa0007-65e72725-0", "");
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\nSet aside Out/" + note +
                         " as .fardel-unsound-2-archived-00fa0007-65e72725-0: it is a directory, not a record\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(named(b.dir / "Out", note).empty());
    b.expectsent(1);
}

// A stopped run left a packet to be archived again, and something that is
// no file was put under the name of its hidden packet, or of its own. A
// FIFO is never waited on and a link never followed: what lies under the
// hidden name is set aside, and the packet's messages, which it may never
// have carried to a bundle, wait unmarked and are packed again. Under its
// own name a FIFO stops an archiver that works in the base directory; one
// at work in a private directory never meets it.
TEST(OutboundEdgesE2e, NoFileUnderAPacketsName) {
    enum class then { packsagain, stops, completes };
    struct Row {
        const char* name;
        std::string plant;  // shell words run in the base directory; $H the hidden packet, $P its own name
        const char* cfg;    // added to FARDEL.CFG
        then outcome;
        std::string said;  // what the completing run says
    };
    const std::vector<Row> rows = {
        {"a FIFO under the hidden name, the packet under its own", "mv $H $P && mkfifo $H", "", then::packsagain,
         "Set aside $H as $U: it is a FIFO or a device, not a packet\n"},
        {"a link under the hidden name", "mv $H ../outside && ln -s ../outside $H", "", then::packsagain,
         "Set aside $H as $U: it is a symbolic link, not a packet\n"},
        {"a directory under the hidden name", "rm $H && mkdir $H", "", then::packsagain,
         "Set aside $H as $U: it is a directory, not a packet\n"},
        // Never the packet: the run stops before it archives anything.
        {"a FIFO under the packet's own name, one archiver at a time", "mkfifo $P", "ARCHIVERS 1\r\n", then::stops,
         "Cannot create packet file $P: File exists\n"},
        {"a FIFO under the packet's own name, archivers side by side", "mkfifo $P", "ARCHIVERS 2\r\n",
         then::completes, "Completing packet $P for node 250/7, left by a run that was stopped\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Base b("NODE 250/5\r\nAKA 250/50\r\nMAIL NETMAIL\r\n", ZIPCFG + std::string(row.cfg));
        b.put(1, mail(250, 7));
        RunResult r = b.run({"to", "250/7"}, FAKE, "", "",
                            {{"LD_PRELOAD", FARDEL_FAULTS}, {"FARDEL_KILL_RENAME", ".fardel-building-*"}});
        ASSERT_EQ(r.out.find("One message packed.\n"), std::string::npos) << "not stopped: " << r.out;
        std::vector<std::string> hidden = named(b.dir.path, ".fardel-packet-");
        ASSERT_EQ(hidden.size(), 1u);
        std::string h = hidden[0], p = h.substr(h.size() - 8) + ".PKT", u = ".fardel-unsound-1-" + h.substr(8);
        runsh("cd " + shquote(b.dir.path) + " && H=" + h + " P=" + p + " && " + row.plant);
        auto filled = [&](std::string t) {
            for (const auto& v : {std::make_pair("$H", h), std::make_pair("$P", p), std::make_pair("$U", u)})
                for (size_t at; (at = t.find(v.first)) != std::string::npos;) t.replace(at, 2, v.second);
            return t;
        };

        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(filled(row.said)), std::string::npos) << r.out << r.err;
        if (row.outcome == then::stops) {
            b.expectuntouched(1);
            continue;
        }
        if (row.outcome == then::packsagain) {
            EXPECT_EQ(r.out.find("Completing packet "), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("One message packed for node 250/7\n"), std::string::npos) << r.out;
            EXPECT_TRUE(fileexists(b.dir / u));
        } else {
            // Not ours: it stays where it was put.
            EXPECT_EQ(runsh("test -p " + shquote(b.dir / p)).status, 0);
        }
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
        b.expectsent(1);
        r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    }
}

// A directory under the name of a bundle's working copy is not ours to
// remove: it is set aside with a line, and the run builds its copy under a
// name of its own.
TEST(OutboundEdgesE2e, DirectoryUnderAWorkingCopysName) {
    Base b;
    const std::string copy = ".fardel-building-00fa0007-65e72725-0-0000fffe.67J";
    makedirs(b.dir / ("FARDEL/" + copy + "/inside"));
    b.put(1, mail(250, 7));
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, HEAD + "Set aside FARDEL/" + copy +
                         " as .fardel-unsound-1-building-00fa0007-65e72725-0-0000fffe.67J: it is a directory, not a "
                         "working copy\nOne message, number 1\n\nLooking for mail to node 250/7\nPacking mail to node "
                         "250/7\nOne message packed for node 250/7\n\nOne message packed.\n")
        << r.err;
    EXPECT_EQ(b.packedin("0000fffe.67J"), packed(b.msgs[1]));
    EXPECT_TRUE(fileexists(b.dir / "FARDEL/.fardel-unsound-1-building-00fa0007-65e72725-0-0000fffe.67J/inside"));
    EXPECT_EQ(named(b.dir / "FARDEL", ".fardel-b"), std::vector<std::string>{});
    b.expectsent(1);
}

// What a bundle already in the outbound directory means for the next
// packet, end to end with the real zip: a bundle that no waiting attach
// message names, an empty one that the mailer has sent and truncated, and
// packet names that must not repeat inside a node's bundles whatever the
// clock did.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testutil.h"

using namespace fardeltest;

namespace {

const char* const FAKE = "2024-03-05 14:07:33";  // BASE36 67J
const std::string ZIPCFG =
    "ARCHIVE   ZIP  zip -jmq %A %P\r\n"
    "UNARCHIVE ZIP  unzip -Cjoq %A *.PKT\r\n"
    "DEFAULT   ZIP  ZIP  BASE36\r\n";

std::string localof(int64_t t) {
    std::string s = runsh("unset TZ; date -d @" + std::to_string(t) + " '+%Y-%m-%d %H:%M:%S'").out;
    return s.substr(0, s.find('\n'));
}

std::string hexname(int64_t t) {
    char b[16];
    std::snprintf(b, sizeof b, "%08llx.PKT", static_cast<unsigned long long>(t));
    return b;
}

Msg attach(const std::string& subject, int attr = 0x0190, int node = 7) {
    Msg m = attachmail(subject, 250, node, 250, 5, "01 Mar 24  10:00:00");
    m.attr = attr;
    return m;
}

struct Base {
    TempDir dir;

    explicit Base(const std::string& mailer = "", const std::string& archiver = "zip -jmq") {
        writefile(dir / "CONFIG.TVK", "NODE 250/5\r\nMAIL NETMAIL\r\n");
        std::string cfg = "ARCHIVE ZIP " + archiver + " %A %P\r\nUNARCHIVE ZIP unzip -Cjoq %A *.PKT\r\n"
                          "DEFAULT ZIP ZIP BASE36\r\n";
        if (!mailer.empty()) cfg += "MAILER " + mailer + "\r\n";
        writefile(dir / "FARDEL.CFG", cfg);
        makedirs(dir / "netmail");
        makedirs(dir / "FARDEL");
    }
    std::string msg(int n) const { return dir / ("netmail/" + std::to_string(n) + ".MSG"); }
    void put(int n, const Msg& m) const { writefile(msg(n), msgfile(m)); }
    std::string bundle(const std::string& name) const { return dir / ("FARDEL/" + name); }

    // A real zip bundle that holds one packet of the given name and bytes,
    // its time set to the local time `when`.
    void zipbundle(const std::string& name, const std::string& packet, const std::string& bytes,
                   const std::string& when) const {
        TempDir tmp;
        writefile(tmp / packet, bytes);
        EXPECT_EQ(runsh("zip -jmq " + shquote(bundle(name)) + " " + shquote(tmp / packet)).status, 0);
        settime(bundle(name), when);
    }

    RunResult run(const std::vector<std::string>& args, const std::string& when = FAKE,
                  const std::string& pathprepend = "") const {
        return runfardel(args, RunOpts{dir.path, {}, when, pathprepend, ""});
    }

    // The message files of the area (the lock file LASTREAD aside).
    std::vector<std::string> netmail() const {
        std::vector<std::string> v;
        for (const std::string& f : listdir(dir / "netmail"))
            if (f != "LASTREAD") v.push_back(f);
        return v;
    }
};

// The subject and the attribute of a message file.
std::string subjectof(const std::string& bytes) {
    std::string s = bytes.substr(72, 72);
    return s.substr(0, s.find('\0'));
}

// Mail goes into a bundle that holds a packet already. It is announced when
// no waiting attach message names it: none, one already Sent, one without
// the File bit, one for another bundle. A waiting one names it in any
// letter case or with slashes, with or without QUILLAN's "!".
TEST(BundleState, BundleWithoutWaitingAttachMessageIsAnnounced) {
    struct Row {
        const char* mailer;
        bool has;  // an attach message 2.MSG
        std::string subject;
        int attr;
        bool announced;
    };
    const std::vector<Row> rows = {
        {"", false, "", 0, true},
        {"", true, "FARDEL\\0000fffe.140", 0x0190, false},
        {"", true, "fardel/0000FFFE.140", 0x0190, false},
        {"", true, "!FARDEL\\0000fffe.140", 0x0190, false},
        {"", true, "FARDEL\\0000fffe.140", 0x0198, true},  // sent already
        {"", true, "FARDEL\\0000fffe.140", 0x0100, true},  // no file attached
        {"", true, "FARDEL\\0000fffe.141", 0x0190, true},  // another bundle
        {"", true, "OTHER\\0000fffe.140", 0x0190, true},   // another directory
        {"QUILLAN", true, "!FARDEL\\0000fffe.140", 0x0190, false},
        {"QUILLAN", false, "", 0, true},
        {"NEWTVK", false, "", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (*row.mailer ? row.mailer : "OLDTVK") << ", attach message "
                                        << (row.has ? row.subject : "none") << " attr 0x" << std::hex << row.attr);
        Base b(row.mailer);
        makedirs(b.dir / "OTHER");
        b.zipbundle("0000fffe.140", "11111111.PKT", "the older packet", "2024-03-01 00:00:00");
        b.put(1, mail(250, 7));
        // Addressed elsewhere, so that the run does not pack it.
        Msg a = attach(row.subject, row.attr, 9);
        if (row.has) b.put(2, a);
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{"0000fffe.140"});
        std::vector<std::string> names = zipnames(b.bundle("0000fffe.140"));
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(zipentry(b.bundle("0000fffe.140"), "11111111.PKT"), "the older packet");
        if (row.has) {
            EXPECT_EQ(readfile(b.msg(2)), msgfile(a));
        }
        int n = row.has ? 3 : 2;
        std::vector<std::string> want = {"1.MSG"};
        if (row.has) want.push_back("2.MSG");
        if (row.announced) {
            want.push_back(std::to_string(n) + ".MSG");
            std::string got = readfile(b.msg(n));
            ASSERT_EQ(got.size(), 192u);
            EXPECT_EQ(subjectof(got), std::string(std::string(row.mailer) == "QUILLAN" ? "!" : "") +
                                          "FARDEL\\0000fffe.140");
            EXPECT_EQ(got.substr(166, 2), le16(7));
            EXPECT_EQ(got.substr(174, 2), le16(250));
            EXPECT_EQ(got.substr(186, 2), le16(0x0190));
        }
        EXPECT_EQ(b.netmail(), want);
    }
}

// A run killed after its bundle took the packet and before the attach
// message leaves a bundle that nothing announces; the next run that adds
// to it announces it. (Killed while the archiver works, a run leaves the
// bundle untouched: the archiver writes a working copy.)
TEST(BundleState, BundleOfAKilledRunIsAnnouncedByTheNext) {
    Base b("", "zip -jmq");
    b.put(1, mail(250, 7, "First"));
    RunResult r1 = runfardel({"to", "250/7"}, RunOpts{b.dir.path,
                                                      {{"LD_PRELOAD", FARDEL_FAULTS},
                                                       {"FARDEL_KILL_CREATE", ".fardel-attach-*"}},
                                                      "", "", ""});
    EXPECT_NE(r1.status, 1);
    // The note of the bundle's building stays beside it, for the next run.
    std::vector<std::string> bundles;
    for (const std::string& f : listdir(b.dir / "FARDEL"))
        if (f[0] != '.') bundles.push_back(f);
    ASSERT_EQ(bundles.size(), 1u);
    // The attach message was begun under its hidden name alone.
    std::vector<std::string> msgs;
    for (const std::string& f : b.netmail())
        if (f[0] != '.') msgs.push_back(f);
    EXPECT_EQ(msgs, std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(zipnames(b.bundle(bundles[0])).size(), 1u);

    b.put(2, mail(250, 7, "Second"));
    RunResult r2 = b.run({"to", "250/7"}, "");
    EXPECT_EQ(r2.status, 1) << r2.err;
    EXPECT_EQ(listdir(b.dir / "FARDEL"), bundles);
    EXPECT_EQ(zipnames(b.bundle(bundles[0])).size(), 2u);
    EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
    EXPECT_EQ(subjectof(readfile(b.msg(3))), "FARDEL\\" + bundles[0]);

    // Announced now: a third run adds to it without another message.
    b.put(4, mail(250, 7, "Third"));
    RunResult r3 = b.run({"to", "250/7"}, "");
    EXPECT_EQ(r3.status, 1) << r3.err;
    EXPECT_EQ(zipnames(b.bundle(bundles[0])).size(), 3u);
    EXPECT_FALSE(fileexists(b.msg(5)));
}

// Nor must such a bundle wait for more mail to its node: any `to` run
// announces every bundle with content that no waiting attach message names,
// once, and leaves alone one the mailer has emptied; NEWTVK reads no attach
// messages.
TEST(BundleState, LeftBundlesAreAnnouncedByAnyRun) {
    for (const char* mailer : {"", "QUILLAN", "NEWTVK"}) {
        SCOPED_TRACE(mailer);
        Base b(mailer);
        b.zipbundle("0000fffe.67J", "65e71a00.PKT", "packet of 250/7", "2024-03-05 14:00:00");
        b.zipbundle("0000FFFC.TU1", "65e71a01.PKT", "packet of 250/9", "2024-03-05 14:00:01");
        writefile(b.bundle("FFFF0000.67J"), "");  // sent: emptied by the mailer
        b.put(1, attach("FARDEL\\0000FFFC.TU1", 0x0190, 9));
        RunResult r = b.run({"to", "250/8"});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string head = "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n"
                           "One message, number 1\n\nLooking for mail to node 250/8\nNo messages packed.\n";
        if (std::string(mailer) == "NEWTVK") {
            EXPECT_EQ(r.out, head);
            EXPECT_EQ(b.netmail(), std::vector<std::string>{"1.MSG"});
            continue;
        }
        EXPECT_EQ(r.out, head + "Bundle 0000FFFE.67J announced for node 250/7\n");
        EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
        EXPECT_EQ(subjectof(readfile(b.msg(2))), std::string(*mailer ? "!" : "") + "FARDEL\\0000fffe.67J");
        r = b.run({"to", "250/8"});
        EXPECT_EQ(r.out, "Using CONFIG.TVK\nUsing FARDEL.CFG\nWorking as node 250/5\n"
                         "2 messages, highest is number 2\n\nLooking for mail to node 250/8\nNo messages packed.\n");
        EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    }
}

// A bundle the mailer has truncated to nothing is started afresh under its
// name and announced; the archiver never sees the empty file.
TEST(BundleState, EmptyBundleIsStartedAfresh) {
    struct Row {
        const char* mailer;
        const char* empty;  // the empty file's name
        const char* sw;
    } rows[] = {
        {"", "0000fffe.140", nullptr},
        {"", "0000FFFE.14A", nullptr},  // the spelling on disk is kept
        {"", "0000fffe.67J", "/d0"},    // the clock's new name is the empty file
        {"QUILLAN", "0000fffe.140", nullptr},
        {"NEWTVK", "0000fffe.140", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << (*row.mailer ? row.mailer : "OLDTVK") << ", empty " << row.empty
                                        << (row.sw ? row.sw : ""));
        Base b(row.mailer);
        writefile(b.bundle(row.empty), "");
        b.put(1, mail(250, 7));
        std::vector<std::string> args = {"to", "250/7"};
        if (row.sw) args.push_back(row.sw);
        RunResult r = b.run(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
        EXPECT_EQ(listdir(b.dir / "FARDEL"), std::vector<std::string>{row.empty});
        std::vector<std::string> names = zipnames(b.bundle(row.empty));
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(zipentry(b.bundle(row.empty), names[0]).substr(58, 2), le16(2));
        if (std::string(row.mailer) == "NEWTVK") {
            EXPECT_EQ(b.netmail(), std::vector<std::string>{"1.MSG"});
            continue;
        }
        EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
        EXPECT_EQ(subjectof(readfile(b.msg(2))),
                  std::string(std::string(row.mailer) == "QUILLAN" ? "!" : "") + "FARDEL\\" + row.empty);
    }
}

// The node's bundle holds a packet already, written at a time that the
// run's clock has not reached (set back) or stamped a second early (a
// file system of two-second steps). The new packet is named above every
// name the bundle can hold, and the older one is kept.
TEST(BundleState, PacketNameNeverRepeatsInsideTheBundle) {
    int64_t f = epoch(FAKE);
    struct Row {
        const char* why;
        int64_t inside;  // the reading the packet inside was named at
        int64_t mtime;   // the bundle's time
        int64_t lo, hi;  // the new packet's reading
    } rows[] = {
        {"clock set back an hour", f, f + 3600, f + 3602, f + 3602},
        {"two-second file system", f + 1, f, f + 2, f + 3},
        {"bundle written a while ago", f - 100, f - 100, f, f + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        Base b;
        b.zipbundle("0000fffe.140", hexname(row.inside), "the older packet", localof(row.mtime));
        b.put(1, mail(250, 7));
        b.put(2, attach("FARDEL\\0000fffe.140"));
        RunResult r = b.run({"to", "250/7"});
        EXPECT_EQ(r.status, 1) << r.err;
        std::vector<std::string> names = zipnames(b.bundle("0000fffe.140"));
        EXPECT_EQ(names.size(), 2u) << "the older packet was replaced";
        if (names.size() != 2) continue;
        EXPECT_EQ(zipentry(b.bundle("0000fffe.140"), hexname(row.inside)), "the older packet");
        std::string added = names[0] == hexname(row.inside) ? names[1] : names[0];
        int64_t t = std::strtoll(added.substr(0, 8).c_str(), nullptr, 16);
        EXPECT_GE(t, row.lo) << added;
        EXPECT_LE(t, row.hi) << added;
        EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG"}));
    }
}

// A packet named ahead of a clock that was set back moves its bundle's
// time up to its name, so that the next run, with the clock put right in
// between, still names above it.
TEST(BundleState, BundleTimeFollowsAPacketNamedAhead) {
    int64_t ahead = static_cast<int64_t>(std::time(nullptr)) + 366 * 86400;  // beyond the real clock
    Base b;
    b.zipbundle("0000fffe.140", hexname(ahead), "the older packet", localof(ahead));
    b.put(1, mail(250, 7, "First"));
    b.put(2, attach("FARDEL\\0000fffe.140"));
    RunResult r1 = b.run({"to", "250/7"});
    EXPECT_EQ(r1.status, 1) << r1.err;
    std::vector<std::string> names = zipnames(b.bundle("0000fffe.140"));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], hexname(ahead + 2));
    int64_t mtime = std::atoll(runsh("stat -c %Y " + shquote(b.bundle("0000fffe.140"))).out.c_str());
    EXPECT_GE(mtime + 1, ahead + 2);

    b.put(3, mail(250, 7, "Second"));
    RunResult r2 = b.run({"to", "250/7"}, localof(ahead + 2));
    EXPECT_EQ(r2.status, 1) << r2.err;
    names = zipnames(b.bundle("0000fffe.140"));
    ASSERT_EQ(names.size(), 3u) << "a packet was replaced";
    EXPECT_EQ(zipentry(b.bundle("0000fffe.140"), hexname(ahead)), "the older packet");
    EXPECT_GE(std::strtoll(names[2].substr(0, 8).c_str(), nullptr, 16), ahead + 4) << names[2];
}

// Attach numbers stay within 16 bits: a stray file above 32767 does not
// count.
TEST(BundleState, StrayHighNumberIsNotTheAttachNumber) {
    Base b;
    b.put(1, mail(250, 7));
    writefile(b.dir / "netmail/65536.MSG", "stray");
    RunResult r = b.run({"to", "250/7"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(b.netmail(), (std::vector<std::string>{"1.MSG", "2.MSG", "65536.MSG"}));
    EXPECT_EQ(subjectof(readfile(b.msg(2))), "FARDEL\\0000fffe.67J");
    EXPECT_EQ(readfile(b.dir / "netmail/65536.MSG"), "stray");
}

}  // namespace

// arcpkt run in-process with the real zip and with stand-ins for the
// fallback chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"
#include "bundles/bundles.h"
#include "bundles/name.h"
#include "config/config.h"
#include "driver/driver.h"
#include "msgbase/msgbase.h"
#include "outbound/arcpkt.h"
#include "outbound/outbound.h"
#include "platform/platform.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

// ------------------------------------------------------------ in-process

class Arcpkt : public ::testing::Test, public ArcBase {
protected:
    void SetUp() override {
        ASSERT_TRUE(enter());
        fardel::arc_cmd_line = {"zip -jmq %A %P "};
    }

    void TearDown() override { leave(); }

    void addtarget(int net, int node, int arc, int ext) {
        fardel::his_net.push_back(static_cast<int16_t>(net));
        fardel::his_node.push_back(static_cast<int16_t>(node));
        fardel::his_arc.push_back(static_cast<int16_t>(arc));
        fardel::his_unarc.push_back(0);
        fardel::his_extension.push_back(static_cast<int16_t>(ext));
        fardel::nodecount++;
    }

    std::string putpacket(const std::string& name) {
        std::string bytes = "packet " + name + std::string(40, '\x01');
        writefile(base / name, bytes);
        return bytes;
    }

    // Runs arcpkt and gives the clock readings around it.
    void archive(const std::string& packet, int net, int node, std::time_t& t0, std::time_t& t1) {
        t0 = std::time(nullptr);
        fardel::arcpkt(packet, static_cast<int16_t>(net), static_cast<int16_t>(node));
        t1 = std::time(nullptr);
    }

    // The extensions a new bundle may have got between the two readings.
    static std::vector<std::string> exts(bool day, std::time_t t0, std::time_t t1) {
        std::vector<std::string> v;
        for (std::time_t t = t0; t <= t1; t++) {
            fardel::localtm lt = fardel::xlocal(t);
            v.push_back(day ? fardel::dayext(lt) : fardel::base36ext(lt));
        }
        return v;
    }

    static bool oneof(const std::string& s, const std::vector<std::string>& v) {
        for (auto& x : v)
            if (x == s) return true;
        return false;
    }

    static bool attachmatches(const std::string& got, const std::string& subject, int net, int node,
                              std::time_t t0, std::time_t t1) {
        return datedbetween(got, attachmail(subject, net, node, 100, 5, ""), t0, t1);
    }

    std::vector<std::string> bundles() { return listdir(base / "FARDEL"); }

    std::string members(const std::string& bundle) {
        return runsh("unzip -Z1 " + shquote(base / ("FARDEL/" + bundle))).out;
    }
};

TEST_F(Arcpkt, ZipMovesPacketIntoNewBundleAndAnnouncesIt) {
    std::string bytes = putpacket("05140710.PKT");
    std::time_t t0, t1;
    archive("05140710.PKT", 100, 7, t0, t1);

    EXPECT_FALSE(fileexists(base / "05140710.PKT"));
    auto names = bundles();
    ASSERT_EQ(names.size(), 1u);
    ASSERT_EQ(names[0].substr(0, 9), "0000fffe.");
    EXPECT_TRUE(oneof(names[0].substr(9), exts(false, t0, t1))) << names[0];
    EXPECT_EQ(runsh("unzip -p " + shquote(base / ("FARDEL/" + names[0]))).out, bytes);

    EXPECT_EQ(listdir(base / "NETMAIL"),
              (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
    std::string msg = readfile(base / "NETMAIL/1.MSG");
    ASSERT_EQ(msg.size(), 192u);
    EXPECT_EQ(msg.substr(186, 2), std::string("\x90\x01", 2));
    EXPECT_TRUE(attachmatches(msg, "FARDEL\\" + names[0], 100, 7, t0, t1));
}

TEST_F(Arcpkt, FirstBundleUnderTheLimitGrowsWithoutAnotherMessage) {
    // Bundles are found whatever the case of their names on disk; the first
    // one under the limit in search order is the one that grows.
    fardel::optsmax = 1000;
    writefile(base / "FARDEL/0000fffe.AAA", std::string(1000, 'a'));
    writefile(base / "FARDEL/0000fffe.ZZ1", "small");
    writefile(base / "FARDEL/0000fffd.AAB", "other node");
    putpacket("00000001.PKT");
    ASSERT_EQ(runsh("cd " + shquote(base / "FARDEL") + " && zip -jmq 0000FFFE.mo1 ../00000001.PKT").status, 0);
    // Announced already, by a message that names it in another case.
    std::string waiting = msgfile(attachmail("FARDEL\\0000fffe.MO1", 100, 7, 100, 5, "01 Mar 24  10:00:00"));
    writefile(base / "NETMAIL/1.MSG", waiting);
    putpacket("00000002.PKT");
    std::time_t t0, t1;
    archive("00000002.PKT", 100, 7, t0, t1);
    EXPECT_EQ(bundles(), (std::vector<std::string>{"0000FFFE.mo1", "0000fffd.AAB", "0000fffe.AAA", "0000fffe.ZZ1"}));
    EXPECT_EQ(members("0000FFFE.mo1"), "00000001.PKT\n00000002.PKT\n");
    EXPECT_EQ(readfile(base / "FARDEL/0000fffe.ZZ1"), "small");
    EXPECT_EQ(listdir(base / "NETMAIL"), std::vector<std::string>{"1.MSG"});
    EXPECT_EQ(readfile(base / "NETMAIL/1.MSG"), waiting);
    EXPECT_FALSE(fileexists(base / "00000002.PKT"));
}

TEST_F(Arcpkt, BundleOfExactlyTheLimitOrSlashD0StartsANewOne) {
    for (int zero = 0; zero < 2; zero++) {
        SCOPED_TRACE(zero ? "/d0" : "exactly the limit");
        std::string old = base / "FARDEL/0000fffe.ZZZ";
        std::filesystem::remove_all(base / "FARDEL");
        std::filesystem::remove_all(base / "NETMAIL");
        makedirs(base / "FARDEL");
        makedirs(base / "NETMAIL");
        writefile(old, std::string(100, 'z'));
        fardel::optsmax = zero ? 0 : 100;
        putpacket("00000003.PKT");
        std::time_t t0, t1;
        archive("00000003.PKT", 100, 7, t0, t1);
        auto names = bundles();
        ASSERT_EQ(names.size(), 2u);
        EXPECT_EQ(names[1], "0000fffe.ZZZ");
        EXPECT_TRUE(oneof(names[0].substr(9), exts(false, t0, t1))) << names[0];
        EXPECT_EQ(readfile(old), std::string(100, 'z'));
        EXPECT_EQ(members(names[0]), "00000003.PKT\n");
        EXPECT_EQ(listdir(base / "NETMAIL"),
                  (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
    }
}

TEST_F(Arcpkt, ExtensionTypeFromTargetDefaultAndSlash0) {
    struct Row {
        int default_extension, optzero;
        bool target;  // a TARGET entry with DAY names
        bool day;
        int optzeroafter;
    } rows[] = {
        {2, 0, false, false, 0}, {2, 1, false, true, 1}, {1, 0, false, true, 1},
        {0, 1, false, false, 0}, {0, 0, true, true, 0},
    };
    int n = 0;
    for (const Row& r : rows) {
        std::string why = "default_extension " + std::to_string(r.default_extension) + " optzero " +
                          std::to_string(r.optzero) + (r.target ? " target" : "");
        fardel::default_extension = static_cast<int16_t>(r.default_extension);
        fardel::optzero = static_cast<int16_t>(r.optzero);
        fardel::nodecount = 0;
        fardel::his_net.clear();
        fardel::his_node.clear();
        fardel::his_arc.clear();
        fardel::his_extension.clear();
        if (r.target) addtarget(100, 7 + n, 0, 1);
        std::string pkt = "0000000" + std::to_string(n) + ".PKT";
        putpacket(pkt);
        std::time_t t0, t1;
        archive(pkt, 100, 7 + n, t0, t1);
        std::string base = fardel::bundlebase(100, static_cast<int16_t>(7 + n));
        std::string found;
        for (auto& b : bundles())
            if (b.substr(0, 8) == base) found = b;
        ASSERT_FALSE(found.empty()) << why;
        EXPECT_TRUE(oneof(found.substr(9), exts(r.day, t0, t1))) << why << ": " << found;
        EXPECT_EQ(fardel::optzero, r.optzeroafter) << why;
        n++;
    }
}

TEST_F(Arcpkt, TargetEntryUsesItsOwnArchiverOverTheDefault) {
    // The DEFAULT archiver would leave the packet behind and end the run.
    fardel::arc_cmd_line = {"true %A %P ", "zip -jmq %A %P "};
    fardel::arccount = 2;
    fardel::default_arc = 0;
    addtarget(100, 6, 0, 0);
    addtarget(100, 7, 1, 0);
    putpacket("00000004.PKT");
    std::time_t t0, t1;
    archive("00000004.PKT", 100, 7, t0, t1);
    auto names = bundles();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(members(names[0]), "00000004.PKT\n");
}

TEST_F(Arcpkt, MailerTypes) {
    putpacket("00000005.PKT");
    fardel::mailer_type = fardel::MAILER_QUILLAN;
    std::time_t t0, t1;
    archive("00000005.PKT", 101, 5, t0, t1);
    auto names = bundles();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(attachmatches(readfile(base / "NETMAIL/1.MSG"), "!FARDEL\\" + names[0], 101, 5, t0, t1));

    fardel::mailer_type = fardel::MAILER_NEWTVK;
    putpacket("00000006.PKT");
    fardel::optsmax = 0;
    archive("00000006.PKT", 101, 6, t0, t1);
    EXPECT_EQ(bundles().size(), 2u);
    EXPECT_EQ(listdir(base / "NETMAIL"),
              (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
}

using ArcpktDeath = Arcpkt;

// Each failure ends the run with its message and the cause, leaves the
// packet where it is and writes no attach message.
TEST_F(ArcpktDeath, FailuresEndTheRunAndKeepThePacket) {
    struct Row {
        const char* tmpl;
        const char* fardeldir;
        const char* want;
    } rows[] = {
        // No system call failed: the archiver's own end is the cause, and
        // no earlier one may pass for it.
        {"true %A %P ", "FARDEL", "^Mail packet failed to be archived!\n: the archiver true exited with status 0\n$"},
        {"nosuchzipper -m %A %P ", "FARDEL", "^Could not find nosuchzipper\n: No such file or directory\n$"},
        {"", "FARDEL", "^No archiver command for node 100/7\n: No such file or directory\n$"},
        {"zip -jmq %A %P ", "Q:\\FARDEL", "^Could not find Q:\\\\FARDEL\n: No such file or directory\n$"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "template [" << r.tmpl << "] in " << r.fardeldir);
        fardel::arc_cmd_line = {r.tmpl};
        fardel::fardeldir = r.fardeldir;
        putpacket("00000007.PKT");
        EXPECT_EXIT(
            {
                // A drive that no map names, and an earlier failure.
                ::unsetenv("FARDEL_DRIVES");
                fardel::xresetdrives();
                fardel::xremove("NETMAIL");
                fardel::arcpkt("00000007.PKT", 100, 7);
            },
            ::testing::ExitedWithCode(1), r.want);
        EXPECT_TRUE(fileexists(base / "00000007.PKT"));
        EXPECT_TRUE(listdir(base / "NETMAIL").empty());
        EXPECT_TRUE(listdir(base / "FARDEL").empty());
    }
}

// ---------------------------------------------------- the fallback chain

class Chain : public Arcpkt {
protected:
    std::string log;

    void SetUp() override {
        Arcpkt::SetUp();
        fardel::default_arc = -1;
        makedirs(base / "bin");
        log = base / "calls";
        ::setenv("PATH", (base / "bin" + ":" + oldpath).c_str(), 1);
    }

    // A stand-in that records its arguments, then either does the work with
    // zip (bundle and packet being its arguments `b` and `p`) or fails.
    void standin(const std::string& name, int b, int p, bool works) {
        std::string s = "#!/bin/sh\necho \"" + name + " $*\" >>" + shquote(log) + "\n";
        if (works)
            s += "exec zip -jmq \"$" + std::to_string(b) + "\" \"$" + std::to_string(p) + "\"\n";
        else
            s += "exit 3\n";
        writefile(base / ("bin/" + name), s);
        makeexec(base / ("bin/" + name));
    }
    void zuba(bool works) { standin("ZUBA.COM", 1, 2, works); }
    void qzub(bool works) { standin("QZUB.EXE", 2, 3, works); }
    void zub(bool works) { standin("ZUB.EXE", 2, 3, works); }

    std::string calls() {
        std::string s = readfile(log);
        std::remove(log.c_str());
        return s;
    }

    // Archives one packet for 100/7 and gives the native bundle path.
    std::string one(const std::string& packet) {
        putpacket(packet);
        std::time_t t0, t1;
        archive(packet, 100, 7, t0, t1);
        auto names = bundles();
        EXPECT_EQ(names.size(), 1u);
        EXPECT_FALSE(fileexists(base / packet));
        return names.empty() ? "" : fardel::nativepath("FARDEL\\" + names[0]);
    }
};

TEST_F(Chain, ZubaWorksAndIsUsedAgain) {
    zuba(true);
    qzub(true);
    zub(true);
    std::string b = one("00000001.PKT");
    EXPECT_EQ(calls(), "ZUBA.COM " + b + " 00000001.PKT /D\n");
    one("00000002.PKT");
    EXPECT_EQ(calls(), "ZUBA.COM " + b + " 00000002.PKT /D\n");
    EXPECT_EQ(listdir(base / "NETMAIL"),
              (std::vector<std::string>{".fardel-attach-1-" + fardel::marktoken(), "1.MSG"}));
}

TEST_F(Chain, MissingZubaGoesToQzubForTheRestOfTheRun) {
    qzub(true);
    zub(true);
    std::string b = one("00000001.PKT");
    EXPECT_EQ(calls(), "QZUB.EXE M " + b + " 00000001.PKT\n");
    zuba(true);  // found now, but it failed once this run
    one("00000002.PKT");
    EXPECT_EQ(calls(), "QZUB.EXE M " + b + " 00000002.PKT\n");
}

TEST_F(Chain, FailingZubaAndMissingQzubEndAtZub) {
    zuba(false);
    zub(true);
    std::string b = one("00000001.PKT");
    EXPECT_EQ(calls(), "ZUBA.COM " + b + " 00000001.PKT /D\nZUB.EXE M " + b + " 00000001.PKT\n");
    zuba(true);
    qzub(true);
    one("00000002.PKT");
    EXPECT_EQ(calls(), "ZUB.EXE M " + b + " 00000002.PKT\n");
}

TEST_F(Chain, PasswordGoesStraightToZub) {
    fardel::optgarb = "GSECRET";
    zuba(true);
    qzub(true);
    zub(true);
    std::string b = one("00000001.PKT");
    EXPECT_EQ(calls(), "ZUB.EXE MGSECRET " + b + " 00000001.PKT\n");
}

using ChainDeath = Chain;

TEST_F(ChainDeath, NoProgramOfTheChain) {
    putpacket("00000001.PKT");
    EXPECT_EXIT(fardel::arcpkt("00000001.PKT", 100, 7), ::testing::ExitedWithCode(1),
                "^Could not find ZUB.EXE\n: No such file or directory\n$");
    EXPECT_TRUE(fileexists(base / "00000001.PKT"));
}

TEST_F(ChainDeath, ZubThatRunsAndFailsIsNotReportedMissing) {
    // ZUBA.COM and QZUB.EXE are missing; their "not found" is not ZUB's.
    zub(false);
    putpacket("00000001.PKT");
    EXPECT_EXIT(fardel::arcpkt("00000001.PKT", 100, 7), ::testing::ExitedWithCode(1), "^Could not run ZUB\n: ");
    EXPECT_TRUE(fileexists(base / "00000001.PKT"));
}

}  // namespace

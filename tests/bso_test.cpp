// MAILER BSO in-process: the keyword, the mailer's control files, what a
// flow file lists, and the bare packets moved in from the inbound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bundles/bundles.h"
#include "bundles/name.h"
#include "config/config.h"
#include "inbound/bso.h"
#include "mailer/flow.h"
#include "tests/inprocess_testutil.h"
#include "tests/testutil.h"

using namespace fardeltest;

namespace {

using Bso = InProcess;

// The keyword and its value are matched without regard to case, and text after a semicolon is
// ignored. The last line with a known value wins, while an unknown value changes nothing: QUILLAN
// followed by BSO2 stays QUILLAN.
TEST_F(Bso, MailerKeyword) {
    struct Row {
        const char* lines;
        int16_t want;
    } rows[] = {
        {"MAILER BSO\n", fardel::MAILER_BSO},
        {"mailer bso ; binkd\n", fardel::MAILER_BSO},
        {"MAILER Bso\r\nMAILER OLDTVK\r\n", fardel::MAILER_OLDTVK},
        {"MAILER QUILLAN\nMAILER BSO2\n", fardel::MAILER_QUILLAN},
        {"MAILER BSO\nMAILER binkd\n", fardel::MAILER_BSO},
    };
    for (const Row& r : rows) {
        // The settings are globals that outlive a row; without the reset, a value that failed to
        // parse would leave the previous row's mailer in place.
        fardel::resetconfig();
        write("FARDEL.CFG", r.lines);
        EXPECT_EQ(fardel::readown(), 1);
        EXPECT_EQ(fardel::mailer_type, r.want) << r.lines;
    }
}

// The whole extension has to match, in either case: FL is too short and FLOX too long, and BSZ
// differs from BSY in its last letter only.
TEST_F(Bso, ControlNames) {
    for (const char* e : {"flo", "BSY", "out", "clo", "hlo", "dlo", "ilo", "cut", "hut", "dut", "iut", "try",
                          "hld", "req", "Csy"})
        EXPECT_TRUE(fardel::isctlext(e)) << e;
    for (const char* e : {"67J", "MO0", "FL", "FLOX", "PKT", "", "BSZ"}) EXPECT_FALSE(fardel::isctlext(e)) << e;
    EXPECT_FALSE(fardel::ismailerfile("00FA0007.FLO"));  // only in BSO mode
    fardel::mailer_type = fardel::MAILER_BSO;
    EXPECT_TRUE(fardel::ismailerfile("00FA0007.FLO"));
    EXPECT_TRUE(fardel::ismailerfile("0000fffe.bsy"));
    EXPECT_FALSE(fardel::ismailerfile("0000FFFE.67J"));
    // A name with no dot has no extension to test, even if it spells one.
    EXPECT_FALSE(fardel::ismailerfile("FLO"));
    EXPECT_TRUE(fardel::ismailerfile("1A2B3C4D.PKT"));  // a bare packet is no bundle either
    // The reserved set is wider than the control set: it also takes in PKT, which new bundles must
    // avoid although it is no control extension.
    EXPECT_TRUE(fardel::isreservedext("pkt"));
    EXPECT_FALSE(fardel::isctlext("PKT"));
}

// A line counts if, after at most one leading mark and without trailing blanks or a carriage
// return, it equals the path exactly. Longer and shorter paths fail, and so does a blank after the
// mark, since it becomes part of the path.
TEST_F(Bso, WhatAFlowFileLists) {
    const std::string p = "/srv/out/0000fffe.67J";
    struct Row {
        std::string text;
        bool listed;
    } rows[] = {
        {"^" + p + "\n", true},
        {"^" + p, true},  // the last line without its line end
        {"#/x/a.tic\r\n^" + p + "\r\n", true},
        {p + "\n", true},
        {"#" + p + "\n", true},
        {"-" + p + "\n", true},
        {"@" + p + "\n", true},
        {"^" + p + "  \n", true},
        {"~" + p + "\n", false},  // already sent: the mailer skips it
        {"!" + p + "\n", false},
        {"^/srv/out/0000fffe.67j\n", false},  // another case is another file to the mailer
        {"^/srv/out/0000fffe.67J.old\n", false},
        {"^/srv/out/0000fffe.6\n", false},
        {"^ " + p + "\n", false},
        {"", false},
        {"\n\n", false},
    };
    for (const Row& r : rows) EXPECT_EQ(fardel::flowlists(r.text, p), r.listed) << "[" << r.text << "]";
}

TEST_F(Bso, ControlFilesAreNotDiscovered) {
    makedirs(dir / "in");
    for (const char* n : {"00FA0007.FLO", "0000fffe.bsy", "0000FFFE.REQ", "00000001.MO0", "0000FFFE.try",
                          "1a2b3c4d.pkt"})
        write(std::string("in/") + n, "x");
    // The search keeps its place between calls: a directory name starts it, null continues it, and
    // a null result ends it. Sorting makes the result independent of directory order.
    auto pass = [&] {
        std::vector<std::string> names;
        for (const char* n = fardel::arcfind("in"); n; n = fardel::arcfind(nullptr)) names.push_back(n);
        std::sort(names.begin(), names.end());
        return names;
    };
    // Outside BSO mode all six files are returned, with their names in upper case however they are
    // spelt on disk.
    EXPECT_EQ(pass(), (std::vector<std::string>{"00000001.MO0", "0000FFFE.BSY", "0000FFFE.REQ", "0000FFFE.TRY",
                                                "00FA0007.FLO", "1A2B3C4D.PKT"}));
    fardel::mailer_type = fardel::MAILER_BSO;
    EXPECT_EQ(pass(), std::vector<std::string>{"00000001.MO0"});
}

TEST_F(Bso, BarePacketsMoveToTheBaseDirectory) {
    makedirs(dir / "in");
    write("in/1a2b3c4d.pkt", "first");
    write("in/0000ABCD.PKT", "second");
    write("in/weird.Pkt", "third");
    write("in/00000001.MO0", "a bundle stays");
    write("in/.hidden.pkt", "partial");
    // A directory is not a packet, whatever its extension; it has to be still there at the end,
    // like the hidden file.
    makedirs(dir / "in/sub.pkt");
    // In the way: the same names in the base directory, in another case.
    write("1A2B3C4D.PKT", "ours");
    // Names clash regardless of case, and the replacement counts up in hexadecimal: 1a2b3c4d is
    // taken by the upper-case file, 1a2b3c4e by this one, so the packet becomes 1a2b3c4f.
    write("1a2b3c4e.pkt", "ours too");
    // The stem "weird" is no hexadecimal number to count up from, so the replacement starts at
    // 00000000; the extension keeps its spelling, Pkt.
    write("WEIRD.PKT", "and this");
    // The directory on disk is "in", so the configured name has to be found without regard to
    // case.
    fardel::netsafer = "IN";

    EXPECT_EQ(fardel::movepackets(), 0);  // not in BSO mode
    fardel::mailer_type = fardel::MAILER_BSO;
    testing::internal::CaptureStdout();
    // The count covers renamed packets as well as 0000ABCD.PKT, which keeps its name and so prints
    // no line.
    EXPECT_EQ(fardel::movepackets(), 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "Inbound packet 1a2b3c4d.pkt taken as 1a2b3c4f.pkt: its name is taken here\n"
              "Inbound packet weird.Pkt taken as 00000000.Pkt: its name is taken here\n");
    EXPECT_EQ(readfile(dir / "1A2B3C4D.PKT"), "ours");
    EXPECT_EQ(readfile(dir / "1a2b3c4e.pkt"), "ours too");
    EXPECT_EQ(readfile(dir / "WEIRD.PKT"), "and this");
    EXPECT_EQ(readfile(dir / "1a2b3c4f.pkt"), "first");
    EXPECT_EQ(readfile(dir / "0000ABCD.PKT"), "second");
    EXPECT_EQ(readfile(dir / "00000000.Pkt"), "third");
    EXPECT_EQ(listdir(dir / "in"), (std::vector<std::string>{".hidden.pkt", "00000001.MO0", "sub.pkt"}));

    // The inbound directory being the base directory: nothing to move.
    write("abcdef01.pkt", "here");
    // Were the packet treated as an arrival here, it would clash with itself and be renamed; the
    // count of 0 and the unchanged name rule that out.
    fardel::netsafer = ".";
    EXPECT_EQ(fardel::movepackets(), 0);
    EXPECT_EQ(readfile(dir / "abcdef01.pkt"), "here");
}

// Net and node each give four lower-case hexadecimal digits: 250 is 00fa and 7 is 0007. A negative
// number is cut to 16 bits, so -1 gives ffff and the stem stays eight characters long.
TEST_F(Bso, FlowAndBusyNames) {
    EXPECT_EQ(fardel::ctlname(250, 7, "flo"), "00fa0007.flo");
    EXPECT_EQ(fardel::ctlname(-1, 32767, "bsy"), "ffff7fff.bsy");
    EXPECT_EQ(fardel::ctlname(0, 0, "flo"), "00000000.flo");
}

}  // namespace

// Every hidden name of the program, made by its maker and read back by the
// one parser; and names that come near one of ours without being one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/names.h"

using namespace fardel;

namespace {

struct Made {
    const char* what;
    std::string name;  // as its maker made it
    std::string want;  // as it must be spelled
    hidden kind;
    std::string node, stem, file, token;
    long n;
};

}  // namespace

TEST(Names, EachNameParsesBackToWhatMadeIt) {
    const std::string longfile(236, 'b');  // the longest a bundle's record may keep
    const std::vector<Made> rows = {
        {"hidden packet", packetname(250, 7, "5f3a1b2c.PKT"), ".fardel-packet-00fa0007-5f3a1b2c", hidden::packet,
         "00fa0007", "5f3a1b2c", "", "", 0},
        {"its record", packedname(250, 7, "5f3a1b2c.PKT"), ".fardel-packed-00fa0007-5f3a1b2c", hidden::packed,
         "00fa0007", "5f3a1b2c", "", "", 0},
        {"a point's node, net -1", packetname(-1, 0x7fff, "ABC.PKT"), ".fardel-packet-ffff7fff-ABC", hidden::packet,
         "ffff7fff", "ABC", "", "", 0},
        {"old packet", OLDPACKET, ".fardel-packet", hidden::oldpacket, "", "", "", "", 0},
        {"old record", OLDPACKED, ".fardel-packed", hidden::oldpacked, "", "", "", "", 0},
        {"marks note", MARKEDNOTE, ".fardel-marked", hidden::marked, "", "", "", "", 0},
        {"growing note", GROWINGNOTE, ".fardel-growing", hidden::growing, "", "", "", "", 0},
        {"grown copy", GROWNCOPY, ".fardel-grown", hidden::grown, "", "", "", "", 0},
        {"serial of the last MSGID", MSGIDRECORD, ".fardel-msgid", hidden::msgid, "", "", "", "", 0},
        {"its next one", MSGIDNEW, ".fardel-msgid.new", hidden::msgidnew, "", "", "", "", 0},
        {"bundle record", bundlerecname("00010002.MO0"), ".fardel-bundle-00010002.MO0.rec", hidden::bundlerec, "",
         "", "00010002.MO0", "", 0},
        {"bundle record, long name", bundlerecname(longfile), ".fardel-bundle-" + longfile + ".rec",
         hidden::bundlerec, "", "", longfile, "", 0},
        {"bundle record, a backslash is no separator here", bundlerecname("a\\b.MO0"), ".fardel-bundle-a\\b.MO0.rec",
         hidden::bundlerec, "", "", "a\\b.MO0", "", 0},
        {"packet record", unpackedrecname("0000ABCD.PKT"), ".fardel-unpacked-0000ABCD.PKT.rec", hidden::unpackedrec,
         "", "", "0000ABCD.PKT", "", 0},
        {"first private directory", extractname(1), ".fardel-extract", hidden::extract, "", "", "", "", 1},
        {"second", extractname(2), ".fardel-extract.2", hidden::extract, "", "", "", "", 2},
        {"twelfth", extractname(12), ".fardel-extract.12", hidden::extract, "", "", "", "", 12},
        {"earlier version's", EXTRACTING, ".fardel-extracting", hidden::extracting, "", "", "", "", 0},
        {"inbound lock", INLOCKNAME, ".fardel-inbound-lock", hidden::inlock, "", "", "", "", 0},
        {"outbound lock", OUTLOCKNAME, ".fardel-outbound-lock", hidden::outlock, "", "", "", "", 0},
        {"set aside", unsoundname(".fardel-unpacked-0000ABCD.PKT.rec", 3), ".fardel-unsound-3-unpacked-0000ABCD.PKT.rec",
         hidden::unsound, "", "", ".fardel-unpacked-0000ABCD.PKT.rec", "", 3},
        {"busy file being written", busytempname("00fa0007.bsy", 4242), ".00fa0007.bsy.4242", hidden::busytemp,
         "00fa0007", "", "", "", 4242},
        {"stored mark", markname(STOREDMARK, 17, "1799029943p5013"), ".fardel-stored-17-1799029943p5013",
         hidden::stored, "", "", "", "1799029943p5013", 17},
        {"attach mark", markname(ATTACHMARK, 32767, "1p1"), ".fardel-attach-32767-1p1", hidden::attach, "", "", "",
         "1p1", 32767},
        {"new file", newfilename(99, "12.MSG"), ".fardel-new-99-12.MSG", hidden::newfile, "", "", "12.MSG", "", 99},
        {"round", roundname(250, 7, "5f3a1b2c.PKT", 0), "00fa0007-5f3a1b2c-0", hidden::none, "", "", "", "", 0},
        {"working copy", buildingname(roundname(250, 7, "5f3a1b2c.PKT", 0), "0000fffe.67J"),
         ".fardel-building-00fa0007-5f3a1b2c-0-0000fffe.67J", hidden::building, "00fa0007", "5f3a1b2c",
         "0000fffe.67J", "", 0},
        {"working copy, a bundle with dashes", buildingname(roundname(250, 7, "ABC.PKT", 12), "a-b-c.MO0"),
         ".fardel-building-00fa0007-ABC-12-a-b-c.MO0", hidden::building, "00fa0007", "ABC", "a-b-c.MO0", "", 12},
        {"round note", archivingname(roundname(-1, 0x7fff, "5f3a1b2c.PKT", 3)), ".fardel-archiving-ffff7fff-5f3a1b2c-3",
         hidden::archiving, "ffff7fff", "5f3a1b2c", "", "", 3},
        {"round note, flushed", archivedname(roundname(250, 7, "5f3a1b2c.PKT", 0)),
         ".fardel-archived-00fa0007-5f3a1b2c-0", hidden::archived, "00fa0007", "5f3a1b2c", "", "", 0},
        {"claim", claimname(17), ".fardel-claim-17", hidden::claim, "", "", "", "", 17},
        {"claim, the highest number", claimname(32767), ".fardel-claim-32767", hidden::claim, "", "", "", "", 32767},
        {"flavour note", flavourname('c', "0000fffe.67J"), ".fardel-flavour-c-0000fffe.67J", hidden::flavour, "", "",
         "0000fffe.67J", "c", 0},
        {"flavour note, hold, a bundle with dashes", flavourname('h', "a-b.MO0"), ".fardel-flavour-h-a-b.MO0",
         hidden::flavour, "", "", "a-b.MO0", "h", 0},
    };
    for (const Made& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.name, r.want);
        hiddenname h = parsename(r.name);
        EXPECT_EQ(h.kind, r.kind);
        EXPECT_EQ(h.node, r.node);
        EXPECT_EQ(h.stem, r.stem);
        EXPECT_EQ(h.file, r.file);
        EXPECT_EQ(h.token, r.token);
        EXPECT_EQ(h.n, r.n);
    }
}

TEST(Names, NearMissesAreNoneOfOurs) {
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"wrong prefix", ".fardel-packets-00fa0007-5f3a1b2c"},
        {"no dot", "fardel-packet-00fa0007-5f3a1b2c"},
        {"other case", ".FARDEL-PACKET-00FA0007-5F3A1B2C"},
        {"upper-case node", ".fardel-packet-00FA0007-5f3a1b2c"},
        {"no stem", ".fardel-packet-00fa0007-"},
        {"no node", ".fardel-packed--5f3a1b2c"},
        {"short node", ".fardel-packed-0fa0007-5f3a1b2c"},
        {"stem too long", ".fardel-packed-00fa0007-5f3a1b2c9"},
        {"stem with its extension", ".fardel-packed-00fa0007-5f3a1b2c.PKT"},
        {"stem with a separator", ".fardel-packed-00fa0007-..\\x"},
        {"path separator", ".fardel-packet-00fa0007-a/b"},
        {"old name with junk", ".fardel-packedx"},
        {"marks note with junk", ".fardel-marked.bak"},
        {"growing note, other case", ".fardel-Growing"},
        {"bundle record without .rec", ".fardel-bundle-00010002.MO0"},
        {"bundle record without bundle", ".fardel-bundle-.rec"},
        {"bundle record with a slash", ".fardel-bundle-../x.rec"},
        {"bundle record too long", ".fardel-bundle-" + std::string(237, 'b') + ".rec"},
        {"packet record with junk after", ".fardel-unpacked-0000ABCD.PKT.rec~"},
        {"extract with a letter", ".fardel-extract.2a"},
        {"extract one", ".fardel-extract.1"},
        {"extract zero-led", ".fardel-extract.02"},
        {"extract, no number", ".fardel-extract."},
        {"extract with a dash", ".fardel-extract-2"},
        {"lock with junk", ".fardel-inbound-lock2"},
        {"set aside without its number", ".fardel-unsound-unpacked-x.rec"},
        {"set aside without its name", ".fardel-unsound-1-"},
        {"busy temp, no process", ".00fa0007.bsy."},
        {"busy temp, upper-case", ".00FA0007.bsy.12"},
        {"busy temp, junk", ".00fa0007.bsy.12x"},
        {"busy temp, csy", ".00fa0007.csy.12"},
        {"mark without token", ".fardel-stored-17"},
        {"mark, number too long", ".fardel-stored-123456-1p1"},
        {"mark, number zero", ".fardel-stored-0-1p1"},
        {"mark, token of letters", ".fardel-attach-3-abc"},
        {"mark, token with junk", ".fardel-attach-3-1p1x"},
        {"new file without pid", ".fardel-new--12.MSG"},
        {"new file without name", ".fardel-new-99-"},
        {"new file with a path", ".fardel-new-99-a/12.MSG"},
        {"working copy without its bundle", ".fardel-building-00fa0007-5f3a1b2c-0-"},
        {"working copy without its round's number", ".fardel-building-00fa0007-5f3a1b2c-0000fffe.67J"},
        {"working copy, upper-case node", ".fardel-building-00FA0007-5f3a1b2c-0-0000fffe.67J"},
        {"working copy, zero-led number", ".fardel-building-00fa0007-5f3a1b2c-01-0000fffe.67J"},
        {"working copy, a bundle with a backslash", ".fardel-building-00fa0007-5f3a1b2c-0-..\\x"},
        {"working copy, a bundle with a colon", ".fardel-building-00fa0007-5f3a1b2c-0-C:x"},
        {"working copy, stem too long", ".fardel-building-00fa0007-5f3a1b2c9-0-0000fffe.67J"},
        {"working copy, no stem", ".fardel-building-00fa0007--0-0000fffe.67J"},
        {"round note without its number", ".fardel-archived-00fa0007-5f3a1b2c"},
        {"round note, no round", ".fardel-archiving-"},
        {"round note with junk", ".fardel-archived-00fa0007-5f3a1b2c-0x"},
        {"round note with a bundle", ".fardel-archived-00fa0007-5f3a1b2c-0-0000fffe.67J"},
        {"round note, old spelling", ".fardel-archived"},
        {"round note, other case", ".fardel-Archived-00fa0007-5f3a1b2c-0"},
        {"claim without its number", ".fardel-claim-"},
        {"claim, number zero", ".fardel-claim-0"},
        {"claim, zero-led", ".fardel-claim-017"},
        {"claim, number too long", ".fardel-claim-123456"},
        {"claim with junk", ".fardel-claim-17.MSG"},
        {"claim of a path", ".fardel-claim-../17"},
        {"flavour note of normal mail", ".fardel-flavour-f-0000fffe.67J"},
        {"flavour note, upper-case letter", ".fardel-flavour-C-0000fffe.67J"},
        {"flavour note without its bundle", ".fardel-flavour-c-"},
        {"flavour note without its letter", ".fardel-flavour--0000fffe.67J"},
        {"flavour note of a path", ".fardel-flavour-c-../0000fffe.67J"},
        {"flavour note, two letters", ".fardel-flavour-cd-0000fffe.67J"},
        {"a packet of its own name", "5f3a1b2c.PKT"},
        {"just the prefix", ".fardel-"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(parsename(r.second).kind, hidden::none) << r.second;
    }
}

TEST(Names, WhatARecordMayName) {
    const std::vector<std::pair<std::string, bool>> rows = {
        {"0000FFFE.MO0", true}, {"5f3a1b2c.PKT", true}, {".hidden", true}, {std::string(255, 'n'), true},
        {"", false},           {".", false},           {"..", false},     {std::string(256, 'n'), false},
        {"a/b", false},        {"/etc/passwd", false}, {"..\\x", false},  {"C:x", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& r : rows) EXPECT_EQ(entryname(r.first), r.second) << r.first;
}

TEST(Names, NoRecordForANameThatCannotKeepOne) {
    EXPECT_EQ(bundlerecname(""), "");
    EXPECT_EQ(bundlerecname("a/b.MO0"), "");
    EXPECT_EQ(bundlerecname(std::string(237, 'b')), "");
    EXPECT_EQ(unpackedrecname(std::string(235, 'p')), "");
    EXPECT_EQ(unpackedrecname(".."), "");
    // Set aside: only names of ours, cut to fit.
    EXPECT_EQ(unsoundname("LASTREAD", 1), "");
    std::string former = ".fardel-bundle-" + std::string(236, 'b') + ".rec";
    std::string aside = unsoundname(former, 12);
    EXPECT_EQ(aside.size(), NAMEMOST);
    EXPECT_EQ(parsename(aside).kind, hidden::unsound);
    EXPECT_EQ(parsename(aside).n, 12);
}

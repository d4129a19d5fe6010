// The command line in process: the node token grammar, list files and the
// switch and list passes.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>

#include "config/config.h"
#include "driver/cmdline.h"
#include "driver/driver.h"
#include "tests/inprocess_testutil.h"

using namespace fardeltest;
using fardel::addnode;
using fardel::readlist;

namespace {

using Pair = std::pair<int, int>;

// The trailing blank after each pair belongs to the format. Two lists give the same text exactly
// when they hold the same pairs in the same order, and an empty list gives an empty string, so a
// failed comparison prints both lists readably.
std::string show(const std::vector<Pair>& v) {
    std::ostringstream s;
    for (auto& p : v) s << p.first << "/" << p.second << " ";
    return s.str();
}

// Takes the first count entries of two parallel arrays, which must both be at least that long,
// since the indexing is unchecked. Entries past count are ignored: the count, not the vector size,
// says how long a list is.
std::vector<Pair> pairs(const std::vector<int16_t>& nets, const std::vector<int16_t>& nodes, int16_t count) {
    std::vector<Pair> v;
    for (int i = 0; i < count; i++) v.emplace_back(nets[static_cast<size_t>(i)], nodes[static_cast<size_t>(i)]);
    return v;
}

// Copies the globals afresh at each call, so a result taken before a parse or a reset says nothing
// about the list after it.
std::vector<Pair> dlist() { return pairs(fardel::dnet, fardel::dnode, fardel::dnum); }
std::vector<Pair> tlist() { return pairs(fardel::tnet, fardel::tnode, fardel::tnum); }

// ------------------------------------------------------------ node tokens

class NodeTokens : public InProcess {};

TEST_F(NodeTokens, Grammar) {
    // One row feeds its tokens in order, starting with lastnet. taken holds the result of each
    // addnode call, entries the whole list afterwards, and -1 in either half of a pair stands for
    // ALL.
    struct Row {
        int lastnet;
        std::vector<std::string> tokens;
        std::vector<int> taken;
        std::vector<Pair> entries;
        int lastnetafter;
    };
    // A token with a net changes lastnet for the bare numbers after it: 200/1, 2, 3 gives 200/1,
    // 200/2, 200/3. ALL leaves lastnet alone, so ALL/5 then 7 gives -1/5 and 250/7. A duplicate
    // returns 1 but adds no entry, which is why 5, 5, 250/5 leaves one pair. A refused token
    // returns 0 and changes neither list nor lastnet.
    const Row rows[] = {
        {250, {"5"}, {1}, {{250, 5}}, 250},
        {250, {"200/1", "2", "3"}, {1, 1, 1}, {{200, 1}, {200, 2}, {200, 3}}, 200},
        {250, {"ALL"}, {1}, {{-1, -1}}, 250},
        {250, {"ALL/5", "7"}, {1, 1}, {{-1, 5}, {250, 7}}, 250},
        {250, {"250/ALL"}, {1}, {{250, -1}}, 250},
        {250, {"ALL/ALL"}, {1}, {{-1, -1}}, 250},
        {250, {"5", "5", "250/5"}, {1, 1, 1}, {{250, 5}}, 250},
        {250, {"0/3", "4"}, {1, 1}, {{0, 3}, {0, 4}}, 0},
        {250, {"0/0", "32767/32767"}, {1, 1}, {{0, 0}, {32767, 32767}}, 32767},
        {250, {"X/5", "/5", "./LIST"}, {0, 0, 0}, {}, 250},
        {-1, {"ALL/5", "9/1", "5"}, {1, 1, 1}, {{-1, 5}, {9, 1}, {9, 5}}, 9},
        {250, {"NOSUCHFILE", "all", "who"}, {0, 0, 0}, {}, 250},
    };
    for (const Row& r : rows) {
        resetall();
        fardel::lastnet = static_cast<int16_t>(r.lastnet);
        std::vector<int> taken;
        // The calls share the list and lastnet, so their order matters: each token is read in the
        // state the one before it left.
        for (const std::string& t : r.tokens) taken.push_back(addnode(t, fardel::tnet, fardel::tnode, fardel::tnum));
        std::ostringstream name;
        for (auto& t : r.tokens) name << t << " ";
        EXPECT_EQ(taken, r.taken) << name.str();
        EXPECT_EQ(show(tlist()), show(r.entries)) << name.str();
        EXPECT_EQ(fardel::lastnet, r.lastnetafter) << name.str();
        // No row holds WHO in capitals, so the flag has to stay clear; the lower case who in the
        // last row is refused like an unknown name.
        EXPECT_EQ(fardel::saywho, 0) << name.str();
    }
}

// WHO counts as taken, yet it only raises a flag. A caller can't tell from the result 1 that the
// list has grown.
TEST_F(NodeTokens, WhoIsTakenAndAddsNothing) {
    EXPECT_EQ(addnode("WHO", fardel::tnet, fardel::tnode, fardel::tnum), 1);
    EXPECT_EQ(fardel::saywho, 1);
    EXPECT_EQ(fardel::tnum, 0);
}

TEST_F(NodeTokens, ListsGrowByHundredsAndKeepEverything) {
    fardel::lastnet = 1;
    // Samples are taken on both sides of each step: entries 1 and 100 fit in 100, entry 101 brings
    // 200, entry 201 brings 300. Both arrays have to grow together, which is checked at every
    // entry.
    std::vector<size_t> capacity;
    for (int i = 1; i <= 250; i++) {
        ASSERT_EQ(addnode(std::to_string(i), fardel::dnet, fardel::dnode, fardel::dnum), 1);
        if (i == 1 || i == 100 || i == 101 || i == 200 || i == 201) capacity.push_back(fardel::dnet.capacity());
        EXPECT_EQ(fardel::dnet.capacity(), fardel::dnode.capacity()) << i;
    }
    EXPECT_EQ(capacity, (std::vector<size_t>{100, 100, 200, 200, 300}));
    ASSERT_EQ(fardel::dnum, 250);
    for (int i = 0; i < 250; i++) EXPECT_EQ(dlist()[static_cast<size_t>(i)], Pair(1, i + 1));
}

TEST_F(NodeTokens, A16BitCountIsTheLimit) {
    // Fills the arrays directly with distinct pairs: entry i is i / 1000 and i % 1000, so entry
    // 1001 is 1/1 and the last, 32766, is 32/766. No net is above 32, so 999/999 is sure to be
    // new.
    for (int i = 0; i < INT16_MAX; i++) {
        fardel::tnet.push_back(static_cast<int16_t>(i / 1000));
        fardel::tnode.push_back(static_cast<int16_t>(i % 1000));
    }
    // push_back doesn't touch the count, so it is set by hand to match the arrays.
    fardel::tnum = INT16_MAX;
    // A duplicate needs no room, so a full list still accepts it. The limit applies to new pairs
    // only.
    EXPECT_EQ(addnode("1/1", fardel::tnet, fardel::tnode, fardel::tnum), 1);  // already there
    testing::internal::CaptureStderr();
    int status = exitstatus([] { addnode("999/999", fardel::tnet, fardel::tnode, fardel::tnum); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // rfind with position 0 can match only at the start, so this tests how the message begins and
    // leaves what follows the colon open.
    EXPECT_EQ(err.rfind("Too many nodes!  Use smaller lists.\n: ", 0), 0u) << err;
    // One more would wrap a 16-bit count to a negative number, so the run has to end before the
    // count is raised.
    EXPECT_EQ(fardel::tnum, INT16_MAX);
}

// -------------------------------------------------------------- list files

class ListFiles : public InProcess {
protected:
    // The result is 1 when the file gave at least one node or WHO, and 0 when it gave nothing or
    // isn't there.
    int read(const std::string& name) { return readlist(name, fardel::tnet, fardel::tnode, fardel::tnum); }
};

TEST_F(ListFiles, LinesStartWithoutANet) {
    // The 6 follows 300/5 and becomes 300/6. A semicolon hides the rest of its line, so 400/1 and
    // 500/1 aren't added, and the 250 set before the read is back afterwards.
    write("LIST", "200/1 2\n\t300/5\t6 ; 400/1 comment\n; 500/1\n");
    fardel::lastnet = 250;
    EXPECT_EQ(read("LIST"), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}, {200, 2}, {300, 5}, {300, 6}}));
    EXPECT_EQ(fardel::lastnet, 250);
}

TEST_F(ListFiles, DosTextWithCtrlZ) {
    // Ctrl-Z ends the text, so 300/1 is not read. The literal is split after \x1a because a hex
    // escape would otherwise swallow the digits of 300 too.
    write("dos.lst", "200/1\r\n201/1 ALL/3\r\n\x1a" "300/1\r\n");
    fardel::lastnet = 250;
    EXPECT_EQ(read("DOS.LST"), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}, {201, 1}, {-1, 3}}));
}

TEST_F(ListFiles, KeywordsOnlyInCapitals) {
    // Inside a file the lower case all and who are passed over without ending the line: 200/1
    // between them is still taken. Only the WHO on the second line raises the flag.
    write("LIST", "all 200/1 who\nWHO\n");
    EXPECT_EQ(read("LIST"), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}}));
    EXPECT_EQ(fardel::saywho, 1);
}

TEST_F(ListFiles, NothingTakenOrNoFile) {
    // Words that are neither nodes nor files are skipped, so the file is read to its end but
    // yields nothing and counts as not taken.
    write("EMPTY", "; nothing\n\nfoo bar\n");
    EXPECT_EQ(read("EMPTY"), 0);
    EXPECT_EQ(read("MISSING"), 0);
    fardel::lastnet = 7;
    EXPECT_EQ(read("MISSING"), 0);
    EXPECT_EQ(fardel::lastnet, 7);
    EXPECT_EQ(fardel::tnum, 0);
}

TEST_F(ListFiles, NestedFilesRestoreTheNet) {
    // Each file gives back the net it found. INNER turns 2 into 300/2, then the 5 in OUTER is
    // 200/5 again, and the 9 after both is 250/9.
    write("OUTER", "200/1 inner 5\n");
    write("INNER", "300/1 2\n");
    fardel::lastnet = 250;
    EXPECT_EQ(addnode("OUTER", fardel::tnet, fardel::tnode, fardel::tnum), 1);
    EXPECT_EQ(addnode("9", fardel::tnet, fardel::tnode, fardel::tnum), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}, {300, 1}, {300, 2}, {200, 5}, {250, 9}}));
}

TEST_F(ListFiles, AFileBeingReadIsSkipped) {
    // None of the three spellings starts a second read of the open file, and skipping them leaves
    // the net alone, so 2 becomes 200/2.
    write("SELF", "200/1 SELF self ./SELF 2\n");
    EXPECT_EQ(read("SELF"), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}, {200, 2}}));

    resetall();
    // The nested file comes before the node on each line, so nodes are added as the reads unwind:
    // C adds 102/1, then B 101/1, then A 100/1. In C both A and B are still open and are skipped.
    write("A", "B 100/1\n");
    write("B", "C 101/1\n");
    write("C", "A 102/1 B\n");
    EXPECT_EQ(read("A"), 1);
    EXPECT_EQ(show(tlist()), show({{102, 1}, {101, 1}, {100, 1}}));

    // Only files on the way in are skipped: one named twice in a row is
    // read both times.
    resetall();
    // The second read of D finds 5/5 already listed, and saywho is a flag and not a counter, so
    // both end as after one read.
    write("TWICE", "D D\n");
    write("D", "5/5 WHO\n");
    EXPECT_EQ(read("TWICE"), 1);
    EXPECT_EQ(show(tlist()), show({{5, 5}}));
    EXPECT_EQ(fardel::saywho, 1);
}

TEST_F(ListFiles, ReadsTwoHundredNinetyNineAtATime) {
    std::string first = "200/1";
    // Pads 200/1 with blanks to 299 characters, so that 7/1 starts right where a second piece of
    // 299 begins. The word of 100000 letters spans many pieces and must be passed over without
    // losing the 8/1 after it.
    first.resize(299, ' ');
    write("LONG", first + "7/1 5\n" + std::string(100000, 'x') + " 8/1\n");
    EXPECT_EQ(read("LONG"), 1);
    EXPECT_EQ(show(tlist()), show({{200, 1}, {7, 1}, {7, 5}, {8, 1}}));
}

// ------------------------------------------------------ the command line

class CommandLine : public InProcess {
protected:
    // The command word, or "usage" when the usage text ended the run.
    std::string parse(std::vector<std::string> args) {
        // The program name goes first, as in argv, so a size of 1 below means that no arguments
        // were given.
        args.insert(args.begin(), "fardel");
        std::string command;
        testing::internal::CaptureStdout();
        int status = exitstatus([&] { command = fardel::parsewords(args); });
        std::string out = testing::internal::GetCapturedStdout();
        // A status of -1 means that parsewords returned and command was set. Otherwise it ended
        // the run, and the output has to be the usage text.
        if (status == -1) return command;
        EXPECT_EQ(status, args.size() == 1 ? 0 : 2);  // 0 only for no arguments
        EXPECT_EQ(out.rfind("usage: fardel from", 0), 0u) << out;
        return "usage";
    }
};

TEST_F(CommandLine, ListPass) {
    struct Row {
        int ournet;
        std::vector<std::string> args;
        std::string command;
        std::vector<Pair> dest, targets;
    };
    // The first word that is no node becomes the command, in capitals and whatever it says: 5 6/7
    // ALL x 8 gives X. The net starts again from ournet after it, so 1/2 3 from 4 has 1/3 before
    // the command and 250/4 after. Usage follows when the command or the targets are missing, when
    // a target is refused, or when a bare number has no net because ournet is -1.
    const Row rows[] = {
        {250, {"to", "5"}, "TO", {}, {{250, 5}}},
        {250, {"To", "200/1", "2", "3"}, "TO", {}, {{200, 1}, {200, 2}, {200, 3}}},
        {250, {"1/2", "3", "from", "4"}, "FROM", {{1, 2}, {1, 3}}, {{250, 4}}},
        {250, {"send", "1/2"}, "SEND", {}, {{1, 2}}},
        {250, {"to", "all", "all/5", "250/all"}, "TO", {}, {{-1, -1}, {-1, 5}, {250, -1}}},
        {250, {"to", "5", "5", "250/5"}, "TO", {}, {{250, 5}}},
        {250, {"5", "6/7", "ALL", "x", "8"}, "X", {{250, 5}, {6, 7}, {-1, -1}}, {{250, 8}}},
        {250, {std::string(150, 'T'), "1/1"}, std::string(150, 'T'), {}, {{1, 1}}},
        {250, {}, "usage", {}, {}},
        {250, {"5", "6"}, "usage", {}, {}},
        {250, {"to"}, "usage", {}, {}},
        {250, {"to", "5", "nosuchfile"}, "usage", {}, {}},
        {250, {"to", "5", "9/x"}, "usage", {}, {}},
        {-1, {"to", "5"}, "usage", {}, {}},
        {-1, {"to", "250/5", "6"}, "TO", {}, {{250, 5}, {250, 6}}},
    };
    for (const Row& r : rows) {
        resetall();
        fardel::ournet = static_cast<int16_t>(r.ournet);
        std::ostringstream name;
        for (auto& a : r.args) name << a << " ";
        std::string command = parse(r.args);
        EXPECT_EQ(command, r.command) << name.str();
        // A run that ended in usage may have filled part of a list, so the lists are not compared.
        if (command == "usage") continue;
        EXPECT_EQ(show(dlist()), show(r.dest)) << name.str();
        EXPECT_EQ(show(tlist()), show(r.targets)) << name.str();
    }
}

TEST_F(CommandLine, WhoInEitherList) {
    fardel::ournet = 250;
    // WHO alone is enough after the command word, although it leaves the target list empty.
    EXPECT_EQ(parse({"to", "who"}), "TO");
    EXPECT_EQ(fardel::saywho, 1);
    EXPECT_EQ(fardel::tnum, 0);
    resetall();
    fardel::ournet = 250;
    EXPECT_EQ(parse({"who", "from", "5"}), "FROM");
    EXPECT_EQ(fardel::saywho, 1);
}

TEST_F(CommandLine, ListFileBeforeTheCommandWord) {
    // A file named TO holding nodes makes "to" a list file.
    write("to", "1/2\n");
    fardel::ournet = 250;
    // The file supplies 1/2, but its net doesn't carry over: 5 is 250/5. The word from then takes
    // the place of the command.
    EXPECT_EQ(parse({"to", "5", "from", "6"}), "FROM");
    EXPECT_EQ(show(dlist()), show({{1, 2}, {250, 5}}));
    EXPECT_EQ(show(tlist()), show({{250, 6}}));
}

TEST_F(CommandLine, Switches) {
    struct Row {
        std::vector<std::string> args;
        int zero, crsh, file, sqdr;
        long smax;
        std::string garb;
        int maxm, minm;
        std::string mcmd;
    };
    // The limit when no size is given. A size counts units of 1024 bytes, so /D100 gives 102400.
    const long dflt = 1048576;
    // /D alone keeps the default, but a switch letter or a minus after it makes the size 0, as in
    // /DC and /D-F, and that letter still counts. 2097151 * 1024 is 2147482624, the last step that
    // fits 32 signed bits. /G takes the rest of its word in capitals. /O takes all words after it
    // as the command, each followed by a blank, so /c and 9/9 there are neither switch nor node;
    // its second number is 5 unless a valid one is given.
    const Row rows[] = {
        {{"to", "5"}, 0, 0, 0, 0, dflt, "", 0, 0, ""},
        {{"/C/F", "to", "5"}, 0, 1, 1, 0, dflt, "", 0, 0, ""},
        {{"to", "-c-f", "5"}, 0, 1, 1, 0, dflt, "", 0, 0, ""},
        {{"to", "5", "/cf"}, 0, 1, 1, 0, dflt, "", 0, 0, ""},
        {{"/c", "to", "/f", "5"}, 0, 1, 1, 0, dflt, "", 0, 0, ""},
        {{"/0s", "to", "5", "/", "-"}, 1, 0, 0, 1, dflt, "", 0, 0, ""},
        {{"/D100", "to", "5"}, 0, 0, 0, 0, 102400, "", 0, 0, ""},
        {{"/d100k/c", "to", "5"}, 0, 0, 0, 0, 102400, "", 0, 0, ""},
        {{"/D", "to", "5"}, 0, 0, 0, 0, dflt, "", 0, 0, ""},
        {{"/DC", "to", "5"}, 0, 1, 0, 0, 0, "", 0, 0, ""},
        {{"/D-F", "to", "5"}, 0, 0, 1, 0, 0, "", 0, 0, ""},
        {{"/D0", "to", "5"}, 0, 0, 0, 0, 0, "", 0, 0, ""},
        {{"/D-1", "to", "5"}, 0, 0, 0, 0, -1024, "", 0, 0, ""},
        {{"/D2097151", "to", "5"}, 0, 0, 0, 0, 2147482624L, "", 0, 0, ""},
        {{"/D-2097152", "to", "5"}, 0, 0, 0, 0, -2147483647L - 1, "", 0, 0, ""},
        {{"/Gsecret", "to", "5"}, 0, 0, 0, 0, dflt, "GSECRET", 0, 0, ""},
        {{"/C/Gcfs0d1", "to", "5"}, 0, 1, 0, 0, dflt, "GCFS0D1", 0, 0, ""},
        {{"/CGpw", "to", "5"}, 0, 1, 0, 0, dflt, "GPW", 0, 0, ""},
        {{"from", "5", "/O10", "Do", "It"}, 0, 0, 0, 0, dflt, "", 10, 5, "Do It "},
        {{"from", "5", "/o10,0", "x"}, 0, 0, 0, 0, dflt, "", 10, 0, "x "},
        {{"from", "5", "/O10,x", "x"}, 0, 0, 0, 0, dflt, "", 10, 5, "x "},
        {{"from", "5", "/O7junk"}, 0, 0, 0, 0, dflt, "", 7, 5, ""},
        {{"from", "5", "/O", "cmd"}, 0, 0, 0, 0, dflt, "", 0, 5, "cmd "},
        {{"from", "5", "/s/O3", "cmd", "/c", "9/9"}, 0, 0, 0, 1, dflt, "", 3, 5, "cmd /c 9/9 "},
        {{"from", "5", "/O32767,-32768", "a"}, 0, 0, 0, 0, dflt, "", 32767, -32768, "a "},
    };
    for (const Row& r : rows) {
        resetall();
        fardel::ournet = 250;
        std::ostringstream name;
        for (auto& a : r.args) name << a << " ";
        EXPECT_NE(parse(r.args), "usage") << name.str();
        EXPECT_EQ(fardel::optzero, r.zero) << name.str();
        EXPECT_EQ(fardel::optcrsh, r.crsh) << name.str();
        EXPECT_EQ(fardel::optfile, r.file) << name.str();
        EXPECT_EQ(fardel::optsqdr, r.sqdr) << name.str();
        EXPECT_EQ(fardel::optsmax, r.smax) << name.str();
        EXPECT_EQ(fardel::optgarb, r.garb) << name.str();
        EXPECT_EQ(fardel::optmaxm, r.maxm) << name.str();
        EXPECT_EQ(fardel::optminm, r.minm) << name.str();
        EXPECT_EQ(fardel::optmcmd, r.mcmd) << name.str();
        EXPECT_EQ(show(tlist()), show({{250, 5}})) << name.str();
    }
    // 2097152 * 1024 is 2147483648, one past the 32-bit range, and 70000 doesn't fit 16 bits. A
    // bare /O passes above, but text where its first number belongs is refused. With /O5 in front,
    // from and 5 are swallowed as its command and no command word is left.
    const std::vector<std::vector<std::string>> refused = {
        {"/D2097152", "to", "5"},
        {"/D-2097153", "to", "5"},
        {"/D99999999999999999999999", "to", "5"},
        {"/DX", "to", "5"},
        {"/G", "to", "5"},
        {"/x", "to", "5"},
        {"to", "5", "/c?"},
        {"from", "5", "/Ox", "cmd"},
        {"from", "5", "/O,5", "cmd"},
        {"from", "5", "/O70000", "cmd"},
        {"from", "5", "/O1,70000", "cmd"},
        {"/O5", "cmd", "from", "5"},
    };
    for (const auto& args : refused) {
        resetall();
        fardel::ournet = 250;
        std::ostringstream name;
        for (auto& a : args) name << a << " ";
        EXPECT_EQ(parse(args), "usage") << name.str();
    }
}

TEST_F(CommandLine, OverLongWords) {
    fardel::ournet = 250;
    std::string huge(200000, '7');
    EXPECT_EQ(parse({"to", huge}), "usage");
    resetall();
    fardel::ournet = 250;
    // Long words are kept whole and not cut, both in the command after /O and in the text after
    // /G.
    EXPECT_EQ(parse({"from", "5", "/O1", std::string(5000, 'a'), "b"}), "FROM");
    EXPECT_EQ(fardel::optmcmd, std::string(5000, 'a') + " b ");
    resetall();
    EXPECT_EQ(parse({"/G" + std::string(5000, 'p'), "to", "1/1"}), "TO");
    EXPECT_EQ(fardel::optgarb, "G" + std::string(5000, 'P'));
}

}  // namespace

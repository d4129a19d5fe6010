// Running one archiver: the words of a template, the node's own choice, the
// result of a run, where a fallback chain stands, and the complaints that
// end the run.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bundles/archiver.h"
#include "config/config.h"
#include "platform/platform.h"

namespace {

TEST(ArchiverTemplate, WordsAndPlaceholders) {
    std::string longword(200, 'x');
    struct Row {
        std::string tmpl;
        std::vector<std::string> want;
    } rows[] = {
        {"zip -jmq %A %P ", {"zip", "-jmq", "B", "P"}},
        {"  zip,,-jmq\t%a\n%p  ", {"zip", "-jmq", "B", "P"}},
        {"arc x%A %A% %%A %PP a%P", {"arc", "x%A", "%A%", "%%A", "%PP", "a%P"}},
        {"%A %P", {"%A", "P"}},
        {"prog 1 2 3 4 5 6 7 8 9 10 %A %P", {"prog", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "B", "P"}},
        {"prog " + longword + " %A", {"prog", longword, "B"}},
        {" , \t\n", {}},
        {"", {}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fardel::arcargs(fardel::arcwords(r.tmpl), "B", "P"), r.want) << "template [" << r.tmpl << "]";
    }
}

// An unarchiver is given the bundle alone.
TEST(ArchiverTemplate, UnarchiverKeepsPacketWord) {
    struct Row {
        const char* tmpl;
        std::vector<std::string> want;
    } rows[] = {
        {"unzip -joq %A", {"unzip", "-joq", "B"}},
        {"unzip %a %P %p", {"unzip", "B", "%P", "%p"}},
        {"%A", {"%A"}},
        {"", {}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(fardel::arcargs(fardel::arcwords(r.tmpl), "B"), r.want) << "template [" << r.tmpl << "]";
}

TEST(Archiver, TargetOf) {
    fardel::resetconfig();
    for (auto [net, node] : {std::pair<int, int>{100, 7}, {100, 8}, {-1, 7}, {100, 7}}) {
        fardel::his_net.push_back(static_cast<int16_t>(net));
        fardel::his_node.push_back(static_cast<int16_t>(node));
        fardel::nodecount++;
    }
    struct Row {
        int net, node, want;
    } rows[] = {{100, 7, 0}, {100, 8, 1}, {-1, 7, 2}, {7, 100, -1}, {100, 9, -1}, {0, 0, -1}};
    for (const Row& r : rows)
        EXPECT_EQ(fardel::targetof(static_cast<int16_t>(r.net), static_cast<int16_t>(r.node)), r.want)
            << r.net << "/" << r.node;
    fardel::nodecount = 3;  // entries past the count are not the table's
    EXPECT_EQ(fardel::targetof(100, 7), 0);
    fardel::nodecount = 0;
    EXPECT_EQ(fardel::targetof(100, 7), -1);
    fardel::resetconfig();
}

std::vector<std::string> ran;
int status;

int hook(const std::string& prog, const std::vector<std::string>& args) {
    ran.push_back(prog + " " + std::to_string(args.size()));
    if (status == -1) fardel::seterr(fardel::ERR_NOTFOUND);
    return status;
}

TEST(Archiver, OneRun) {
    struct Row {
        int status;
        fardel::arcrun want;
    } rows[] = {
        {0, fardel::arcrun::done}, {1, fardel::arcrun::failed}, {137, fardel::arcrun::failed},
        {-1, fardel::arcrun::nostart},
    };
    fardel::runhook = hook;
    for (const Row& r : rows) {
        ran.clear();
        status = r.status;
        EXPECT_EQ(fardel::runarc({"zip", "-m", "B", "P"}), r.want) << r.status;
        EXPECT_EQ(ran, std::vector<std::string>{"zip 4"});
    }
    EXPECT_EQ(fardel::lasterr(), fardel::ERR_NOTFOUND);
    ran.clear();
    EXPECT_EQ(fardel::runarc({}), fardel::arcrun::nocommand);
    EXPECT_TRUE(ran.empty());
    fardel::runhook = nullptr;
}

TEST(Archiver, ChainStandsForTheRun) {
    fardel::optgarb.clear();
    fardel::arcchain c(2);
    EXPECT_EQ(c.first(), 0);
    c.giveup(0);
    EXPECT_EQ(c.first(), 1);
    c.giveup(0);  // given up before: the chain stays where it is
    EXPECT_EQ(c.first(), 1);
    fardel::optgarb = "GSECRET";  // set up already: a password now changes nothing
    EXPECT_EQ(c.first(), 1);
    c.giveup(1);
    EXPECT_EQ(c.first(), 2);
    c.giveup(2);  // ZUB.EXE is never given up
    EXPECT_EQ(c.first(), 2);
    c.reset();
    EXPECT_EQ(c.first(), 2);  // a password goes straight to ZUB.EXE
    fardel::arcchain in(1);
    EXPECT_EQ(in.first(), 1);
    fardel::optgarb.clear();
    in.reset();
    EXPECT_EQ(in.first(), 0);
}

TEST(ArchiverDeath, Complaints) {
    using fardel::arcrun;
    EXPECT_EXIT(fardel::cannotstart("zip", fardel::ERR_NOTFOUND), ::testing::ExitedWithCode(1),
                "^Could not find zip\n: No such file or directory\n$");
    EXPECT_EXIT(fardel::cannotstart("zip", fardel::ERR_NOMEM), ::testing::ExitedWithCode(1),
                "^Not enough memory to run zip\n: Cannot allocate memory\n$");
    EXPECT_EXIT(fardel::cannotstart("zip", fardel::ERR_OTHER), ::testing::ExitedWithCode(1),
                "^Could not run zip\n: ");
    EXPECT_EXIT(fardel::zubfailed(arcrun::nostart, fardel::ERR_NOTFOUND), ::testing::ExitedWithCode(1),
                "^Could not find ZUB.EXE\n: No such file or directory\n$");
    EXPECT_EXIT(fardel::zubfailed(arcrun::nostart, fardel::ERR_NOMEM), ::testing::ExitedWithCode(1),
                "^Insufficient memory to run ZUB\n: Cannot allocate memory\n$");
    // One that ran and failed names no cause of the system's, whatever
    // failed before it.
    EXPECT_EXIT(fardel::zubfailed(arcrun::failed, fardel::ERR_NOTFOUND), ::testing::ExitedWithCode(1),
                "^Could not run ZUB\n: Invalid argument\n$");
    EXPECT_EXIT(fardel::nocommand("unarchiver", 100, 7), ::testing::ExitedWithCode(1),
                "^No unarchiver command for node 100/7\n: No such file or directory\n$");
}

}  // namespace

// DOS text streams.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform_testutil.h"

using namespace fardel;
using namespace fardeltest;
using namespace platformtest;

TEST(PlatformText, DosTextStreams) {
    TempDir t;
    struct Case {
        std::string bytes, lines;
    } cases[] = {
        {"a\r\nb\r\n", "[a\n][b\n]"},
        {"a\nb", "[a\n][b]"},
        {"a\rb\n", "[a\rb\n]"},         // a CR on its own stays
        {"x\r", "[x\r]"},
        {"\r\r\n", "[\r\n]"},
        {"a\r\n\x1a" "b\r\n", "[a\n]"},  // Ctrl-Z ends the file
        {"\x1a", ""},
        {"a\r\x1a\n", "[a\r]"},
        {"", ""},
        {std::string("a\0b\n", 4), std::string("[a\0b\n]", 6)},
    };
    for (const Case& c : cases) {
        writefile(t / "file.cfg", c.bytes);
        EXPECT_EQ(readtext(t.path + "\\FILE.CFG"), c.lines) << "bytes: " << c.bytes;
    }

    // Lines come in pieces as fgets gives them.
    writefile(t / "long.txt", "abcdef\r\ngh");
    textfile tf;
    ASSERT_TRUE(topen(t.path + "/LONG.TXT", tf));
    std::string line;
    std::vector<std::string> got;
    while (tgets(tf, line, 4)) {
        got.push_back(line);
        if (got.size() == 3) {
            EXPECT_FALSE(teof(tf));
        }
    }
    EXPECT_EQ(got, (std::vector<std::string>{"abc", "def", "\n", "gh"}));
    EXPECT_TRUE(teof(tf));
    EXPECT_EQ(line, "");
    EXPECT_FALSE(tgets(tf, line, 4));

    EXPECT_FALSE(topen(t.path + "/NONE.CFG", tf));
    EXPECT_EQ(lasterr(), ERR_NOTFOUND);
    EXPECT_FALSE(topen(t.path, tf));
    EXPECT_EQ(lasterr(), ERR_OTHER);
    // A FIFO under a configuration file's name is refused at once: opened
    // as a file, it would wait for a writer for ever.
    ASSERT_EQ(runsh("mkfifo " + shquote(t.path + "/FIFO.CFG")).status, 0);
    EXPECT_FALSE(topen(t.path + "/FIFO.CFG", tf));
    EXPECT_EQ(lasterr(), ERR_OTHER);
    // Through a link, a regular file reads as itself.
    std::filesystem::create_symlink("long.txt", t.path + "/LINK.TXT");
    EXPECT_TRUE(topen(t.path + "/LINK.TXT", tf));
}

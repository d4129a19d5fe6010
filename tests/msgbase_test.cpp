// The stored message header and the three operations on message files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include "base/record.h"
#include "msgbase/msgbase.h"
#include "tests/testutil.h"

using namespace fardeltest;
using fardel::msghdr;

namespace {

// Returns the whole packed buffer, NULs included, so two headers can be compared by their stored
// form instead of field by field.
std::string bytesof(const msghdr& h) {
    uint8_t buf[fardel::MSGHDR_SIZE];
    fardel::packmsghdr(h, buf);
    return std::string(reinterpret_cast<const char*>(buf), sizeof buf);
}

// No length is handed to unpackmsghdr, so the caller must pass at least MSGHDR_SIZE bytes; a
// shorter string would be read past its end.
msghdr hdrof(const std::string& bytes) {
    msghdr h{};
    fardel::unpackmsghdr(reinterpret_cast<const uint8_t*>(bytes.data()), h);
    return h;
}

// Every word a different value, so that a field at the wrong offset or with
// its bytes swapped shows.
std::string fixture() {
    std::string s = std::string(36, 'F');  // fromname fills its whole width
    s += field("To Name", 36);
    s += field("Subject line", 72);
    s += field("05 Mar 92  14:07:33", 20);
    // Words are stored low byte first: 2C 01 is 0x012C, or 300, and FE FF read as signed is -2.
    // The four text fields take 164 bytes, so timesread starts at offset 164 and attr at 186. Each
    // literal is appended as a C string, which ends at its first NUL, so no value here may contain
    // a zero byte.
    s += "\x02\x01";          // timesread 0x0102
    s += "\x2C\x01";          // destnode 300
    s += "\xFE\xFF";          // orignode -2
    s += "\x06\x05";          // cost 0x0506
    s += "\x34\x12";          // orignet 0x1234
    s += "\xFF\xFF";          // destnet -1
    s += "\x01\x02\x03\x04\x05\x06\x07\x08";  // fill
    s += "\x0C\x0B";          // replyto 0x0B0C
    s += "\x90\x01";          // attr 0x0190
    s += "\xFF\x7F";          // nextreply 32767
    return s;
}

}  // namespace

TEST(MsgHdr, UnpacksAndPacksHandWrittenBytes) {
    std::string bytes = fixture();
    ASSERT_EQ(bytes.size(), fardel::MSGHDR_SIZE);
    msghdr h = hdrof(bytes);
    EXPECT_EQ(fardel::fieldtext(h.fromname, sizeof h.fromname), std::string(36, 'F'));
    EXPECT_EQ(fardel::fieldtext(h.toname, sizeof h.toname), "To Name");
    EXPECT_EQ(fardel::fieldtext(h.subject, sizeof h.subject), "Subject line");
    EXPECT_EQ(fardel::fieldtext(h.datetime, sizeof h.datetime), "05 Mar 92  14:07:33");
    EXPECT_EQ(h.timesread, 0x0102);
    EXPECT_EQ(h.destnode, 300);
    EXPECT_EQ(h.orignode, -2);
    EXPECT_EQ(h.cost, 0x0506);
    EXPECT_EQ(h.orignet, 0x1234);
    EXPECT_EQ(h.destnet, -1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.fill[i], i + 1) << "fill byte " << i;
    EXPECT_EQ(h.replyto, 0x0B0C);
    EXPECT_EQ(h.attr, 0x0190);
    EXPECT_EQ(h.nextreply, 32767);
    EXPECT_EQ(bytesof(h), bytes);
}

TEST(MsgHdr, FieldsWithoutNulKeepEveryByte) {
    // 36 + 36 + 72 + 20 text bytes and 26 bytes of numbers make 190. With no NUL anywhere, a
    // reader that relied on a terminator would run from one field into the next.
    std::string bytes = std::string(36, 'a') + std::string(36, 'b') + std::string(72, 'c') +
                        std::string(20, 'd') + std::string(26, '\x7F');
    msghdr h = hdrof(bytes);
    EXPECT_EQ(fardel::fieldtext(h.fromname, sizeof h.fromname), std::string(36, 'a'));
    EXPECT_EQ(fardel::fieldtext(h.toname, sizeof h.toname), std::string(36, 'b'));
    EXPECT_EQ(fardel::fieldtext(h.subject, sizeof h.subject), std::string(72, 'c'));
    EXPECT_EQ(fardel::fieldtext(h.datetime, sizeof h.datetime), std::string(20, 'd'));
    EXPECT_EQ(bytesof(h), bytes);
}

// Shows the rule for a field of width 6: putfield copies up to the first NUL but at most 5
// characters, and fills the rest with zeros. So "abcdefgh" is cut to "abcde" and a NUL, and
// "ab\0cd" leaves only "ab".
TEST(Record, PutfieldAndFieldtext) {
    struct Case {
        std::string text;
        std::string field;  // the 6 bytes left in the field
    } cases[] = {
        {"", std::string(6, '\0')},
        {"abc", std::string("abc\0\0\0", 6)},
        {"abcde", std::string("abcde\0", 6)},
        {"abcdefgh", std::string("abcde\0", 6)},
        {std::string("ab\0cd", 5), std::string("ab\0\0\0\0", 6)},
    };
    for (const Case& c : cases) {
        char buf[8];
        // The X filler makes two errors visible: padding that was not zeroed, and a write into the
        // two bytes beyond the field.
        std::fill(buf, buf + 8, 'X');
        fardel::putfield(buf, 6, c.text);
        EXPECT_EQ(std::string(buf, 6), c.field) << "text \"" << c.text << "\"";
        EXPECT_EQ(std::string(buf + 6, 2), "XX") << "text \"" << c.text << "\" wrote past its field";
    }
    // A field with no NUL ends at its width, not at the next byte.
    char full[8] = {'1', '2', '3', '4', '5', '6', 'X', 'X'};
    EXPECT_EQ(fardel::fieldtext(full, 6), "123456");
    EXPECT_EQ(fardel::fieldtext(full, 0), "");
}

TEST(MsgFile, Path) {
    EXPECT_EQ(fardel::msgpath("NETMAIL", 12), "NETMAIL\\12.MSG");
    EXPECT_EQ(fardel::msgpath("C:\\MAIL", 1), "C:\\MAIL\\1.MSG");
}

// gtest builds a new fixture object for each test, so every test has its own directory and may
// reuse the same message numbers.
class MsgFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string d() const { return dir.path; }
};

TEST_F(MsgFileTest, WholeHeaderReadsAndStreamStartsAtText) {
    Msg m;
    m.destnet = 300;
    m.destnode = -1;
    m.attr = 0x0190;
    m.text = "Line one\r";
    writefile(dir / "1.MSG", msgfile(m));
    writefile(dir / "2.MSG", fixture());  // exactly 190 bytes

    msghdr h{};
    EXPECT_TRUE(fardel::readhdr(d(), 1, &h));
    EXPECT_EQ(h.destnet, 300);
    EXPECT_EQ(h.destnode, -1);
    EXPECT_EQ(h.attr, 0x0190);
    EXPECT_EQ(fardel::fieldtext(h.toname, sizeof h.toname), "Sysop");

    msghdr r{};
    // msgrraw fills the header and leaves the stream just behind it; the caller owns the stream
    // and must close it.
    FILE* f = fardel::msgrraw(d(), 1, r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bytesof(r), bytesof(h));
    std::string text;
    for (int c; (c = std::getc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    // Nine characters and the NUL that msgfile adds: the stream runs on to the end of the file and
    // does not stop at the terminator.
    EXPECT_EQ(text, std::string("Line one\r\0", 10));

    EXPECT_TRUE(fardel::readhdr(d(), 2, &h));
    f = fardel::msgrraw(d(), 2, r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
    EXPECT_EQ(bytesof(r), fixture());
}

TEST_F(MsgFileTest, TextWithoutNulRunsToEndOfFile) {
    Msg m;
    m.text = "no terminator";
    m.nonul = true;
    writefile(dir / "3.MSG", msgfile(m));
    msghdr h{};
    FILE* f = fardel::msgrraw(d(), 3, h);
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int c; (c = std::getc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(text, "no terminator");
}

TEST_F(MsgFileTest, ShortFileFailsReadhdrButOpensWithMsgrraw) {
    std::string full = fixture();
    writefile(dir / "4.MSG", full.substr(0, 100));

    // The bytes read land in the header; the rest keep what was there.
    msghdr h{};
    // Marks bytes beyond the cut with values other than zero. The 100 bytes cover both names (72)
    // and the first 28 of the subject, so datetime and attr must come through unchanged.
    std::fill(h.datetime, h.datetime + sizeof h.datetime, 'Z');
    h.attr = 0x1234;
    EXPECT_FALSE(fardel::readhdr(d(), 4, &h));
    EXPECT_EQ(std::string(h.fromname, 36), full.substr(0, 36));
    EXPECT_EQ(std::string(h.toname, 36), full.substr(36, 36));
    EXPECT_EQ(std::string(h.subject, 28), full.substr(72, 28));
    EXPECT_EQ(std::string(h.datetime, 20), std::string(20, 'Z'));
    EXPECT_EQ(h.attr, 0x1234);

    msghdr r{};
    r.destnet = 77;
    // Unlike readhdr, msgrraw does not report the shortage: it returns a stream already at its
    // end, so a non-null result is no proof of a complete header.
    FILE* f = fardel::msgrraw(d(), 4, r);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::getc(f), EOF);
    std::fclose(f);
    EXPECT_EQ(std::string(r.fromname, 36), full.substr(0, 36));
    EXPECT_EQ(r.destnet, 77);
}

TEST_F(MsgFileTest, MissingFile) {
    msghdr h{};
    EXPECT_FALSE(fardel::readhdr(d(), 9, &h));
    EXPECT_EQ(fardel::msgrraw(d(), 9, h), nullptr);
    EXPECT_FALSE(fardel::writehdr(d(), 9, h));
    EXPECT_TRUE(listdir(dir.path).empty());
}

TEST_F(MsgFileTest, NullBufferGivesTheSameAnswer) {
    writefile(dir / "1.MSG", fixture());
    writefile(dir / "2.MSG", fixture().substr(0, 189));
    EXPECT_TRUE(fardel::readhdr(d(), 1, nullptr));
    EXPECT_FALSE(fardel::readhdr(d(), 2, nullptr));
    EXPECT_FALSE(fardel::readhdr(d(), 3, nullptr));
}

TEST_F(MsgFileTest, WritehdrRewritesOnlyTheHeader) {
    Msg m;
    m.attr = 0x0001;
    m.text = "Body text\r";
    std::string before = msgfile(m);
    writefile(dir / "5.msg", before);  // lower case on disk

    msghdr h{};
    ASSERT_TRUE(fardel::readhdr(d(), 5, &h));
    h.attr |= fardel::MSGSENT;
    EXPECT_TRUE(fardel::writehdr(d(), 5, h));

    std::string after = readfile(dir / "5.msg");
    std::string want = before;
    // attr is the word at offset 186, low byte first: 0x0001 with the Sent bit 0x08 added makes
    // 0x09 here, and the byte at 187 stays 0.
    want[186] = '\x09';
    EXPECT_EQ(after, want);
    // The message path asks for 5.MSG; a single entry shows that the lower-case file was found and
    // rewritten, not joined by a second one.
    EXPECT_EQ(listdir(dir.path), std::vector<std::string>{"5.msg"});
}

// scan reads every header of an area of thousands of messages: a handle
// left open on any path would run the program out of them.
TEST_F(MsgFileTest, ReadhdrAndWritehdrCloseOnEveryPath) {
    // Each entry of /proc/self/fd is an open descriptor. The iterator's own is counted too, but in
    // each call alike, so it cancels out in the comparison.
    auto openfiles = [] {
        std::filesystem::directory_iterator fds("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    writefile(dir / "1.MSG", fixture());
    writefile(dir / "2.MSG", fixture().substr(0, 100));
    if (std::filesystem::exists("/dev/full")) std::filesystem::create_symlink("/dev/full", dir / "3.MSG");
    msghdr h{};
    // The platform keeps one handle for watching directories, opened at the
    // first lookup that misses; it is no leak.
    fardel::readhdr(d(), 9, &h);
    auto before = openfiles();
    // Message 1 is whole, 2 is cut short, 3 is a link where /dev/full exists, and 4 is missing, so
    // successful and failing calls are both counted.
    for (int16_t n = 1; n <= 4; ++n) {
        fardel::readhdr(d(), n, &h);
        fardel::readhdr(d(), n, nullptr);
        fardel::writehdr(d(), n, h);
        EXPECT_EQ(openfiles(), before) << "message " << n;
    }
}

TEST_F(MsgFileTest, WritehdrReportsAFailedWrite) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    std::filesystem::create_symlink("/dev/full", dir / "6.MSG");
    msghdr h{};
    EXPECT_FALSE(fardel::writehdr(d(), 6, h));
}

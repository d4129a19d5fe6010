// The packet records and the string fields of a packed message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "outbound/packet.h"

using fardel::pkthdr;
using fardel::pmsghdr;

namespace {

struct MemFile {
    FILE* f = std::tmpfile();
    ~MemFile() {
        if (f) std::fclose(f);
    }
    MemFile() = default;
    explicit MemFile(const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    std::string all() {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::getc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    std::string rest() {
        std::string s;
        for (int c; (c = std::getc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
};

}  // namespace

TEST(PktHdr, UnpacksAndPacksHandWrittenBytes) {
    std::string bytes(
        "\x07\x00"   // orignode 7
        "\x2C\x01"   // destnode 300
        "\xC8\x07"   // year 1992
        "\x02\x00"   // month 2 (March)
        "\x05\x00"   // day 5
        "\x0E\x00"   // hour 14
        "\x07\x00"   // minute 7
        "\x21\x00"   // second 33
        "\x00\x00"   // baud
        "\x02\x00"   // type 2
        "\xFF\xFF"   // orignet -1
        "\x34\x12",  // destnet 0x1234
        24);
    for (int i = 0; i < 34; ++i) bytes += static_cast<char>(0x40 + i);
    ASSERT_EQ(bytes.size(), fardel::PKTHDR_SIZE);

    pkthdr h{};
    fardel::unpackpkthdr(reinterpret_cast<const uint8_t*>(bytes.data()), h);
    EXPECT_EQ(h.orignode, 7);
    EXPECT_EQ(h.destnode, 300);
    EXPECT_EQ(h.year, 1992);
    EXPECT_EQ(h.month, 2);
    EXPECT_EQ(h.day, 5);
    EXPECT_EQ(h.hour, 14);
    EXPECT_EQ(h.minute, 7);
    EXPECT_EQ(h.second, 33);
    EXPECT_EQ(h.baud, 0);
    EXPECT_EQ(h.pkttype, 2);
    EXPECT_EQ(h.orignet, -1);
    EXPECT_EQ(h.destnet, 0x1234);
    EXPECT_EQ(h.reserved[0], 0x40);
    EXPECT_EQ(h.reserved[33], 0x40 + 33);

    uint8_t out[fardel::PKTHDR_SIZE];
    fardel::packpkthdr(h, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), bytes);
}

TEST(PMsgHdr, UnpacksAndPacksHandWrittenBytes) {
    std::string bytes(
        "\x02\x00"   // type 2
        "\xFF\xFF"   // orignode -1
        "\x2C\x01"   // destnode 300
        "\x00\x80"   // orignet -32768
        "\xFF\x7F"   // destnet 32767
        "\x13\x74"   // attr 0x7413
        "\x0A\x00",  // cost 10
        14);
    pmsghdr h{};
    fardel::unpackpmsghdr(reinterpret_cast<const uint8_t*>(bytes.data()), h);
    EXPECT_EQ(h.msgtype, 2);
    EXPECT_EQ(h.orignode, -1);
    EXPECT_EQ(h.destnode, 300);
    EXPECT_EQ(h.orignet, -32768);
    EXPECT_EQ(h.destnet, 32767);
    EXPECT_EQ(h.attr, 0x7413);
    EXPECT_EQ(h.cost, 10);
    uint8_t out[fardel::PMSGHDR_SIZE];
    fardel::packpmsghdr(h, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), bytes);
}

TEST(PutStr, WritesUpToNulNeverPastTheField) {
    struct Case {
        std::string field;  // the field's bytes, its whole width
        std::string written;
    } cases[] = {
        {std::string("abc\0\0\0", 6), std::string("abc\0", 4)},
        {std::string("\0bcdef", 6), std::string("\0", 1)},
        {std::string("abcde\0", 6), std::string("abcde\0", 6)},
        {"abcdef", std::string("abcde\0", 6)},  // no NUL within the width
    };
    for (const Case& c : cases) {
        MemFile m;
        std::string guarded = c.field + "GUARD";
        EXPECT_EQ(fardel::putstr(m.f, guarded.data(), c.field.size()), 0);
        EXPECT_EQ(m.all(), c.written) << "field \"" << c.field << "\"";
    }
}

TEST(PutStr, FailedWriteGivesEof) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(fardel::putstr(f, "abc", 4), EOF);
    std::fclose(f);
}

TEST(GetStr, KeepsWithinSizeAndStopsBehindTheNul) {
    struct Case {
        std::string input;
        int size;
        std::string stored;
        std::string rest;  // what the stream holds after getstr
    } cases[] = {
        {std::string("abc\0next", 8), 36, "abc", "next"},
        {std::string("\0next", 5), 36, "", "next"},
        {std::string("abcd\0next", 9), 5, "abcd", "next"},  // exactly size - 1
        {std::string("abcde\0next", 10), 5, "abcd", "next"},
        {std::string(40, 'T') + std::string("\0From\0", 6), 36, std::string(35, 'T'), std::string("From\0", 5)},
        {std::string("ab\0x", 4), 2, "a", "x"},
        {"no end", 36, "no end", ""},
        {"too long and no end", 4, "too", ""},
        {"", 36, "", ""},
    };
    for (const Case& c : cases) {
        MemFile m(c.input);
        char buf[64];
        std::fill(buf, buf + sizeof buf, 'X');
        fardel::getstr(m.f, buf, static_cast<int16_t>(c.size));
        EXPECT_EQ(std::string(buf), c.stored) << "input \"" << c.input << "\" size " << c.size;
        EXPECT_EQ(buf[c.size], 'X') << "input \"" << c.input << "\" size " << c.size << " wrote past buf";
        EXPECT_EQ(m.rest(), c.rest) << "input \"" << c.input << "\" size " << c.size;
    }
}

TEST(GetStr, ReadsBackWhatPutstrWrote) {
    const char field[20] = {'0', '5', ' ', 'M', 'a', 'r', ' ', '9', '2', ' ', ' ',
                            '1', '4', ':', '0', '7', ':', '3', '3', '!'};  // no NUL
    MemFile m;
    ASSERT_EQ(fardel::putstr(m.f, field, sizeof field), 0);
    ASSERT_EQ(fardel::putstr(m.f, "Sysop", 36), 0);
    std::rewind(m.f);
    char date[20], to[36];
    fardel::getstr(m.f, date, sizeof date);
    fardel::getstr(m.f, to, sizeof to);
    EXPECT_STREQ(date, "05 Mar 92  14:07:33");
    EXPECT_STREQ(to, "Sysop");
    EXPECT_EQ(std::getc(m.f), EOF);
}

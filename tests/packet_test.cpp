// The packet layout, its writer and its reader: records against
// hand-written bytes, fields written and read back, and packets cut short or
// failing at every point read a block at a time as the plain stream reads
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "packet/packet.h"
#include "packet/reader.h"
#include "packet/writer.h"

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

// The reading of a string field one stream call per byte that the block
// reader replaced, kept as its oracle: one NUL-terminated string into buf,
// at most size - 1 bytes kept and the rest skipped up to and including its
// NUL (or the end of the file); buf always ends with a NUL. size is at least
// 2 (1 stores only the NUL; 0 or less stores nothing and only skips).
void bytegetstr(FILE* f, char* buf, int16_t size) {
    int keep = size - 1;
    int n = 0;
    for (;;) {
        if (n >= keep) {
            int c;
            do c = std::getc(f);
            while (c != EOF && c != '\0');
            break;
        }
        int c = std::getc(f);
        if (c == EOF || c == '\0') break;
        buf[n++] = static_cast<char>(c);
    }
    if (size > 0) buf[n] = '\0';
}

// A stream over `bytes` that fails (as a read error) once `failat` bytes
// have been read, or never when it is negative.
struct Source {
    std::string bytes;
    long failat;
    size_t pos = 0;
};

ssize_t readsource(void* cookie, char* buf, size_t n) {
    Source* s = static_cast<Source*>(cookie);
    size_t limit = s->failat < 0 ? s->bytes.size() : std::min(s->bytes.size(), static_cast<size_t>(s->failat));
    if (s->pos >= limit) return s->failat >= 0 && s->pos >= static_cast<size_t>(s->failat) ? -1 : 0;
    size_t take = std::min(n, limit - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, take);
    s->pos += take;
    return static_cast<ssize_t>(take);
}

FILE* opensource(Source& s) {
    cookie_io_functions_t io{};
    io.read = readsource;
    return fopencookie(&s, "r", io);
}

// One read of the unpacker: a record of `width` bytes, a string field of a
// width, or a text.
struct Op {
    char kind;  // 'h' record, 's' string field, 't' text
    int width;
};

// What a read gave and the indications after it.
std::string outcome(const std::string& got, bool eof, bool err) {
    return "[" + got + "] eof " + std::to_string(eof) + " err " + std::to_string(err);
}

std::vector<std::string> bystream(const std::string& bytes, long failat, const std::vector<Op>& ops) {
    Source s{bytes, failat};
    FILE* f = opensource(s);
    std::vector<std::string> out;
    for (const Op& op : ops) {
        std::string got;
        if (op.kind == 'h') {
            std::vector<char> b(static_cast<size_t>(op.width));
            size_t n = std::fread(b.data(), 1, b.size(), f);
            got.assign(b.data(), n);
        } else if (op.kind == 's') {
            std::vector<char> b(static_cast<size_t>(op.width) + 1, 'X');
            bytegetstr(f, b.data(), static_cast<int16_t>(op.width));
            got = b.data();
        } else {
            int c;
            while ((c = std::getc(f)) != EOF && c != '\0') got += static_cast<char>(c);
        }
        out.push_back(outcome(got, std::feof(f) != 0, std::ferror(f) != 0));
    }
    std::fclose(f);
    return out;
}

// With `memory`, the bytes are read where they lie, without a stream (they
// cannot fail then).
std::vector<std::string> byblocks(const std::string& bytes, long failat, const std::vector<Op>& ops,
                                  size_t block, bool memory = false) {
    Source s{bytes, failat};
    FILE* f = opensource(s);
    fardel::pktin in;
    if (memory)
        fardel::pktstartbytes(in, bytes.data(), bytes.size(), block);
    else
        fardel::pktstart(in, f, block);
    std::vector<std::string> out;
    for (const Op& op : ops) {
        std::string got;
        if (op.kind == 'h') {
            std::vector<char> b(static_cast<size_t>(op.width));
            size_t n = fardel::pktread(in, b.data(), b.size());
            got.assign(b.data(), n);
        } else if (op.kind == 's') {
            std::vector<char> b(static_cast<size_t>(op.width) + 1, 'X');
            fardel::getstr(in, b.data(), static_cast<int16_t>(op.width));
            EXPECT_EQ(b[static_cast<size_t>(op.width)], 'X') << "wrote past the field";
            got = b.data();
        } else {
            fardel::pkttext(in, got);
        }
        out.push_back(outcome(got, in.eof, in.err));
    }
    std::fclose(f);
    return out;
}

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
        EXPECT_EQ(fardel::strbytes(guarded.data(), c.field.size()), c.written.size()) << "field \"" << c.field << "\"";
    }
}

// The date's field takes its whole width: the string up to its NUL, blanks
// behind it, and one NUL.
TEST(PutWhole, FillsTheWholeField) {
    struct Case {
        std::string field;  // the field's bytes, its whole width
        std::string written;
    } cases[] = {
        {std::string("abc\0xy", 6), std::string("abc  \0", 6)},
        {std::string("\0bcdef", 6), std::string("     \0", 6)},
        {std::string("abcde\0", 6), std::string("abcde\0", 6)},
        {"abcdef", std::string("abcde\0", 6)},  // no NUL within the width
    };
    for (const Case& c : cases) {
        MemFile m;
        std::string guarded = c.field + "GUARD";
        EXPECT_EQ(fardel::putwhole(m.f, guarded.data(), c.field.size()), 0);
        EXPECT_EQ(m.all(), c.written) << "field \"" << c.field << "\"";
    }
    if (!std::filesystem::exists("/dev/full")) return;
    FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(fardel::putwhole(f, "", 20), EOF);
    std::fclose(f);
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
        std::string rest;  // what the packet holds after getstr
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
        fardel::pktin in;
        fardel::pktstart(in, m.f);
        char buf[64];
        std::fill(buf, buf + sizeof buf, 'X');
        fardel::getstr(in, buf, static_cast<int16_t>(c.size));
        EXPECT_EQ(std::string(buf), c.stored) << "input \"" << c.input << "\" size " << c.size;
        EXPECT_EQ(buf[c.size], 'X') << "input \"" << c.input << "\" size " << c.size << " wrote past buf";
        std::string rest;
        for (char ch; fardel::pktread(in, &ch, 1) == 1;) rest += ch;
        EXPECT_EQ(rest, c.rest) << "input \"" << c.input << "\" size " << c.size;
    }
}

TEST(GetStr, ReadsBackWhatPutstrWrote) {
    const char field[20] = {'0', '5', ' ', 'M', 'a', 'r', ' ', '9', '2', ' ', ' ',
                            '1', '4', ':', '0', '7', ':', '3', '3', '!'};  // no NUL
    MemFile m;
    ASSERT_EQ(fardel::putstr(m.f, field, sizeof field), 0);
    ASSERT_EQ(fardel::putstr(m.f, "Sysop", 36), 0);
    std::rewind(m.f);
    fardel::pktin in;
    fardel::pktstart(in, m.f);
    char date[20], to[36], past;
    fardel::getstr(in, date, sizeof date);
    fardel::getstr(in, to, sizeof to);
    EXPECT_STREQ(date, "05 Mar 92  14:07:33");
    EXPECT_STREQ(to, "Sysop");
    EXPECT_EQ(fardel::pktread(in, &past, 1), 0u);
}

TEST(PktIn, SameAsTheStreamForEveryBlockSize) {
    const std::vector<Op> message = {{'h', 14}, {'s', 20}, {'s', 36}, {'s', 36}, {'s', 72}, {'t', 0}};
    std::vector<Op> two = message;
    two.insert(two.end(), message.begin(), message.end());
    two.push_back({'h', 14});
    two.push_back({'h', 14});
    std::string head = std::string("\2\0\5\0\7\0\372\0\372\0\0\0\0\0", 14);
    std::string fields = std::string("05 Mar 92  14:07:33\0Sysop\0Sender\0Hello\0", 40);
    struct Case {
        const char* what;
        std::string bytes;
        long failat;
    } cases[] = {
        {"two messages and the end mark", head + fields + "Text\r" + '\0' + head + fields + "More\r" + '\0' +
                                              std::string(2, '\0'), -1},
        {"fields too long for their widths",
         head + std::string(30, 'd') + '\0' + std::string(50, 't') + '\0' + "f" + '\0' + std::string(90, 's') +
             '\0' + std::string(5000, 'x') + '\0' + std::string(2, '\0'), -1},
        {"a text that runs to the end", head + fields + std::string(300, 'x'), -1},
        {"cut inside a field", head + "05 Mar", -1},
        {"cut inside the second header", head + fields + "T" + '\0' + head.substr(0, 5), -1},
        {"ends behind a text's NUL", head + fields + "T" + '\0', -1},
        {"empty", "", -1},
        {"fails inside the text", head + fields + std::string(200, 'x') + '\0' + head + fields, 100},
        {"fails at the first byte", head + fields, 0},
        {"fails inside a header", head + fields + "T" + '\0' + head, 60},
    };
    for (const Case& c : cases) {
        std::vector<std::string> want = bystream(c.bytes, c.failat, two);
        for (size_t block : {1, 2, 3, 13, 14, 64, 4096, 65536}) {
            EXPECT_EQ(byblocks(c.bytes, c.failat, two, block), want) << c.what << ", blocks of " << block;
            if (c.failat < 0) {
                EXPECT_EQ(byblocks(c.bytes, -1, two, block, true), want) << c.what << ", from memory in " << block;
            }
        }
    }
}

// The date's field read whole when NULs pad it to its width, and as a
// string alone when the next field follows it at once; the rest is read
// from where it leaves the packet, in blocks of every size, from a stream
// (which may fail) or from memory.
TEST(PktIn, PaddedFieldTakesItsPadding) {
    const std::string pad15(15, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        long failat;
        std::string date, rest;
        bool eof, err;  // after the rest is read
    } cases[] = {
        {"a short date padded", "date" + std::string(16, '\0') + "next", -1, "date", "next", true, false},
        {"an empty date padded", std::string(20, '\0') + "next", -1, "", "next", true, false},
        {"a whole date", std::string(19, 'd') + '\0' + "next", -1, std::string(19, 'd'), "next", true, false},
        {"an over-long date", std::string(25, 'd') + '\0' + "next", -1, std::string(19, 'd'), "next", true, false},
        {"the next field at once", std::string("date\0to\0", 8), -1, "date", std::string("to\0", 3), true,
         false},
        {"one NUL short of the width", "date" + pad15 + "x", -1, "date", pad15.substr(1) + "x", true, false},
        {"padding cut by the end", "date" + std::string(10, '\0'), -1, "date", std::string(9, '\0'), true, false},
        {"padded to the end", "date" + std::string(16, '\0'), -1, "date", "", true, false},
        {"no NUL", "date", -1, "date", "", true, false},
        {"a failure inside the padding", "date" + std::string(16, '\0') + "next", 10, "date",
         std::string(5, '\0'), false, true},
        {"a failure behind the padding", "date" + std::string(16, '\0') + "next", 22, "date", "ne", false, true},
    };
    for (const Case& c : cases) {
        for (size_t block : {1, 3, 14, 19, 20, 64, 65536}) {
            for (bool memory : {false, true}) {
                if (memory && c.failat >= 0) continue;
                SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(block) + (memory ? ", memory" : ""));
                Source s{c.bytes, c.failat};
                FILE* f = opensource(s);
                fardel::pktin in;
                if (memory)
                    fardel::pktstartbytes(in, c.bytes.data(), c.bytes.size(), block);
                else
                    fardel::pktstart(in, f, block);
                char date[21];
                std::fill(date, date + sizeof date, 'X');
                fardel::pktpadded(in, date, 20);
                EXPECT_EQ(date[20], 'X') << "wrote past the field";
                EXPECT_EQ(std::string(date), c.date);
                char rest[100];
                size_t n = fardel::pktread(in, rest, sizeof rest);
                EXPECT_EQ(std::string(rest, n), c.rest);
                EXPECT_EQ(in.eof, c.eof);
                EXPECT_EQ(in.err, c.err);
                std::fclose(f);
            }
        }
    }
}

// What lies behind the end mark: padding, or something else, before which
// the reading stops.
TEST(PktIn, RestIsPaddingOrNot) {
    struct Case {
        std::string bytes;
        long failat;
        bool padding;
        std::string after;  // what is left to read from where it stopped
        bool err;
    } cases[] = {
        {"", -1, true, "", false},
        {std::string(70, '\0') + std::string(60, '\x1a'), -1, true, "", false},
        {std::string(70, '\0') + "x" + std::string(5, '\0'), -1, false, "x" + std::string(5, '\0'), false},
        {"\x02", -1, false, "\x02", false},
        {std::string(70, '\0'), 30, true, "", true},
    };
    for (const Case& c : cases) {
        for (size_t block : {1, 3, 64, 65536}) {
            SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes, blocks of " + std::to_string(block));
            Source s{c.bytes, c.failat};
            FILE* f = opensource(s);
            fardel::pktin in;
            fardel::pktstart(in, f, block);
            EXPECT_EQ(fardel::pktrestpadding(in), c.padding);
            char rest[100];
            size_t n = fardel::pktread(in, rest, sizeof rest);
            EXPECT_EQ(std::string(rest, n), c.after);
            EXPECT_EQ(in.err, c.err);
            std::fclose(f);
        }
    }
}

TEST(PktIn, OneBufferServesPacketAfterPacket) {
    Source a{std::string("first\0", 6), -1}, b{std::string("second", 6), -1};
    FILE* fa = opensource(a);
    FILE* fb = opensource(b);
    fardel::pktin in;
    fardel::pktstart(in, fa, 4);
    std::string got;
    fardel::pkttext(in, got);
    EXPECT_EQ(got, "first");
    EXPECT_FALSE(in.eof);
    fardel::pktstart(in, fb, 4);
    got.clear();
    fardel::pkttext(in, got);
    EXPECT_EQ(got, "second");
    EXPECT_TRUE(in.eof);
    EXPECT_FALSE(in.err);
    std::fclose(fa);
    std::fclose(fb);
}

namespace {

// A packed message as it is given to the writer: the string fields in
// their stored widths (20, 36, 36, 72), then the text.
struct Written {
    pmsghdr pm;
    std::string date, to, from, subject, text;
};

const Written twomessages[] = {
    {{2, 7, 300, 250, -1, 0x0101, 10}, "05 Mar 92  14:07:33!", "Sysop", "Sender", "Hello", "Text\r\x01Via 1/7\r"},
    {{2, -1, 0, -32768, 32767, 0x7413, 0}, "", std::string(36, 't'), "f", std::string(90, 's'),
     std::string(200, 'x')},
};

pkthdr writtenhdr() {
    pkthdr h{};
    h.orignode = 7;
    h.destnode = 300;
    h.year = 1992;
    h.month = 2;
    h.day = 5;
    h.hour = 14;
    h.minute = 7;
    h.second = 33;
    h.pkttype = 2;
    h.orignet = 250;
    h.destnet = -1;
    return h;
}

// A field of a stored header: the string and NULs behind it, or only its
// first `width` bytes.
std::vector<char> field(const std::string& s, size_t width) {
    std::vector<char> f(width, '\0');
    std::copy_n(s.begin(), std::min(s.size(), width), f.begin());
    return f;
}

// The packet as the builder writes it: the records by their codec, the
// date by putwhole (by putstr, as an earlier version wrote it, without
// `whole`), the other fields by putstr, each text ended by its NUL, then
// the end mark.
std::string writtenpacket(bool whole = false) {
    MemFile m;
    uint8_t raw[fardel::PKTHDR_SIZE];
    fardel::packpkthdr(writtenhdr(), raw);
    std::fwrite(raw, 1, sizeof raw, m.f);
    for (const Written& w : twomessages) {
        uint8_t mraw[fardel::PMSGHDR_SIZE];
        fardel::packpmsghdr(w.pm, mraw);
        std::fwrite(mraw, 1, sizeof mraw, m.f);
        if (whole)
            EXPECT_EQ(fardel::putwhole(m.f, field(w.date, 20).data(), 20), 0);
        else
            EXPECT_EQ(fardel::putstr(m.f, field(w.date, 20).data(), 20), 0);
        EXPECT_EQ(fardel::putstr(m.f, field(w.to, 36).data(), 36), 0);
        EXPECT_EQ(fardel::putstr(m.f, field(w.from, 36).data(), 36), 0);
        EXPECT_EQ(fardel::putstr(m.f, field(w.subject, 72).data(), 72), 0);
        std::fwrite(w.text.data(), 1, w.text.size(), m.f);
        std::putc('\0', m.f);
    }
    std::fwrite("\0\0", 1, 2, m.f);
    return m.all();
}

// The unpacker's reads of that packet: its header, each message, the end
// mark, and a read behind it.
std::vector<Op> packetreads() {
    std::vector<Op> ops = {{'h', static_cast<int>(fardel::PKTHDR_SIZE)}};
    for (size_t i = 0; i < 2; ++i)
        ops.insert(ops.end(), {{'h', 14}, {'s', 20}, {'s', 36}, {'s', 36}, {'s', 72}, {'t', 0}});
    ops.push_back({'h', 14});
    ops.push_back({'h', 14});
    return ops;
}

}  // namespace

TEST(Packet, ReadsBackWhatTheWriterWrote) {
    std::string bytes = writtenpacket(true);
    Source s{bytes, -1};
    FILE* f = opensource(s);
    fardel::pktin in;
    fardel::pktstart(in, f, 64);
    uint8_t raw[fardel::PKTHDR_SIZE];
    ASSERT_EQ(fardel::pktread(in, raw, sizeof raw), sizeof raw);
    pkthdr ph{};
    fardel::unpackpkthdr(raw, ph);
    EXPECT_EQ(ph.destnode, 300);
    EXPECT_EQ(ph.destnet, -1);
    EXPECT_EQ(ph.year, 1992);
    EXPECT_EQ(ph.second, 33);
    EXPECT_EQ(ph.pkttype, 2);
    for (const Written& w : twomessages) {
        uint8_t mraw[fardel::PMSGHDR_SIZE];
        ASSERT_EQ(fardel::pktread(in, mraw, sizeof mraw), sizeof mraw);
        pmsghdr pm{};
        fardel::unpackpmsghdr(mraw, pm);
        auto fields = [](const pmsghdr& h) {
            return std::vector<int>{h.msgtype, h.orignode, h.destnode, h.orignet, h.destnet, h.attr, h.cost};
        };
        EXPECT_EQ(fields(pm), fields(w.pm));
        char date[20], to[36], from[36], subject[72];
        fardel::pktpadded(in, date, sizeof date);
        fardel::getstr(in, to, sizeof to);
        fardel::getstr(in, from, sizeof from);
        fardel::getstr(in, subject, sizeof subject);
        // A field that fills its width loses its last byte to the NUL; a
        // shorter date is filled out with blanks.
        std::string wantdate = w.date.substr(0, 19);
        wantdate.resize(19, ' ');
        EXPECT_EQ(date, wantdate);
        EXPECT_EQ(to, w.to.substr(0, 35));
        EXPECT_EQ(from, w.from.substr(0, 35));
        EXPECT_EQ(subject, w.subject.substr(0, 71));
        std::string text;
        fardel::pkttext(in, text);
        EXPECT_EQ(text, w.text);
    }
    uint8_t end[fardel::PMSGHDR_SIZE];
    EXPECT_EQ(fardel::pktread(in, end, sizeof end), 2u);
    EXPECT_EQ(end[0] | end[1], 0);
    EXPECT_TRUE(in.eof);
    EXPECT_FALSE(in.err);
    std::fclose(f);
}

// Every damage the unpacker meets, at every place of a written packet: cut
// short, failing to be read, or a field's NUL lost so that it runs into the
// next. The block reader reads each as the plain stream does.
TEST(Packet, DamagedAnywhereReadsAsTheStreamReadsIt) {
    const std::string bytes = writtenpacket();
    const std::vector<Op> ops = packetreads();
    struct Damage {
        std::string what, bytes;
        long failat;
    };
    std::vector<Damage> damages;
    for (size_t at = 0; at <= bytes.size(); ++at) {
        damages.push_back({"cut at " + std::to_string(at), bytes.substr(0, at), -1});
        damages.push_back({"failing at " + std::to_string(at), bytes, static_cast<long>(at)});
        if (at < bytes.size() && bytes[at] == '\0') {
            std::string lost = bytes;
            lost[at] = 'N';
            damages.push_back({"NUL lost at " + std::to_string(at), lost, -1});
        }
    }
    for (const Damage& d : damages) {
        std::vector<std::string> want = bystream(d.bytes, d.failat, ops);
        for (size_t block : {1, 3, 14, 64, 65536}) {
            EXPECT_EQ(byblocks(d.bytes, d.failat, ops, block), want) << d.what << ", blocks of " << block;
            if (d.failat < 0) {
                EXPECT_EQ(byblocks(d.bytes, -1, ops, block, true), want) << d.what << ", from memory in " << block;
            }
        }
    }
}

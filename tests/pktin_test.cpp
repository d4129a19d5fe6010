// The unpacker's block reader against the stream calls it replaces: for
// every way of cutting the packet into blocks, each read gives the same
// bytes and the same end-of-file and error indications as fread, getstr and
// a getc loop over the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "inbound/pktin.h"
#include "outbound/packet.h"

namespace {

// A stream over `bytes` that fails (as a read error) once `failat` bytes
// have been read, or never when it is negative.
struct Source {
    std::string bytes;
    long failat;
    // Only readsource moves this on and nothing rewinds it, so each run over the same bytes builds
    // a Source of its own.
    size_t pos = 0;
};

// Bytes before the failure point are handed over first and the error comes only with the next
// call: with failat 100 and room for 4096 bytes, one call gives 100 and the following one -1. A
// failat beyond the end of the bytes is never reached, so such a source ends with 0, a plain end
// of file.
ssize_t readsource(void* cookie, char* buf, size_t n) {
    Source* s = static_cast<Source*>(cookie);
    size_t limit = s->failat < 0 ? s->bytes.size() : std::min(s->bytes.size(), static_cast<size_t>(s->failat));
    if (s->pos >= limit) return s->failat >= 0 && s->pos >= static_cast<size_t>(s->failat) ? -1 : 0;
    size_t take = std::min(n, limit - s->pos);
    std::memcpy(buf, s->bytes.data() + s->pos, take);
    s->pos += take;
    return static_cast<ssize_t>(take);
}

// The stream keeps a pointer to s, so s must outlive it. Only reading is provided.
FILE* opensource(Source& s) {
    cookie_io_functions_t io{};
    io.read = readsource;
    return fopencookie(&s, "r", io);
}

// One read of the unpacker: a packed-message header, a string field of a
// width, or a text.
struct Op {
    char kind;  // 'h' header (14 bytes), 's' string field, 't' text
    int width;
};

// What a read gave and the indications after it.
std::string outcome(const std::string& got, bool eof, bool err) {
    return "[" + got + "] eof " + std::to_string(eof) + " err " + std::to_string(err);
}

// The reference side: runs the ops through plain stdio calls and notes the indications after each
// one, so a flag raised one read too early or too late shows up as a difference.
std::vector<std::string> bystream(const std::string& bytes, long failat, const std::vector<Op>& ops) {
    Source s{bytes, failat};
    FILE* f = opensource(s);
    std::vector<std::string> out;
    for (const Op& op : ops) {
        std::string got;
        if (op.kind == 'h') {
            char b[14];
            size_t n = std::fread(b, 1, sizeof b, f);
            got.assign(b, n);
        } else if (op.kind == 's') {
            std::vector<char> b(static_cast<size_t>(op.width) + 1, 'X');
            fardel::getstr(f, b.data(), static_cast<int16_t>(op.width));
            // Takes the bytes up to the first NUL; whatever lies behind it in the field is not
            // compared.
            got = b.data();
        } else {
            // An int, so that a byte of 0xFF stays distinct from EOF.
            int c;
            while ((c = std::getc(f)) != EOF && c != '\0') got += static_cast<char>(c);
        }
        out.push_back(outcome(got, std::feof(f) != 0, std::ferror(f) != 0));
    }
    std::fclose(f);
    return out;
}

std::vector<std::string> byblocks(const std::string& bytes, long failat, const std::vector<Op>& ops,
                                  size_t block) {
    Source s{bytes, failat};
    FILE* f = opensource(s);
    fardel::pktin in;
    fardel::pktstart(in, f, block);
    std::vector<std::string> out;
    for (const Op& op : ops) {
        std::string got;
        if (op.kind == 'h') {
            char b[14];
            size_t n = fardel::pktread(in, b, sizeof b);
            got.assign(b, n);
        } else if (op.kind == 's') {
            std::vector<char> b(static_cast<size_t>(op.width) + 1, 'X');
            fardel::pktstr(in, b.data(), static_cast<int16_t>(op.width));
            // The buffer is one byte longer than the field: for a width of 20, index 20 must still
            // hold its 'X' after the call.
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

TEST(PktIn, SameAsTheStreamForEveryBlockSize) {
    const std::vector<Op> message = {{'h', 0}, {'s', 20}, {'s', 36}, {'s', 36}, {'s', 72}, {'t', 0}};
    std::vector<Op> two = message;
    two.insert(two.end(), message.begin(), message.end());
    two.push_back({'h', 0});
    // Reading goes on after the second message, so the indications are also compared once the
    // bytes have run out. For the empty packet all fourteen reads take place at the end.
    two.push_back({'h', 0});
    // The length is given because the bytes contain NULs; without it the string would stop after
    // its first byte.
    std::string head = std::string("\2\0\5\0\7\0\372\0\372\0\0\0\0\0", 14);
    std::string fields = std::string("05 Mar 92  14:07:33\0Sysop\0Sender\0Hello\0", 40);
    // The overlong case sets 30, 50 and 90 bytes against widths of 20, 36 and 72, and its run of
    // 5000 exceeds even a block of 4096.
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
        // Blocks of 1 put a boundary between any two bytes, 13 and 14 lie just below and at the
        // header's size, and 65536 holds any of these packets whole.
        for (size_t block : {1, 2, 3, 13, 14, 64, 4096, 65536}) {
            EXPECT_EQ(byblocks(c.bytes, c.failat, two, block), want) << c.what << ", blocks of " << block;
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
    // The NUL was the last byte of the stream, but the text ended on it without running into the
    // end, so eof must stay false, as it would after a getc loop.
    EXPECT_FALSE(in.eof);
    // Starting again on the same pktin must leave nothing of the first packet behind, neither
    // bytes nor flags.
    fardel::pktstart(in, fb, 4);
    got.clear();
    fardel::pkttext(in, got);
    EXPECT_EQ(got, "second");
    // This text has no NUL, so only the end of the stream stops it, and that counts as eof and not
    // as an error.
    EXPECT_TRUE(in.eof);
    EXPECT_FALSE(in.err);
    std::fclose(fa);
    std::fclose(fb);
}

}  // namespace

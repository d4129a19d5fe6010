// Stored message files: the header record and the three operations on a
// message file. None of them prints; callers word the complaints.
#include <cstdio>
#include <cstring>

#include "base/record.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

void putbytes(uint8_t* out, const char* field, size_t width) { std::memcpy(out, field, width); }

void getbytes(const uint8_t* in, char* field, size_t width) { std::memcpy(field, in, width); }

}  // namespace

// Text fields travel as all their bytes, NUL or not, so that a header read
// and written back is the same 190 bytes.
void packmsghdr(const msghdr& h, uint8_t* out) {
    putbytes(out + 0, h.fromname, FROMNAME_LEN);
    putbytes(out + 36, h.toname, TONAME_LEN);
    putbytes(out + 72, h.subject, SUBJECT_LEN);
    putbytes(out + 144, h.datetime, DATETIME_LEN);
    put16le(out + 164, static_cast<uint16_t>(h.timesread));
    put16le(out + 166, static_cast<uint16_t>(h.destnode));
    put16le(out + 168, static_cast<uint16_t>(h.orignode));
    put16le(out + 170, static_cast<uint16_t>(h.cost));
    put16le(out + 172, static_cast<uint16_t>(h.orignet));
    put16le(out + 174, static_cast<uint16_t>(h.destnet));
    std::memcpy(out + 176, h.fill, FILL_LEN);
    put16le(out + 184, static_cast<uint16_t>(h.replyto));
    put16le(out + 186, h.attr);
    put16le(out + 188, static_cast<uint16_t>(h.nextreply));
}

void unpackmsghdr(const uint8_t* in, msghdr& h) {
    getbytes(in + 0, h.fromname, FROMNAME_LEN);
    getbytes(in + 36, h.toname, TONAME_LEN);
    getbytes(in + 72, h.subject, SUBJECT_LEN);
    getbytes(in + 144, h.datetime, DATETIME_LEN);
    h.timesread = gets16le(in + 164);
    h.destnode = gets16le(in + 166);
    h.orignode = gets16le(in + 168);
    h.cost = gets16le(in + 170);
    h.orignet = gets16le(in + 172);
    h.destnet = gets16le(in + 174);
    std::memcpy(h.fill, in + 176, FILL_LEN);
    h.replyto = gets16le(in + 184);
    h.attr = get16le(in + 186);
    h.nextreply = gets16le(in + 188);
}

std::string msgpath(const std::string& dir, int n) { return dir + "\\" + std::to_string(n) + ".MSG"; }

// Only a native path that no drive letter or backslash could make read
// otherwise stands in for the directory as the system spells it.
std::string msgarea(const std::string& dir) {
    std::string native = nativepath(dir);
    if (native.empty() || native.find_first_of(":\\") != std::string::npos) return dir;
    return native;
}

namespace {

// Reads up to a header's worth of bytes into hdr; bytes beyond a short read
// keep what hdr held before. The number of bytes read.
size_t readinto(FILE* f, msghdr& hdr) {
    uint8_t buf[MSGHDR_SIZE];
    packmsghdr(hdr, buf);
    size_t got = std::fread(buf, 1, MSGHDR_SIZE, f);
    unpackmsghdr(buf, hdr);
    return got;
}

// Reads into `buf` (room for `want` bytes, at least a header's worth) until
// a whole header is in or the file ends: one read where the file is as
// large as it was when opened. `fromstart` reads from the start of the file
// wherever the descriptor stands, and leaves it there. The bytes read, or
// -1 when a read failed before a whole header was in.
long readhead(int fd, char* buf, size_t want, bool fromstart = false) {
    size_t got = 0;
    while (got < MSGHDR_SIZE) {
        long n = fromstart ? xpreadfd(fd, buf + got, want - got, static_cast<int64_t>(got))
                           : xreadfd(fd, buf + got, want - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    return static_cast<long>(got);
}

// The header from the first `got` bytes of `raw`; bytes beyond a short
// read keep what hdr held before.
void takehead(const char* raw, size_t got, msghdr& hdr) {
    if (got >= MSGHDR_SIZE) {
        unpackmsghdr(reinterpret_cast<const uint8_t*>(raw), hdr);
        return;
    }
    uint8_t buf[MSGHDR_SIZE];
    packmsghdr(hdr, buf);
    std::memcpy(buf, raw, got);
    unpackmsghdr(buf, hdr);
}

bool puthead(int fd, const msghdr& hdr) {
    uint8_t buf[MSGHDR_SIZE];
    packmsghdr(hdr, buf);
    return xpwritefd(fd, buf, MSGHDR_SIZE, 0) == 0;
}

}  // namespace

// Without a buffer the header is still read, into scratch space, so the
// answer is the same one a caller with a buffer would get: whether the file
// holds a whole header.
bool readhdr(const std::string& dir, int16_t n, msghdr* hdr) { return readhdrpath(msgpath(dir, n), hdr); }

bool readhdrpath(const std::string& path, msghdr* hdr) {
    int fd = xopenreg(path, false);
    if (fd < 0) return false;
    char raw[MSGHDR_SIZE];
    long got = readhead(fd, raw, sizeof raw);
    xclosefd(fd);
    if (got < 0) return false;
    msghdr scratch{};
    takehead(raw, static_cast<size_t>(got), hdr ? *hdr : scratch);
    if (got == static_cast<long>(MSGHDR_SIZE)) return true;
    seterr(ERR_NONE);  // short: not the system's failure
    return false;
}

// A failed write or close counts as a failure too: the caller must not
// believe the attribute reached the disk when it did not.
bool writehdr(const std::string& dir, int16_t n, const msghdr& hdr) {
    int fd = xopenreg(msgpath(dir, n), true);
    if (fd < 0) return false;
    bool ok = puthead(fd, hdr);
    if (xclosefd(fd) != 0) ok = false;
    return ok;
}

FILE* msgrraw(const std::string& dir, int16_t n, msghdr& hdr) {
    FILE* f = xfopenreg(msgpath(dir, n), false);
    if (!f) return nullptr;
    readinto(f, hdr);
    return f;
}

namespace {

// Most texts are a few kilobytes: the header and the whole text come in
// one read.
constexpr size_t TEXTBLOCK = 16384;

// Read and write where the file allows both: the packet builder needs one
// open for the header, the text and the Sent mark. A file that opens only
// for reading is still read, so that the caller can say why it is not
// packed instead of calling it unreadable.
bool openboth(const std::string& path, msgfile& m) {
    m.fd = xopenreg(path, true, &m.native, &m.size);
    m.writable = m.fd >= 0;
    if (!m.writable) m.whynot = errtext();
    if (m.fd < 0 && lasterr() != ERR_NOTFOUND) m.fd = xopenreg(path, false, &m.native, &m.size);
    return m.fd >= 0;
}

}  // namespace

bool scanhdr(const std::string& path, msghdr& hdr, msgfile& m) {
    m = msgfile{};
    if (!openboth(path, m)) return false;
    char raw[MSGHDR_SIZE];
    long got = readhead(m.fd, raw, sizeof raw);
    if (got < 0) return false;
    takehead(raw, static_cast<size_t>(got), hdr);
    if (got == static_cast<long>(MSGHDR_SIZE)) return true;
    seterr(ERR_NONE);  // short: not the system's failure
    return false;
}

namespace {

// The file the scan kept, while it still has its name: a file removed or
// replaced since is no longer the message, which is opened again.
bool fromscan(int16_t n, msgfile& m) {
    if (!takescanned(n, m)) return false;
    m.size = xnamedsize(m.fd);
    if (m.size >= 0) return true;
    msgclose(m);
    m = msgfile{};
    return false;
}

}  // namespace

bool msgopen(const std::string& dir, int16_t n, msghdr& hdr, msgfile& m, const std::string& found) {
    bool again = fromscan(n, m);
    if (!again) {
        m = msgfile{};
        if (found.empty() || !openboth(found, m)) {
            m = msgfile{};
            if (!openboth(msgpath(dir, n), m)) return false;
        }
    }
    // Room for what the file held when it was opened, up to a block: the
    // bytes are read over at once, so nothing needs clearing first.
    size_t want = TEXTBLOCK;
    if (m.size < static_cast<int64_t>(TEXTBLOCK)) want = static_cast<size_t>(m.size);
    if (want < MSGHDR_SIZE) want = MSGHDR_SIZE;
    m.buf.reset(new char[TEXTBLOCK]);
    long got = readhead(m.fd, m.buf.get(), want, again);
    if (got < 0) {
        m.failed = true;
        m.readerr = errtext();
        got = 0;
    }
    m.len = static_cast<size_t>(got);
    m.off = got;
    takehead(m.buf.get(), m.len, hdr);
    m.whole = !m.failed && m.len >= MSGHDR_SIZE;
    m.at = m.whole ? MSGHDR_SIZE : m.len;
    return true;
}

bool msgtext(msgfile& m, const char*& data, size_t& len) {
    if (m.fd < 0 || m.failed || !m.buf) return false;
    if (m.at >= m.len) {
        long n = xpreadfd(m.fd, m.buf.get(), TEXTBLOCK, m.off);
        m.at = 0;
        m.len = n > 0 ? static_cast<size_t>(n) : 0;
        if (n > 0) m.off += n;
        if (n < 0) {
            m.failed = true;
            m.readerr = errtext();
        }
        if (n <= 0) return false;
    }
    data = m.buf.get() + m.at;
    len = m.len - m.at;
    m.at = m.len;
    return true;
}

bool msgrehead(msgfile& m, msghdr& hdr) {
    char raw[MSGHDR_SIZE];
    m.whole = false;
    long got = readhead(m.fd, raw, sizeof raw, true);
    if (got < 0) {
        m.failed = true;
        m.readerr = errtext();
        return false;
    }
    takehead(raw, static_cast<size_t>(got), hdr);
    m.whole = got == static_cast<long>(MSGHDR_SIZE);
    return m.whole;
}

bool msgrewrite(msgfile& m, const msghdr& hdr) {
    if (m.fd < 0 || !m.writable) return false;
    return puthead(m.fd, hdr);
}

void msgclose(msgfile& m) {
    if (m.fd >= 0 && m.kept) msgfreefd();
    xclosefd(m.fd);
    m.fd = -1;
    m.kept = false;
}

namespace {

int keptfds = 0;  // message files open beyond the call that opened them

}  // namespace

bool msgkeepfd() {
    static int room = xopenlimit() / 2 - 64;
    if (keptfds >= room) return false;
    ++keptfds;
    return true;
}

void msgfreefd() {
    if (keptfds > 0) --keptfds;
}

}  // namespace fardel

// Stored message files: the header record and the three operations on a
// message file. None of them prints; callers word the complaints.
#include <cstdio>

#include "base/record.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

void putbytes(uint8_t* out, const char* field, size_t width) {
    for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>(field[i]);
}

void getbytes(const uint8_t* in, char* field, size_t width) {
    for (size_t i = 0; i < width; ++i) field[i] = static_cast<char>(in[i]);
}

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
    for (size_t i = 0; i < FILL_LEN; ++i) out[176 + i] = h.fill[i];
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
    for (size_t i = 0; i < FILL_LEN; ++i) h.fill[i] = in[176 + i];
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

}  // namespace

// Without a buffer the header is still read, into scratch space, so the
// answer is the same one a caller with a buffer would get: whether the file
// holds a whole header.
int readhdr(const std::string& dir, int16_t n, msghdr* hdr) { return readhdrpath(msgpath(dir, n), hdr); }

int readhdrpath(const std::string& path, msghdr* hdr) {
    FILE* f = xfopenreg(path, false);
    if (!f) return 0;
    msghdr scratch{};
    size_t got = readinto(f, hdr ? *hdr : scratch);
    std::fclose(f);
    return got == MSGHDR_SIZE ? 1 : 0;
}

namespace {

// A failed write or flush counts as a failure too: the caller must not
// believe the attribute reached the disk when it did not.
bool rewrite(FILE* f, const msghdr& hdr) {
    uint8_t buf[MSGHDR_SIZE];
    packmsghdr(hdr, buf);
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    bool ok = std::fwrite(buf, 1, MSGHDR_SIZE, f) == MSGHDR_SIZE;
    return std::fflush(f) == 0 && ok;
}

}  // namespace

int writehdr(const std::string& dir, int16_t n, const msghdr& hdr) {
    FILE* f = xfopenreg(msgpath(dir, n), true);
    if (!f) return 1;
    bool ok = rewrite(f, hdr);
    if (std::fclose(f) != 0) ok = false;
    return ok ? 0 : 1;
}

FILE* msgrraw(const std::string& dir, int16_t n, msghdr& hdr) {
    FILE* f = xfopenreg(msgpath(dir, n), false);
    if (!f) return nullptr;
    readinto(f, hdr);
    return f;
}

// Read and write where the file allows both: the packet builder needs one
// open for the header, the text and the Sent mark. A file that opens only
// for reading is still read, so that the caller can say why it is not
// packed instead of calling it unreadable.
bool msgopen(const std::string& dir, int16_t n, msghdr& hdr, msgfile& m) {
    std::string path = msgpath(dir, n);
    m = msgfile{};
    m.f = xfopenreg(path, true, &m.native, &m.size);
    m.writable = m.f != nullptr;
    if (!m.f) m.f = xfopenreg(path, false, &m.native, &m.size);
    if (!m.f) return false;
    m.whole = readinto(m.f, hdr) == MSGHDR_SIZE;
    return true;
}

int msgrewrite(msgfile& m, const msghdr& hdr) {
    if (!m.f || !m.writable) return 1;
    return rewrite(m.f, hdr) ? 0 : 1;
}

void msgclose(msgfile& m) {
    if (m.f) std::fclose(m.f);
    m.f = nullptr;
}

}  // namespace fardel

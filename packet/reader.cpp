#include "packet/reader.h"

#include <algorithm>
#include <cstring>

namespace fardel {

namespace {

// A failure is told only once the bytes read before it have been used, as
// a stream tells it at the read that fails.
bool fill(pktin& in) {
    in.pos = in.len = 0;
    if (in.eof || in.err) return false;
    if (in.failing) {
        in.err = true;
        return false;
    }
    if (!in.f) {
        // Bytes in memory: served a block at a time, as from a stream.
        in.len = std::min(in.buf.size(), in.size - in.at);
        std::memcpy(in.buf.data(), in.bytes + in.at, in.len);
        in.at += in.len;
        if (in.len > 0) return true;
        in.eof = true;
        return false;
    }
    // The end, once met, is kept, as a stream keeps it: nothing is asked
    // of the file after it.
    if (!in.atend) in.len = std::fread(in.buf.data(), 1, in.buf.size(), in.f);
    if (std::ferror(in.f))
        in.failing = true;
    else if (in.len < in.buf.size())
        in.atend = true;
    if (in.len > 0) return true;
    if (in.failing)
        in.err = true;
    else
        in.eof = true;
    return false;
}

// At least `k` bytes ready to be served, none of them passed over: false
// when the packet ends first or a read fails, which the reads that follow
// tell once the bytes before are used.
bool ahead(pktin& in, size_t k) {
    if (in.len - in.pos >= k) return true;
    if (in.eof || in.err) return false;
    size_t have = in.len - in.pos;
    std::memmove(in.buf.data(), in.buf.data() + in.pos, have);
    in.pos = 0;
    in.len = have;
    if (in.buf.size() < k) in.buf.resize(k);
    while (in.len < k) {
        size_t room = in.buf.size() - in.len;
        size_t got;
        if (!in.f) {
            got = std::min(room, in.size - in.at);
            std::memcpy(in.buf.data() + in.len, in.bytes + in.at, got);
            in.at += got;
        } else {
            if (in.atend || in.failing) return false;
            got = std::fread(in.buf.data() + in.len, 1, room, in.f);
            if (std::ferror(in.f))
                in.failing = true;
            else if (got < room)
                in.atend = true;
        }
        in.len += got;
        if (got == 0) return false;
    }
    return true;
}

// One string field as `getstr` reads it; the number of bytes it took, its
// NUL included, and in `ended` whether it met its NUL.
size_t readstr(pktin& in, char* buf, int16_t size, bool& ended) {
    size_t keep = size > 0 ? static_cast<size_t>(size) - 1 : 0;
    size_t n = 0, took = 0;
    ended = false;
    for (;;) {
        if (in.pos == in.len && !fill(in)) break;
        const char* at = in.buf.data() + in.pos;
        size_t avail = in.len - in.pos;
        const void* nul = std::memchr(at, '\0', avail);
        size_t run = nul ? static_cast<size_t>(static_cast<const char*>(nul) - at) : avail;
        size_t take = std::min(run, keep - n);
        std::memcpy(buf + n, at, take);
        n += take;
        took += nul ? run + 1 : avail;
        in.pos += nul ? run + 1 : avail;
        if (nul) {
            ended = true;
            break;
        }
    }
    if (size > 0) buf[n] = '\0';
    return took;
}

}  // namespace

void pktstart(pktin& in, FILE* f, size_t block) {
    in.f = f;
    in.bytes = nullptr;
    in.size = in.at = 0;
    // The blocks are read straight into the buffer here.
    std::setvbuf(f, nullptr, _IONBF, 0);
    // One buffer serves every packet of the run; what it held is never
    // read again, so it is not cleared.
    if (in.buf.size() != block) in.buf.resize(block);
    in.pos = in.len = 0;
    in.eof = in.err = in.failing = in.atend = false;
}

void pktstartbytes(pktin& in, const char* bytes, size_t n, size_t block) {
    in.f = nullptr;
    in.bytes = bytes;
    in.size = n;
    in.at = 0;
    if (in.buf.size() != block) in.buf.resize(block);
    in.pos = in.len = 0;
    in.eof = in.err = in.failing = in.atend = false;
}

size_t pktread(pktin& in, void* out, size_t n) {
    char* o = static_cast<char*>(out);
    size_t got = 0;
    while (got < n) {
        if (in.pos == in.len && !fill(in)) break;
        size_t take = std::min(n - got, in.len - in.pos);
        std::memcpy(o + got, in.buf.data() + in.pos, take);
        in.pos += take;
        got += take;
    }
    return got;
}

void getstr(pktin& in, char* buf, int16_t size) {
    bool ended;
    readstr(in, buf, size, ended);
}

void pktpadded(pktin& in, char* buf, int16_t size) {
    bool ended;
    size_t took = readstr(in, buf, size, ended);
    size_t width = size > 0 ? static_cast<size_t>(size) : 0;
    if (!ended || took >= width) return;
    size_t pad = width - took;
    if (!ahead(in, pad)) return;
    const char* at = in.buf.data() + in.pos;
    for (size_t i = 0; i < pad; ++i)
        if (at[i] != '\0') return;
    in.pos += pad;
}

bool pktrestpadding(pktin& in) {
    for (;;) {
        if (in.pos == in.len && !fill(in)) return true;
        for (; in.pos < in.len; ++in.pos)
            if (!pktpad(static_cast<uint8_t>(in.buf[in.pos]))) return false;
    }
}

void pkttext(pktin& in, std::string& out) {
    for (;;) {
        if (in.pos == in.len && !fill(in)) return;
        const char* at = in.buf.data() + in.pos;
        size_t avail = in.len - in.pos;
        const void* nul = std::memchr(at, '\0', avail);
        if (nul) {
            size_t run = static_cast<size_t>(static_cast<const char*>(nul) - at);
            out.append(at, run);
            in.pos += run + 1;
            return;
        }
        out.append(at, avail);
        in.pos = in.len;
    }
}

}  // namespace fardel

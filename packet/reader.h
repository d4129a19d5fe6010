// A packet read a block at a time, as the unpacker reads what
// packet/packet.h lays out and packet/writer.h writes: string fields and
// message texts are taken from a buffer of its own instead of one stream
// call per byte, with the stream's sticky end-of-file and error indications.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fardel {

struct pktin {
    FILE* f = nullptr;
    std::vector<char> buf;
    size_t pos = 0, len = 0;
    bool eof = false;     // a read found the end of the file
    bool err = false;     // a read failed
    bool failing = false; // the stream failed; what it gave before is served first
    bool atend = false;   // the stream has come to its end; what it gave is served first
    const char* bytes = nullptr;  // without a stream: the packet's bytes,
    size_t size = 0, at = 0;      // how many, and how many were served
};

// Reads `f` from where it stands, in blocks of `block` bytes.
void pktstart(pktin& in, FILE* f, size_t block = 65536);

// Reads the `n` bytes at `bytes` (a packet read whole already, which stays
// where it is until the reading is done) as `pktstart` reads a stream.
void pktstartbytes(pktin& in, const char* bytes, size_t n, size_t block = 65536);

// As fread(out, 1, n, f): the number of bytes read; fewer at the end of the
// file or after a failure, which set `eof` or `err`.
size_t pktread(pktin& in, void* out, size_t n);

// One NUL-terminated field into `buf` of `size` bytes, at most size - 1
// characters kept and the rest passed over up to and including its NUL (or
// the end of the packet); `buf` always ends with a NUL. A size of 0 or less
// stores nothing and only passes the field over.
void getstr(pktin& in, char* buf, int16_t size);

// A string field that the layout gives a fixed width of `size` bytes, its
// NUL and the NULs that pad it to that width included (the date of a packed
// message): read into `buf` as `getstr` reads a field, and when a shorter
// string is followed by NULs up to the width, they are passed over with it.
// A shorter string that the next field follows at once, as some writers
// give it, is read as a string alone.
void pktpadded(pktin& in, char* buf, int16_t size);

// Passes over the rest of the packet, behind its end mark: true when it
// holds nothing but padding (NUL or Ctrl-Z bytes, as a transfer in blocks
// may add), or nothing at all. It stops before the first other byte.
bool pktrestpadding(pktin& in);

// True for a byte that may pad a packet behind its end mark.
inline bool pktpad(uint8_t c) { return c == 0 || c == 0x1A; }

// Appends the bytes up to the next NUL (passed over, not appended) or the
// end of the packet to `out`.
void pkttext(pktin& in, std::string& out);

}  // namespace fardel

// The central directory of a zip archive. Its end record is found by
// searching back from the end of the file (it may be followed by a comment
// of up to 65,535 bytes), and the directory itself lies just before it:
// its size is what counts, not the offset the end record gives, which is
// wrong by the length of anything put in front of the archive.
#include "bundles/ziplist.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

namespace {

constexpr uint32_t END_SIG = 0x06054b50;
constexpr uint32_t ENTRY_SIG = 0x02014b50;
constexpr size_t END_SIZE = 22;
constexpr size_t ENTRY_SIZE = 46;
constexpr size_t MAX_COMMENT = 65535;
constexpr uint32_t UNIX_HOST = 3;

uint32_t get16(const std::string& b, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t get32(const std::string& b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

uint64_t get64(const std::string& b, size_t at) {
    return static_cast<uint64_t>(get32(b, at)) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}

// Exactly `n` bytes at offset `at`, read by descriptor: a stream would set
// itself up and seek for them.
bool readat(int fd, int64_t at, size_t n, std::string& out) {
    out.assign(n, '\0');
    for (size_t have = 0; have < n;) {
        long got = xpreadfd(fd, &out[have], n - have, at + static_cast<int64_t>(have));
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// The extracted size from a zip64 extra field, when the entry's own field
// says it is there.
int64_t zip64size(const std::string& extra) {
    for (size_t at = 0; at + 4 <= extra.size();) {
        uint32_t id = get16(extra, at), len = get16(extra, at + 2);
        if (id == 0x0001 && len >= 8 && at + 4 + 8 <= extra.size()) return static_cast<int64_t>(get64(extra, at + 4));
        at += 4 + len;
    }
    return -1;
}

bool parse(int fd, int64_t filesize, std::vector<zipmember>& out) {
    size_t tail = static_cast<size_t>(std::min<int64_t>(filesize, END_SIZE + MAX_COMMENT));
    std::string t;
    if (tail < END_SIZE || !readat(fd, filesize - static_cast<int64_t>(tail), tail, t)) return false;
    size_t end = std::string::npos;
    for (size_t at = tail - END_SIZE + 1; at-- > 0;) {
        if (get32(t, at) == END_SIG && at + END_SIZE + get16(t, at + 20) <= tail) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos) return false;
    uint32_t entries = get16(t, end + 10);
    uint32_t cdsize = get32(t, end + 12);
    int64_t endpos = filesize - static_cast<int64_t>(tail) + static_cast<int64_t>(end);
    if (cdsize > endpos) return false;
    std::string cd;
    int64_t tailat = filesize - static_cast<int64_t>(tail);
    // Mostly the directory lies in the tail already read (a bundle of a
    // few packets is shorter than that).
    if (endpos - cdsize >= tailat)
        cd = t.substr(static_cast<size_t>(endpos - cdsize - tailat), cdsize);
    else if (!readat(fd, endpos - cdsize, cdsize, cd))
        return false;
    size_t at = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        if (at + ENTRY_SIZE > cd.size() || get32(cd, at) != ENTRY_SIG) return false;
        uint32_t host = get16(cd, at + 4) >> 8;
        uint32_t usize = get32(cd, at + 24);
        size_t namelen = get16(cd, at + 28), extralen = get16(cd, at + 30), commentlen = get16(cd, at + 32);
        uint32_t attr = get32(cd, at + 38);
        if (at + ENTRY_SIZE + namelen + extralen + commentlen > cd.size()) return false;
        zipmember m;
        m.name = cd.substr(at + ENTRY_SIZE, namelen);
        m.size = usize == 0xFFFFFFFFu ? zip64size(cd.substr(at + ENTRY_SIZE + namelen, extralen)) : usize;
        // Many writers give a Unix member its permissions alone, without a
        // file type, and unzip makes a file of it: only a link or a folder
        // is not one.
        uint32_t type = (attr >> 16) & 0170000;
        if (host == UNIX_HOST && (type == 0120000 || type == 0040000)) m.regular = false;
        if (!m.name.empty() && (m.name.back() == '/' || m.name.back() == '\\')) m.regular = false;
        if (attr & 0x10) m.regular = false;  // the folder bit of the home system
        out.push_back(m);
        at += ENTRY_SIZE + namelen + extralen + commentlen;
    }
    return true;
}

}  // namespace

bool ziplisting(const std::string& syspath, std::vector<zipmember>& out) {
    out.clear();
    int64_t size = 0;
    int fd = xopenreg(syspath, false, nullptr, &size);
    if (fd < 0) return false;
    bool ok = parse(fd, size, out);
    xclosefd(fd);
    if (!ok) out.clear();
    return ok;
}

std::string zipbasename(const std::string& name) {
    size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace fardel

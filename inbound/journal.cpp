// The inbound job's crash records. Without them a run stopped inside a
// packet or a bundle would leave the next run to store again what it
// stored, and a run stopped while the unarchiver wrote would leave a
// packet cut short to be unpacked.
#include "inbound/journal.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/recfile.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

const char* const UNPACKED = UNPACKEDRECPREFIX;
const char* const BUNDLE = BUNDLERECPREFIX;

// A record of the base directory, read through the one reader of records:
// what is no record under its name is set aside, and counts for nothing.
bool readtext(const std::string& path, std::string& text) {
    return !path.empty() && readrecord(".", path, INRECORDMOST, text) == recstate::read;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(text.substr(at, nl - at));
    if (at < text.size()) v.push_back(text.substr(at));
    return v;
}

std::string entryline(const pktid& id) {
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08lx", static_cast<unsigned long>(id.crc));
    return "\nP " + std::to_string(id.size) + " " + crc + " " + id.name + "\n";
}

bool same(const pktid& a, const pktid& b) { return a.name == b.name && a.size == b.size && a.crc == b.crc; }

// The entries of a record's lines from `from` on.
void readentries(record& r, const std::vector<std::string>& ls, size_t from) {
    bool open = false;
    // The packets of which a message counted as stored was removed, cut
    // short: from there on the record counts nothing of them.
    std::vector<pktid> holed;
    auto isholed = [&holed](const pktid& id) {
        for (const pktid& h : holed)
            if (same(h, id)) return true;
        return false;
    };
    std::string token;  // of the run whose entries follow
    for (size_t i = from; i < ls.size(); ++i) {
        const std::string& l = ls[i];
        if (l.empty()) continue;
        if (l.compare(0, 2, "R ") == 0) {
            token = l.substr(2);
            r.pending = -1;
            open = false;
            continue;
        }
        if (l.find_first_not_of(".?0123456789") == std::string::npos) {
            for (size_t at = 0; open && at < l.size();) {
                if (l[at] == '.' || l[at] == '?') {
                    size_t end = l.find_first_not_of("0123456789", at + 1);
                    if (end == std::string::npos) end = l.size();
                    long n = end > at + 1 && end - at < 8 ? std::stol(l.substr(at + 1, end - at - 1)) : -1;
                    const pktid& id = r.entries.back().first;
                    if (l[at] == '?') {
                        r.pending = isholed(id) ? -1 : n;
                        r.pendingid = id;
                    } else {
                        if (n > 0 && markremoved(static_cast<int>(n), token)) holed.push_back(id);
                        if (!isholed(id)) {
                            r.entries.back().second++;
                            // Counted here, it stands for no other message.
                            if (n > 0) markcounted(static_cast<int>(n));
                        }
                        r.pending = -1;
                    }
                    at = end;
                } else {
                    ++at;
                }
            }
            continue;
        }
        r.pending = -1;
        open = false;
        long long size = 0;
        unsigned long crc = 0;
        int used = 0;
        if (std::sscanf(l.c_str(), "P %lld %8lx %n", &size, &crc, &used) != 2 || used == 0 ||
            static_cast<size_t>(used) >= l.size())
            continue;
        pktid id;
        id.size = size;
        id.crc = static_cast<uint32_t>(crc);
        id.name = l.substr(static_cast<size_t>(used));
        r.entries.push_back({id, 0});
        open = true;
    }
}

// The record files there are, once the run's start has listed them: those
// it found and kept, and those it has made since (which it may have
// removed again). Only a run that holds the run lock makes them, and their
// names are this program's own, spelled one way.
bool recordsknown = false;
std::set<std::string> records;

// True when the record file may be there, to be read.
bool mayexist(const std::string& path) { return !recordsknown || records.count(path) != 0; }

// The records' writes wait in memory (see `rdefer`).
bool deferring = false;

// The record whose writes wait, if any: only the packet at hand's.
record* unsaved = nullptr;

// A write of what waited failed: the messages it counted are known by
// their marks alone, which stay for the next run.
bool holdmarks = false;

bool writeall(record& r, const std::string& text) {
    if (r.fd < 0) {
        r.fd = appendrecord(".", r.path);
        if (r.fd < 0) return false;
        records.insert(r.path);
    }
    if (xwritefd(r.fd, text.data(), text.size()) != 0) return false;
    r.length += static_cast<int64_t>(text.size());
    return true;
}

// Text for the record: kept to be written with the next write, or, while
// writes may not wait, written now with what waited before it. False when
// the write failed.
bool put(record& r, const std::string& text) {
    r.unwritten += text;
    if (deferring) {
        unsaved = &r;
        return true;
    }
    return rsave(r);
}

// After a write of `r` failed: the bytes of it that the file holds all the
// same (a full disk may take the first of them).
int64_t wentin(record& r) {
    int err = lasterr();
    int64_t size = xnamedsize(r.fd);
    int64_t went = size > r.length ? size - r.length : 0;
    r.length += went;
    seterr(err);
    return went;
}

std::string bundleline(const std::string& path) {
    xstatinfo st;
    if (xstat(path, st) != 0) return std::string();
    return "B " + std::to_string(st.size) + " " + std::to_string(st.mtime) + " " + path;
}

// A bundle or packet whose mail is all stored, waiting for the run's flush.
struct waiting {
    bool bundle;
    std::string native;  // absolute for a bundle, a name of the base directory for a packet
    std::string shown;
    std::string record;
    std::string seen;  // its size and time when it was done
    std::string extract;  // the private directory it was extracted into, if any
    std::vector<std::string> inside;  // what it left there
};

std::vector<waiting> queue;

// The file names of the bundles in the queue: asked of every bundle found.
std::set<std::string> queuedbundles;

// The file names of the bundles that went in this run.
std::set<std::string> gonebundles;

// Something stored since the last flush.
bool unflushed = false;

// The private directories made since they were emptied.
int extracts = 0;

// The directory of a path (native), "." for a bare name.
std::string dirof(const std::string& native) {
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

std::string filepart(const std::string& native) { return native.substr(native.rfind('/') + 1); }

// When it cannot go, its record stays: the next run extracts or reads it
// again, stores nothing of it a second time, and tries again.
void removewaiting(const waiting& w) {
    // Another file under its name since (the mailer's) is no file of ours.
    if (bundleline(w.native) != w.seen) return;
    // Its name stays known: a later bundle of the same pass, or of a later
    // pattern, that bears it names what went here.
    if (w.bundle) gonebundles.insert(filepart(w.native));
    if (xremove(w.native) == 0) return;
    xsetattrnone(w.native);
    if (xremove(w.native) == 0) return;
    if (!w.bundle) error("Cannot remove packet %s\n", w.shown.c_str());
    int err = lasterr();
    dropextract();
    seterr(err);
    error("Cannot remove mail archive %s\n", w.shown.c_str());
}

}  // namespace

namespace {

// Every packet is read through once for its CRC before anything of it is
// stored: eight bytes a step, by tables, and not a bit at a time.
struct crctables {
    uint32_t t[8][256];
    crctables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[0][i] = c;
        }
        for (int j = 1; j < 8; ++j)
            for (uint32_t i = 0; i < 256; ++i) t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
    }
};

}  // namespace

uint32_t crc32of(uint32_t crc, const void* data, size_t n) {
    static const crctables tables;
    const uint32_t(&t)[8][256] = tables.t;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (; n >= 8; n -= 8, p += 8) {
        uint32_t lo = crc ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; --n, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
    return ~crc;
}

void packetrecord(record& r, const std::string& native) {
    rclose(r);
    r = record();
    r.path = unpackedrecname(native);
    std::string text;
    if (mayexist(r.path) && readtext(r.path, text)) readentries(r, lines(text), 0);
    r.length = static_cast<int64_t>(text.size());
}

bool bundlerecord(record& r, const std::string& native, const std::string& path) {
    rclose(r);
    r = record();
    r.path = bundlerecname(native);
    std::string head = bundleline(path);
    r.head = head;
    std::string text;
    if (mayexist(r.path) && readtext(r.path, text)) {
        std::vector<std::string> ls = lines(text);
        if (!head.empty() && !ls.empty() && ls[0] == head) {
            readentries(r, ls, 1);
            r.length = static_cast<int64_t>(text.size());
            return true;
        }
        xremoveentry(".", r.path);
    }
    // While the writes may wait, so does the bundle's line, which goes
    // with the first entry.
    if (head.empty() || put(r, head + "\n")) return !head.empty();
    rclose(r);
    xremoveentry(".", r.path);
    return false;
}

long rstored(const record& r, const pktid& id) {
    long n = 0;
    for (const auto& e : r.entries)
        if (same(e.first, id)) n += e.second;
    return n;
}

long rtotal(const record& r) {
    long n = 0;
    for (const auto& e : r.entries) n += e.second;
    return n;
}

void rstart(record& r, const pktid& id) {
    r.at = id;
    r.entered = false;
    r.intended = -1;
}

long rpending(const record& r, const pktid& id) { return r.pending >= 0 && same(r.pendingid, id) ? r.pending : -1; }

void rdefer(bool on) { deferring = on; }

bool rsave(record& r) {
    if (unsaved == &r) unsaved = nullptr;
    if (r.unwritten.empty()) return true;
    std::string text;
    text.swap(r.unwritten);
    if (writeall(r, text)) return true;
    holdmarks = true;
    return false;
}

bool rintent(record& r, int after) {
    // Said already by the count of the message before.
    if (r.entered && r.intended == after) return true;
    std::string text = "?" + std::to_string(after);
    if (!r.entered) text = "\nR " + marktoken() + entryline(r.at) + text;
    r.intended = -1;
    if (!put(r, text)) return false;
    if (!r.entered) r.entries.push_back({r.at, 0});
    r.entered = true;
    r.pending = -1;
    r.intended = after;
    return true;
}

bool radd(record& r, int num) {
    if (!r.entered) return false;
    std::string dot = "." + std::to_string(num);
    r.intended = -1;
    // What waited goes first in the same write.
    int64_t before = static_cast<int64_t>(r.unwritten.size());
    if (!put(r, dot + "?" + std::to_string(num))) {
        // Any of the dot that the disk took counts the message: it is
        // stored, and the next message is announced again.
        if (wentin(r) <= before) return false;
    } else {
        r.intended = num;
    }
    r.entries.back().second++;
    unflushed = true;
    return true;
}

void rclose(record& r) {
    rsave(r);
    xclosefd(r.fd);
    r.fd = -1;
}

void rremove(record& r) {
    // What waits of it says nothing that needs saying.
    if (unsaved == &r) unsaved = nullptr;
    r.unwritten.clear();
    rclose(r);
    if (!r.path.empty()) xremoveentry(".", r.path);
    r.entries.clear();
}

void rdone(record& r, bool bundle, const std::string& native, const std::string& shown, const std::string& extract,
           const std::vector<std::string>& inside) {
    // A record that cannot say all it counts keeps what it protects: the
    // marks of its messages stay, and the next run counts them by those.
    if (!rsave(r)) {
        rclose(r);
        r.entries.clear();
        return;
    }
    rclose(r);
    // The bundle as it was extracted: another file under its name since is
    // not the one whose mail is stored.
    std::string seen = bundle && !r.head.empty() ? r.head : bundleline(native);
    queue.push_back(waiting{bundle, native, shown, r.path, seen, extract, inside});
    if (bundle) queuedbundles.insert(filepart(native));
    r.entries.clear();
}

std::string bundleid(const std::string& native) { return bundleline(native); }

bool rsamebundle(const record& r, const std::string& native) {
    return !r.head.empty() && bundleline(native) == r.head;
}

bool rwaiting(const std::string& file) { return queuedbundles.count(file) != 0 || gonebundles.count(file) != 0; }

void letgo() {
    // Taken out first: a run that ends in here lets go of nothing twice.
    std::vector<waiting> done;
    done.swap(queue);
    queuedbundles.clear();
    // What the packet at hand counted: written before its marks go.
    if (unsaved) rsave(*unsaved);
    if (unflushed || !done.empty() || marksheld()) flushstored();
    // Before anything they came from goes: while a mark is there, what its
    // message came from is too. A mark whose message no record could count
    // stays, for the next run to count it by.
    if (!holdmarks) dropmarks();
    std::vector<std::string> dirs;
    for (const waiting& w : done) {
        removewaiting(w);
        std::string d = dirof(w.native);
        bool seen = false;
        for (const std::string& s : dirs) seen = seen || s == d;
        if (!seen) dirs.push_back(d);
    }
    for (const std::string& d : dirs) flushdir(d);
    for (const waiting& w : done) {
        xremoveentry(".", w.record);
        // What came out of it is stored for good. Another bundle may be
        // being unpacked from a directory of its own.
        if (!w.extract.empty()) {
            // A name the system would read as a path (a backslash in it)
            // is left to the clearing of the whole directory.
            for (const std::string& n : w.inside)
                if (n.find('\\') == std::string::npos) xremove(w.extract + "\\" + n);
            if (xrmdir(w.extract) != 0) xremovetree(w.extract);
        }
    }
}

void settlerecords() {
    unsaved = nullptr;
    holdmarks = false;
    deferring = false;
    queue.clear();
    queuedbundles.clear();
    gonebundles.clear();
    unflushed = false;
    recordsknown = false;
    records.clear();
    std::vector<xentry> here = xentrykinds(".");
    auto regular = [&here](const std::string& name) {
        for (const xentry& e : here)
            if (e.name == name) return e.kind == entkind::file;
        return false;
    };
    for (const xentry& e : here) {
        hiddenname h = parsename(e.name);
        bool unpacked = startswith(e.name, UNPACKED), bundle = startswith(e.name, BUNDLE);
        // Whatever lies under a record's name that is no file of ours is
        // set aside, never removed: nothing of ours is a link, a directory
        // or a FIFO.
        if ((unpacked || bundle) && e.kind != entkind::file) {
            std::string text;
            readrecord(".", e.name, INRECORDMOST, text);
            continue;
        }
        if (unpacked) {
            // One of an earlier version, planted by a sender among its
            // packets, or whose packet is gone.
            if (h.kind != hidden::unpackedrec || !regular(h.file)) xremoveentry(".", e.name);
        } else if (h.kind == hidden::bundlerec) {
            std::string text;
            std::vector<std::string> ls;
            if (!readtext(e.name, text)) continue;
            ls = lines(text);
            size_t sp = ls.empty() ? std::string::npos : ls[0].find(' ', 2);
            sp = sp == std::string::npos ? sp : ls[0].find(' ', sp + 1);
            std::string path = sp == std::string::npos ? std::string() : ls[0].substr(sp + 1);
            // A record names the bundle it is kept for, and nothing else.
            if (!path.empty() && path.substr(path.rfind('/') + 1) != h.file) {
                if (!setaside(".", e.name, "it names " + path + ", not the bundle it was kept for"))
                    error("Cannot set aside %s, which names %s", e.name.c_str(), path.c_str());
                continue;
            }
            // Its bundle gone: everything it counted was stored.
            if (path.empty() || bundleline(path) != ls[0]) xremoveentry(".", e.name);
        } else if (h.kind == hidden::extracting) {
            xremoveentry(".", e.name);
        }
    }
    // Every record that was there (one swept away since is only looked for
    // in vain): what it holds is judged where it is read.
    for (const xentry& e : here)
        if (startswith(e.name, UNPACKED) || startswith(e.name, BUNDLE)) records.insert(e.name);
    recordsknown = true;
    dropextract();
}

void resetjournal() {
    gonebundles.clear();
    unsaved = nullptr;
    holdmarks = false;
    deferring = false;
    recordsknown = false;
    records.clear();
}

void flushstored() {
    if (xsyncfsall({netmail, "."}) != 0) error("Cannot flush %s to disk\n", shownpath(netmail).c_str());
    unflushed = false;
}

void flushdir(const std::string& dir) {
    if (xfsyncdir(dir) != 0) error("Cannot flush %s to disk\n", dir == "." ? shownpath(basedir).c_str() : dir.c_str());
}

bool newextract(std::string& dir) {
    // Made afresh at the first bundle of a run: whatever lies there (a link
    // among it) goes as itself. Beside the base directory's own files, so
    // that the unarchiver finds them where it always did.
    if (extracts == 0) dropextract();
    ++extracts;
    dir = extractname(extracts);
    // Mostly the name is free: it is looked at only when it is not. The
    // name is the program's own, spelled one way.
    if (xmkdirhere(dir) == 0) return true;
    if (!xthere(dir)) return false;
    xremovetree(dir);
    return xmkdirhere(dir) == 0;
}

void dropextract() {
    for (const xentry& e : xentrykinds("."))
        if (parsename(e.name).kind == hidden::extract) xremoveentry(".", e.name);
    extracts = 0;
}

}  // namespace fardel

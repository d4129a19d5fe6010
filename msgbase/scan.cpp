// The message index: one entry per message number, built from the headers
// of the netmail area so that matching every target walks memory, not files.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <new>

#include "base/base.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

std::vector<mbent> mb;
int16_t mnum = 0;

namespace {

// Where the last scan found each message's file (see `notefound`), for
// the packet builder's open: the file is "N.MSG" in some letter case in
// `founddir`, so a byte a number tells which (0: none known) where a path
// a number would cost a hub of thousands of messages megabytes.
std::string founddir;
std::vector<uint8_t> foundcase;
constexpr uint8_t FOUND = 1;  // then 2, 4, 8: "m", "s", "g" in lower case

// The files the scan kept open, in increasing order of their numbers, and
// of each only what its reopening would give: a hub keeps thousands open,
// and the reading state of a whole `msgfile` would cost ten times more. A
// deque grows without copying what it holds.
struct keptfile {
    int num;
    int fd;
    bool writable;
    std::string native;
    std::string whynot;
};
std::deque<keptfile> scanned;

uint8_t casebits(const std::string& native) {
    size_t dot = native.size() - 3;
    uint8_t bits = FOUND;
    for (size_t i = 0; i < 3; i++)
        if (std::islower(static_cast<unsigned char>(native[dot + i]))) bits = static_cast<uint8_t>(bits | 2 << i);
    return bits;
}

}  // namespace

bool takescanned(int n, msgfile& m) {
    m = msgfile{};
    auto at = std::lower_bound(scanned.begin(), scanned.end(), n,
                               [](const keptfile& k, int num) { return k.num < num; });
    if (at == scanned.end() || at->num != n || at->fd < 0) return false;
    m.fd = at->fd;
    m.native = std::move(at->native);
    m.writable = at->writable;
    m.whynot = std::move(at->whynot);
    m.kept = true;
    at->fd = -1;
    return true;
}

std::string msgfoundname(int n) {
    if (n <= 0 || static_cast<size_t>(n) >= foundcase.size()) return std::string();
    uint8_t bits = foundcase[static_cast<size_t>(n)];
    if (!(bits & FOUND)) return std::string();
    std::string name = std::to_string(n);
    name += '.';
    const char* letters = "MSG";
    for (size_t i = 0; i < 3; i++)
        name += static_cast<char>(bits & 2 << i ? std::tolower(static_cast<unsigned char>(letters[i])) : letters[i]);
    return name;
}

std::string msgfound(int n) {
    std::string name = msgfoundname(n);
    return name.empty() ? name : founddir + "/" + name;
}

void dropscanned() {
    for (keptfile& k : scanned) {
        if (k.fd < 0) continue;
        msgfile m;
        m.fd = k.fd;
        m.kept = true;
        msgclose(m);
    }
    scanned.clear();
    scanned.shrink_to_fit();
}

void resetfound() {
    foundcase.clear();
    foundcase.shrink_to_fit();
    founddir.clear();
    dropscanned();
}

int msgnumber(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    bool neg = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) neg = name[i++] == '-';
    long v = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        v = v * 10 + (name[i++] - '0');
        if (v > MAXMSGNUM) return -1;  // stop before the value could grow without bound
    }
    if (neg && v != 0) return -1;
    return static_cast<int>(v);
}

namespace {

// What one directory search found: the file count, the highest number, and
// the numbers that have entries, each once (1.MSG and 1.msg are two files
// but one message number).
struct listing {
    std::vector<findent> files;
    std::vector<int> numbers;
    int highest = 0;
};

listing search() {
    listing l;
    // Only the names count here: the search need not ask the file system
    // about every file the directory already shows as an ordinary one.
    l.files = xfindnames(netmail + "\\*.MSG");
    for (const findent& f : l.files) {
        int k = msgnumber(f.name);
        if (k < 0) continue;
        if (k > l.highest) l.highest = k;
        if (k > 0) l.numbers.push_back(k);
    }
    std::sort(l.numbers.begin(), l.numbers.end());
    l.numbers.erase(std::unique(l.numbers.begin(), l.numbers.end()), l.numbers.end());
    return l;
}

// Equal counts and highest numbers alone would also pass an area where one
// message was replaced by another; the index would then point at a file
// that is gone and miss the new one.
bool indexstands(const listing& l) {
    std::vector<int> indexed;
    for (int k = 1; k <= mnum && static_cast<size_t>(k) < mb.size(); ++k)
        if (mb[static_cast<size_t>(k)].present) indexed.push_back(k);
    int highpresent = indexed.empty() ? 0 : indexed.back();
    return static_cast<long>(l.files.size()) == static_cast<long>(indexed.size()) && l.highest == highpresent &&
           l.numbers == indexed;
}

// Every number up to the highest a message can have fits (numbers above it
// have no entry), whatever the number of targets: the index fails only
// when there is no memory for it.
void newindex(int highest) {
    size_t entries = static_cast<size_t>(highest) + static_cast<size_t>(std::max<int>(tnum, 0)) + 1;
    try {
        mb.assign(entries, mbent{});
    } catch (const std::bad_alloc&) {
        seterr(ERR_NOMEM);
        error("I can't handle this!  Purge or renumber your messages!");
    }
    mnum = static_cast<int16_t>(highest);
}

// The one listing serves for the present flags as well. The scan runs
// without the lock, and every message is judged again on its header read
// under the lock, so the index is only the list of numbers worth opening:
// a second search would narrow the window for a message written meanwhile
// without closing it (one written after it waits for the next run all the
// same), and would read and stat a directory of thousands once more. One
// listing also keeps the counts printed and the flags set from one moment.
void markpresent(const listing& l) {
    for (const findent& f : l.files) {
        int k = msgnumber(f.name);
        if (k >= 0 && k <= mnum) mb[static_cast<size_t>(k)].present = true;
    }
}

std::string lastcomponent(const std::string& native) {
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Files that carry one number (7.MSG and 7.msg, or 07.MSG): the message
// path reaches only one of them, so the others would wait unseen for ever.
void reporttwins(const listing& l) {
    if (l.files.size() == l.numbers.size()) return;
    std::vector<std::vector<const findent*>> bynumber(static_cast<size_t>(mnum) + 1);
    for (const findent& f : l.files) {
        int k = msgnumber(f.name);
        if (k > 0 && k <= mnum) bynumber[static_cast<size_t>(k)].push_back(&f);
    }
    for (int k = 1; k <= mnum; ++k) {
        const std::vector<const findent*>& same = bynumber[static_cast<size_t>(k)];
        if (same.size() < 2) continue;
        std::string used = lastcomponent(nativepath(msgpath(netmail, k)));
        for (const findent* f : same)
            if (f->native != used)
                std::printf("Message #%d is in more than one file; %s is left alone\n", k, f->native.c_str());
    }
}

// Where each message file lies as the listing spelt it, where that is the
// file the message path reaches (the only file of its number, named exactly
// "N.MSG" in some letter case): opening it then needs no case-blind lookup
// of the directory and the name again. Nothing where the message path
// itself must be looked up.
void notefound(const listing& l) {
    founddir = msgarea(netmail);
    foundcase.assign(static_cast<size_t>(mnum) + 1, 0);
    std::vector<uint8_t> seen(static_cast<size_t>(mnum) + 1, 0);
    std::string exact;
    for (const findent& f : l.files) {
        int k = msgnumber(f.name);
        if (k <= 0 || k > mnum) continue;
        size_t at = static_cast<size_t>(k);
        exact = std::to_string(k);
        exact += ".MSG";
        if (seen[at] < 2) ++seen[at];
        foundcase[at] = seen[at] == 1 && f.name == exact ? casebits(f.native) : 0;
    }
}

void readheaders(const listing& l, const std::function<bool(const msghdr&)>& keep) {
    notefound(l);
    dropscanned();
    std::string dir;
    std::string found;
    for (int k = 1; k <= mnum; ++k) {
        mbent& e = mb[static_cast<size_t>(k)];
        if (!e.present) continue;
        found = msgfound(k);
        if (found.empty() && dir.empty()) dir = msgarea(netmail);
        msghdr h{};
        bool read;
        if (keep) {
            msgfile m;
            read = scanhdr(found.empty() ? msgpath(dir, k) : found, h, m);
            if (read && m.fd >= 0 && keep(h) && msgkeepfd()) {
                scanned.push_back({k, m.fd, m.writable, std::move(m.native), std::move(m.whynot)});
                m = msgfile{};
            }
            msgclose(m);
        } else {
            read = readhdrpath(found.empty() ? msgpath(dir, k) : found, &h);
        }
        if (read) {
            e.net = h.destnet;
            e.node = h.destnode;
            e.attr = h.attr;
        } else {
            logerrorline(lasterr() == ERR_NONE ? std::string("shorter than a message header") : errtext());
            std::printf("Cannot read message #%d\n", k);
        }
    }
}

}  // namespace

void scan(const std::function<bool(const msghdr&)>& keep) {
    listing l = search();
    if (indexstands(l)) return;

    std::fflush(stdout);
    std::fputs("Scanning the message base.\n", stderr);
    newindex(l.highest);
    markpresent(l);
    reporttwins(l);
    readheaders(l, keep);

    if (l.files.size() == 1)
        std::printf("One message, number %d\n\n", l.highest);
    else
        std::printf("%d messages, highest is number %d\n\n", static_cast<int>(l.files.size()), l.highest);
}

}  // namespace fardel

// The case-folded listings of the directories that lookups searched, and
// the kernel's change notices that keep them exact.
//
// Each directory that a lookup had to search is kept as a case-folded
// listing, so that a directory of thousands of files is not read again for
// every name. The kernel's change notification keeps the listings exact:
// every name added or removed (by this program or any other) is applied as
// it comes, and a listing is read again only when the notices were lost.
// Where no notices can be had, a listing is read again on a miss when the
// directory's time has changed, and also when that time was so close to the
// reading that a change in the same clock tick could have gone unseen.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/listings.h"
#include "platform/text.h"

namespace fardel {

namespace {

using plat::joinpath;
using plat::lexists;

// The names of one directory, found by their upper-case form. A netmail
// area holds tens of thousands of names, and a run adds one or two for each
// message it stores: each name is kept once, in one block of text, with a
// table of where each starts, instead of as strings, nodes and lists of
// its own (four allocations a name, five times the memory).
class nameset {
public:
    // The names held (every case of each).
    size_t size() const { return live_; }

    void clear() {
        text_.clear();
        slots_.clear();
        live_ = filled_ = dead_ = 0;
    }

    void add(const std::string& n) {
        if (n.empty()) return;
        uint32_t h = hashof(upcase(n));
        if (find(n, h)) return;
        // Grown, or the text mostly names removed since.
        if ((filled_ + 1) * 4 > slots_.size() * 3 || (dead_ > 4096 && dead_ * 2 > text_.size())) rebuild();
        put(n.c_str(), h);
        ++live_;
    }

    void drop(const std::string& n) {
        if (slot* s = find(n, hashof(upcase(n)))) {
            dead_ += n.size() + 1;
            s->at = GONE;
            --live_;
        }
    }

    bool has(const std::string& n) { return find(n, hashof(upcase(n))) != nullptr; }

    // The first in byte order of the names whose upper-case form is `up`;
    // false when there is none.
    bool first(const std::string& up, std::string& out) const {
        if (slots_.empty()) return false;
        uint32_t h = hashof(up);
        bool any = false;
        for (size_t i = h & mask(); slots_[i].at != EMPTY; i = (i + 1) & mask()) {
            const slot& s = slots_[i];
            if (s.at == GONE || s.hash != h) continue;
            const char* n = nameat(s.at);
            if (upcase(n) != up || (any && out.compare(n) <= 0)) continue;
            out = n;
            any = true;
        }
        return any;
    }

    // Every name, in no order.
    void all(std::vector<std::string>& out) const {
        for (const slot& s : slots_)
            if (s.at != EMPTY && s.at != GONE) out.emplace_back(nameat(s.at));
    }

private:
    static const uint32_t EMPTY = 0xFFFFFFFFu;
    static const uint32_t GONE = 0xFFFFFFFEu;
    struct slot {
        uint32_t at = EMPTY;  // where the name starts in the text
        uint32_t hash = 0;    // of its upper-case form
    };
    std::string text_;  // the names, each ended by a NUL
    std::vector<slot> slots_;
    size_t live_ = 0, filled_ = 0, dead_ = 0;

    static uint32_t hashof(const std::string& up) {
        uint32_t h = 2166136261u;
        for (unsigned char c : up) h = (h ^ c) * 16777619u;
        return h;
    }
    size_t mask() const { return slots_.size() - 1; }

    // The slot of the name `n`, whose upper-case form hashes to `h`.
    slot* find(const std::string& n, uint32_t h) {
        if (slots_.empty()) return nullptr;
        for (size_t i = h & mask(); slots_[i].at != EMPTY; i = (i + 1) & mask()) {
            slot& s = slots_[i];
            if (s.at != GONE && s.hash == h && n == nameat(s.at)) return &s;
        }
        return nullptr;
    }
    const char* nameat(uint32_t at) const { return text_.c_str() + at; }

    void put(const char* n, uint32_t h) {
        size_t i = h & mask();
        while (slots_[i].at != EMPTY && slots_[i].at != GONE) i = (i + 1) & mask();
        if (slots_[i].at == EMPTY) ++filled_;
        slots_[i].at = static_cast<uint32_t>(text_.size());
        slots_[i].hash = h;
        text_.append(n).push_back('\0');
    }

    // Room for more, without the removed names: moved over from the old
    // text and table, with their hashes, and no copy of them on the way.
    void rebuild() {
        std::string text;
        text.swap(text_);
        std::vector<slot> was;
        was.swap(slots_);
        size_t cap = 16;
        while (cap * 3 < (live_ + 1) * 8) cap *= 2;  // half full at most
        slots_.assign(cap, slot());
        text_.reserve(text.size() - dead_);
        filled_ = dead_ = 0;
        for (const slot& s : was)
            if (s.at != EMPTY && s.at != GONE) put(text.c_str() + s.at, s.hash);
    }
};

struct listing {
    struct timespec mtime {};
    bool racy = true;     // read within the tick of its last change
    bool local = false;   // on a file system whose every change the notices report
    int wd = -1;          // its watch, -1 when it has none
    bool touched = false; // notices applied since its time was taken
    bool stale = false;   // must be read again
    nameset names;
};

std::unordered_map<std::string, listing> dircache;
std::unordered_map<int, std::vector<std::string>> watched;  // watch to keys
int notifyfd = -2;  // -2 not opened yet, -1 not available
bool usenotify = true;

bool samemtime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void addname(listing& l, const std::string& n) { l.names.add(n); }

void dropname(listing& l, const std::string& n) { l.names.drop(n); }

void dropwatches();

pid_t notifyowner = -1;  // the process that opened the handle

// The handle closes with the program, and the kernel makes the exit wait
// some 7 ms for the watches still on it; taken off first, they cost a
// fraction of that. Only by the process that put them on: the watches of a
// copy made by fork are the same watches.
void dropwatchesatexit() {
    if (notifyfd >= 0 && ::getpid() == notifyowner) dropwatches();
}

int watchdir(const std::string& dir) {
    if (notifyfd == -2) {
        notifyfd = usenotify ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
        notifyowner = ::getpid();
        static bool atend = false;
        if (notifyfd >= 0 && !atend) atend = std::atexit(dropwatchesatexit) == 0;
    }
    if (notifyfd < 0) return -1;
    int wd = ::inotify_add_watch(notifyfd, dir.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return -1;
    std::vector<std::string>& keys = watched[wd];
    if (std::find(keys.begin(), keys.end(), dir) == keys.end()) keys.push_back(dir);
    return wd;
}

}  // namespace

// Applies every notice that has come in.
void plat::takenotices() {
    if (notifyfd < 0) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = ::read(notifyfd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                for (auto& d : dircache) d.second.stale = true;
                continue;
            }
            auto w = watched.find(ev->wd);
            if (w == watched.end()) continue;
            for (const std::string& key : w->second) {
                auto it = dircache.find(key);
                if (it == dircache.end() || it->second.wd != ev->wd) continue;
                listing& l = it->second;
                if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    l.stale = true;
                    l.wd = -1;
                } else if (ev->len > 0) {
                    std::string name = ev->name;
                    if (ev->mask & (IN_CREATE | IN_MOVED_TO))
                        addname(l, name);
                    else if (ev->mask & (IN_DELETE | IN_MOVED_FROM))
                        dropname(l, name);
                    l.touched = true;
                }
            }
            if (ev->mask & IN_IGNORED) watched.erase(w);
        }
        // The kernel hands out as many notices as fit: with room left for
        // the largest one, the queue was empty, and asking again would only
        // be told so.
        if (static_cast<size_t>(n) + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
    }
}

namespace {

// File systems that only this machine's kernel writes to: every change,
// whoever makes it, reaches the change notices. On any other (a network
// file system, one in user space, an overlay whose lower layers change
// underneath) a change can come without a notice.
bool localfs(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL:      // ext2, ext3, ext4
        case 0x01021994UL:  // tmpfs
        case 0x858458F6UL:  // ramfs
        case 0x58465342UL:  // xfs
        case 0x9123683EUL:  // btrfs
        case 0xF2F52010UL:  // f2fs
            return true;
        default:
            return false;
    }
}

bool readlisting(const std::string& dir, listing& l, bool watch) {
    // Watching starts before the reading, so that no change falls between.
    l.wd = watch ? watchdir(dir) : -1;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    struct stat st;
    if (::fstat(::dirfd(d), &st) != 0) {
        int e = errno;
        ::closedir(d);
        errno = e;
        return false;
    }
    l.mtime = st.st_mtim;
    l.local = l.wd >= 0 && localfs(::dirfd(d));
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    l.racy = st.st_mtim.tv_sec + 2 >= now.tv_sec;
    l.names.clear();
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        l.names.add(n);
    }
    ::closedir(d);
    return true;
}

// True when a miss in the listing can be believed.
bool stillcurrent(const std::string& dir, listing& l) {
    // Where the notices see every change, having applied them is enough:
    // the directory's time can tell nothing more.
    if (l.wd >= 0 && l.local) {
        l.touched = false;
        return true;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (l.wd >= 0) {
        // The notices have brought it up to date; its time follows them.
        if (l.touched) {
            l.mtime = st.st_mtim;
            l.touched = false;
            return true;
        }
        // A directory's time that changed without a notice: a change made
        // where the kernel cannot see it (a network file system).
        return samemtime(st.st_mtim, l.mtime);
    }
    return !l.racy && samemtime(st.st_mtim, l.mtime);
}

}  // namespace

namespace plat {

std::string lookupin(const std::string& dir, const std::string& name) {
    std::string f = upcase(name);
    if (dir.empty() || dir[0] != '/') {
        // Without an absolute key a cached listing could outlive a change
        // of directory; such lookups are rare (no current directory).
        listing l;
        std::string found;
        if (!readlisting(dir.empty() ? "." : dir, l, false) || !l.names.first(f, found)) return "";
        return found;
    }
    takenotices();
    auto it = dircache.find(dir);
    std::string found;
    if (it != dircache.end() && !it->second.stale) {
        listing& l = it->second;
        if (l.names.first(f, found)) {
            if (lexists(joinpath(dir, found))) return found;
        } else if (stillcurrent(dir, l)) {
            return "";
        }
    }
    listing l;
    if (!readlisting(dir, l, true)) {
        dircache.erase(dir);
        return "";
    }
    if (!l.names.first(f, found)) found.clear();
    dircache[dir] = std::move(l);
    return found;
}

bool watchednames(const std::string& dir, std::vector<std::string>& names) {
    if (dir.empty() || dir[0] != '/' || !usenotify) return false;
    takenotices();
    auto it = dircache.find(dir);
    if (it == dircache.end() || it->second.stale) {
        listing l;
        if (!readlisting(dir, l, true)) {
            dircache.erase(dir);
            return false;
        }
        it = dircache.insert_or_assign(dir, std::move(l)).first;
    }
    const listing& l = it->second;
    if (l.wd < 0 || !l.local) return false;
    names.clear();
    names.reserve(l.names.size());
    l.names.all(names);
    return true;
}

namespace {

listing* cachedparent(const std::string& native, std::string& name) {
    std::string a = absnative(native);
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    size_t slash = a.rfind('/');
    if (slash == std::string::npos) return nullptr;
    std::string dir = slash == 0 ? "/" : a.substr(0, slash);
    name = a.substr(slash + 1);
    auto it = dircache.find(dir);
    if (it == dircache.end() || name.empty() || name == "." || name == "..") return nullptr;
    return &it->second;
}

}  // namespace

void notecreated(const std::string& native) {
    std::string name;
    if (listing* l = cachedparent(native, name)) addname(*l, name);
}

void noteremoved(const std::string& native) {
    std::string name;
    if (listing* l = cachedparent(native, name)) dropname(*l, name);
}

bool fromnotices(const std::string& dir, const std::string& c, std::string& found) {
    if (notifyfd < 0) return false;
    auto it = dircache.find(dir);
    if (it == dircache.end() || it->second.wd < 0 || it->second.stale) return false;
    listing& l = it->second;
    if (l.names.has(c)) {
        found = c;
        return true;
    }
    if (!l.names.first(upcase(c), found)) {
        found.clear();
        // A directory on a network file system changes unseen; its time
        // tells.
        return stillcurrent(dir, l);
    }
    return true;
}

}  // namespace plat

namespace {

// Closing the notice handle makes the kernel wait until every watch is torn
// down, milliseconds each time; the watches are taken off instead, and the
// notices they leave behind are read and thrown away.
void dropwatches() {
    if (notifyfd < 0) return;
    for (const auto& w : watched) ::inotify_rm_watch(notifyfd, w.first);
    watched.clear();
    alignas(struct inotify_event) char buf[16384];
    while (::read(notifyfd, buf, sizeof buf) > 0) {
    }
}

}  // namespace

void xforgetdirs() {
    int e = errno;
    dircache.clear();
    plat::forgetcwd();
    plat::forgetflushdirs();
    dropwatches();
    watched.clear();
    // Where notices could not be had, the next listing tries again.
    if (notifyfd == -1) notifyfd = -2;
    errno = e;
}

namespace plat {

void forgetunwatched() {
    takenotices();
    for (auto it = dircache.begin(); it != dircache.end();) {
        if (it->second.wd < 0 || it->second.stale)
            it = dircache.erase(it);
        else
            ++it;
    }
}

}  // namespace plat

void xwatchdirs(bool on) {
    xforgetdirs();
    if (!on && notifyfd >= 0) {
        ::close(notifyfd);
        notifyfd = -2;
    }
    usenotify = on;
}

}  // namespace fardel

// System paths to native ones: drive letters, each drive's own current
// directory, and names found without regard to letter case.
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

// ------------------------------------------------------- listing cache
//
// Each directory that a lookup had to search is kept as a case-folded
// listing, so that a directory of thousands of files is not read again for
// every name. The kernel's change notification keeps the listings exact:
// every name added or removed (by this program or any other) is applied as
// it comes, and a listing is read again only when the notices were lost.
// Where no notices can be had, a listing is read again on a miss when the
// directory's time has changed, and also when that time was so close to the
// reading that a change in the same clock tick could have gone unseen.

namespace {

std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

bool lexists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

struct listing {
    struct timespec mtime {};
    bool racy = true;     // read within the tick of its last change
    bool local = false;   // on a file system whose every change the notices report
    int wd = -1;          // its watch, -1 when it has none
    bool touched = false; // notices applied since its time was taken
    bool stale = false;   // must be read again
    // Upper-case name to the names on disk, in byte order.
    std::unordered_map<std::string, std::vector<std::string>> names;
};

std::unordered_map<std::string, listing> dircache;

// The current directory as last read. Only this layer moves the process;
// code that moves it some other way (tests do) says so with
// `xresetdrives`, and a walk that finds nothing where the remembered
// directory should be reads it again.
std::string cwdseen;
bool cwdknown = false;
std::unordered_map<int, std::vector<std::string>> watched;  // watch to keys
int notifyfd = -2;  // -2 not opened yet, -1 not available
bool usenotify = true;

bool samemtime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void addname(listing& l, const std::string& n) {
    std::vector<std::string>& v = l.names[upcase(n)];
    auto at = std::lower_bound(v.begin(), v.end(), n);
    if (at == v.end() || *at != n) v.insert(at, n);
}

void dropname(listing& l, const std::string& n) {
    auto it = l.names.find(upcase(n));
    if (it == l.names.end()) return;
    std::vector<std::string>& v = it->second;
    auto at = std::lower_bound(v.begin(), v.end(), n);
    if (at != v.end() && *at == n) v.erase(at);
    if (v.empty()) l.names.erase(it);
}

int watchdir(const std::string& dir) {
    if (notifyfd == -2) notifyfd = usenotify ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    if (notifyfd < 0) return -1;
    int wd = ::inotify_add_watch(notifyfd, dir.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return -1;
    std::vector<std::string>& keys = watched[wd];
    if (std::find(keys.begin(), keys.end(), dir) == keys.end()) keys.push_back(dir);
    return wd;
}

// Applies every notice that has come in.
void takenotices() {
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
    // Names come in any order: each group is put in byte order once at the
    // end instead of at every insertion.
    std::vector<std::vector<std::string>*> groups;
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        std::vector<std::string>& v = l.names[upcase(n)];
        v.emplace_back(n);
        if (v.size() == 2) groups.push_back(&v);
    }
    ::closedir(d);
    for (std::vector<std::string>* v : groups) std::sort(v->begin(), v->end());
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
        if (!readlisting(dir.empty() ? "." : dir, l, false)) return "";
        auto n = l.names.find(f);
        return n == l.names.end() ? "" : n->second.front();
    }
    takenotices();
    auto it = dircache.find(dir);
    if (it != dircache.end() && !it->second.stale) {
        listing& l = it->second;
        auto n = l.names.find(f);
        if (n != l.names.end()) {
            if (lexists(join(dir, n->second.front()))) return n->second.front();
        } else if (stillcurrent(dir, l)) {
            return "";
        }
    }
    listing l;
    if (!readlisting(dir, l, true)) {
        dircache.erase(dir);
        return "";
    }
    auto n = l.names.find(f);
    std::string found = n == l.names.end() ? "" : n->second.front();
    dircache[dir] = std::move(l);
    return found;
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
    cwdknown = false;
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

// ------------------------------------------------------------- drives

namespace {

struct drive {
    bool mapped = false;
    std::string root;      // as the map gives it, without a trailing slash
    std::string realroot;  // with symbolic links resolved, to compare
    std::string cwd;       // native absolute path under root
};

drive drives[26];
int curdrive = -1;  // index into drives, -1 when none is selected
bool loaded = false;

std::string readcwd() {
    std::vector<char> buf(256);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string realof(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return p;
    std::string s = r;
    std::free(r);
    return s;
}

void loaddrives() {
    if (loaded) return;
    loaded = true;
    int e = errno;
    for (drive& d : drives) d = drive();
    curdrive = -1;
    const char* map = std::getenv("FARDEL_DRIVES");
    for (std::string entry : plat::splitlist(map ? map : "", ';')) {
        size_t first = entry.find_first_not_of(" \t");
        size_t last = entry.find_last_not_of(" \t");
        entry = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
        if (entry.size() < 3 || entry[1] != '=' || entry[2] != '/') continue;
        char l = entry[0];
        if (l >= 'a' && l <= 'z') l = static_cast<char>(l - 'a' + 'A');
        if (l < 'A' || l > 'Z') continue;
        std::string root = entry.substr(2);
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        drive& d = drives[l - 'A'];
        d.mapped = true;
        d.root = root;
        d.realroot = realof(root);
        d.cwd = root;
    }
    errno = e;
}

int driveletter(const std::string& p) {
    if (p.size() >= 2 && p[1] == ':') {
        char c = p[0];
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
    }
    return -1;
}

std::vector<std::string> split(const std::string& p) {
    std::vector<std::string> v;
    size_t pos = 0;
    while (pos < p.size()) {
        size_t end = p.find('/', pos);
        if (end == std::string::npos) end = p.size();
        if (end > pos) v.push_back(p.substr(pos, end - pos));
        pos = end + 1;
    }
    return v;
}

// Adds components to `comps`. On a drive a ".." never climbs above the
// drive's root, as at home; elsewhere the system resolves it.
void addcomps(std::vector<std::string>& comps, const std::string& rest, bool ondrive) {
    for (const std::string& c : split(rest)) {
        if (c == ".") continue;
        if (c == ".." && ondrive) {
            if (!comps.empty()) comps.pop_back();
            continue;
        }
        comps.push_back(c);
    }
}

}  // namespace

namespace plat {

std::string proccwd() {
    if (!cwdknown) {
        cwdseen = readcwd();
        cwdknown = !cwdseen.empty();
    }
    return cwdseen;
}

std::string absnative(const std::string& native) {
    if (!native.empty() && native[0] == '/') return native;
    std::string cwd = proccwd();
    if (cwd.empty()) return native;
    if (native.empty() || native == ".") return cwd;
    return join(cwd, native);
}

}  // namespace plat

namespace {

// A system path taken apart: where it starts (a drive's root, "/", or ""
// for the current directory) and its components, with a drive's ".."
// already applied.
struct spelledpath {
    std::string base;
    std::vector<std::string> comps;
    bool trailing = false;  // ended in a separator
};

// False for a drive letter that no map names.
bool parsepath(const std::string& syspath, spelledpath& sp) {
    std::string p = syspath;
    for (char& c : p)
        if (c == '\\') c = '/';
    int d = driveletter(p);
    if (d >= 0) {
        if (!drives[d].mapped) return false;
        const drive& dr = drives[d];
        sp.base = dr.root;
        std::string rest = p.substr(2);
        if (rest.empty() || rest[0] != '/') {
            std::string under = dr.cwd.size() > dr.root.size() ? dr.cwd.substr(dr.root.size()) : "";
            addcomps(sp.comps, under, true);
        }
        addcomps(sp.comps, rest, true);
    } else if (syspath[0] == '\\' && curdrive >= 0) {
        sp.base = drives[curdrive].root;
        addcomps(sp.comps, p, true);
    } else if (p[0] == '/') {
        sp.base = "/";
        addcomps(sp.comps, p, false);
    } else {
        addcomps(sp.comps, p, false);
    }
    sp.trailing = p.back() == '/' && !sp.comps.empty();
    return true;
}

// The spelled native form of a system path that needs no taking apart:
// no drive, no empty, "." or ".." component, no trailing separator, and no
// leading backslash while a drive is current (which would start at the
// drive's root); backslashes become slashes. Most paths the system hands
// down are such ("netmail\\LASTREAD", the netmail directory joined with a
// name the search found), and taking them apart into component strings and
// joining them again was most of the cost of an open. False for any other.
bool plainpath(const std::string& p, std::string& out) {
    size_t n = p.size();
    if (n == 0 || p[n - 1] == '/' || p[n - 1] == '\\' || (n >= 2 && p[1] == ':')) return false;
    if (p[0] == '\\' && curdrive >= 0) return false;
    size_t start = p[0] == '/' || p[0] == '\\' ? 1 : 0;
    if (start == n) return false;
    for (size_t i = start; i <= n; ++i) {
        if (i < n && p[i] != '/' && p[i] != '\\') continue;
        size_t len = i - start;
        if (len == 0 || (len == 1 && p[start] == '.') || (len == 2 && p[start] == '.' && p[start + 1] == '.'))
            return false;
        start = i + 1;
    }
    out = p;
    for (char& c : out)
        if (c == '\\') c = '/';
    return true;
}

// The path exactly as spelled.
std::string asspelled(const spelledpath& sp) {
    std::string r = sp.base;
    for (const std::string& c : sp.comps) r = join(r, c);
    return r;
}

std::string finished(std::string r, const spelledpath& sp) {
    if (r.empty()) r = ".";
    if (sp.trailing) r += "/";
    return r;
}

// Component `c` of the native directory `dir` from a listing that the
// notices keep exact, without asking the file system: `c` itself when it
// is there, else the first name equal to it without regard to case, ""
// when there is none. False when no such listing can answer.
bool fromnotices(const std::string& dir, const std::string& c, std::string& found) {
    if (notifyfd < 0) return false;
    auto it = dircache.find(dir);
    if (it == dircache.end() || it->second.wd < 0 || it->second.stale) return false;
    listing& l = it->second;
    auto n = l.names.find(upcase(c));
    if (n == l.names.end()) {
        found.clear();
        // A directory on a network file system changes unseen; its time
        // tells.
        return stillcurrent(dir, l);
    }
    const std::vector<std::string>& v = n->second;
    found = std::find(v.begin(), v.end(), c) != v.end() ? c : v.front();
    return true;
}

// Each component found without regard to case, an exact name first; from
// the first component that does not exist on, the rest is kept as spelled.
std::string findcase(const spelledpath& sp, std::string* absolute = nullptr, bool again = false) {
    bool remembered = sp.base.empty() && cwdknown;
    std::string dirabs = sp.base.empty() ? plat::proccwd() : sp.base;
    std::string shown = sp.base;
    bool missing = false;
    takenotices();
    for (const std::string& c : sp.comps) {
        std::string name = c;
        if (!missing && c != "..") {
            std::string found;
            if (!fromnotices(dirabs, c, found)) {
                if (lexists(join(dirabs, c)))
                    found = c;
                else
                    found = plat::lookupin(dirabs, c);
            }
            if (found.empty()) {
                // The remembered directory may have moved under another
                // name: ask where we are before believing the miss.
                if (remembered && !again && &c == &sp.comps.front() && readcwd() != cwdseen) {
                    cwdknown = false;
                    return findcase(sp, absolute, true);
                }
                missing = true;
            } else {
                name = found;
            }
        }
        dirabs = join(dirabs, name);
        shown = join(shown, name);
    }
    if (absolute) *absolute = !dirabs.empty() && dirabs[0] == '/' ? dirabs : std::string();
    return shown;
}

}  // namespace

std::string nativepath(const std::string& syspath) {
    loaddrives();
    int olderr = errno;
    std::string fast;
    bool plain = plainpath(syspath, fast);
    if (plain && lexists(fast)) {
        errno = olderr;
        return fast;
    }
    spelledpath sp;
    if (syspath.empty() || !parsepath(syspath, sp)) {
        errno = ENOENT;
        return std::string();
    }
    // A plain path is its spelled form, which was just found missing.
    std::string result = plain ? fast : asspelled(sp);
    if (!result.empty() && (plain || !lexists(result))) result = findcase(sp);
    // The lookups' own misses are no failure of the caller's.
    errno = olderr;
    return finished(result, sp);
}

namespace plat {

std::string spelled(const std::string& syspath) {
    loaddrives();
    std::string fast;
    if (plainpath(syspath, fast)) return fast;
    spelledpath sp;
    if (syspath.empty() || !parsepath(syspath, sp)) {
        errno = ENOENT;
        return std::string();
    }
    return finished(asspelled(sp), sp);
}

std::string missedcase(const std::string& syspath, std::string* absolute) {
    loaddrives();
    if (absolute) absolute->clear();
    int olderr = errno;
    spelledpath sp;
    if (syspath.empty() || !parsepath(syspath, sp)) return std::string();
    std::string r = asspelled(sp);
    if (!r.empty()) r = findcase(sp, absolute);
    errno = olderr;
    return finished(r, sp);
}

}  // namespace plat

// ------------------------------------------------- drives and directories

std::string xgetcwd() {
    loaddrives();
    return readcwd();
}

void xsetdrive(int drive) {
    loaddrives();
    if (drive < 1 || drive > 26 || !drives[drive - 1].mapped) return;
    struct drive& d = drives[drive - 1];
    int e = errno;
    cwdknown = false;
    if (::chdir(d.cwd.c_str()) != 0) {
        // Its directory has gone; the root is where the drive starts.
        if (::chdir(d.root.c_str()) != 0) {
            errno = e;
            return;
        }
        d.cwd = d.root;
    }
    curdrive = drive - 1;
    errno = e;
}

int xchdir(const std::string& syspath) {
    loaddrives();
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int d = driveletter(syspath);
    if (d >= 0) {
        struct stat st;
        if (::stat(np.c_str(), &st) != 0) return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        if (d == curdrive) {
            cwdknown = false;
            if (::chdir(np.c_str()) != 0) return -1;
        }
        while (np.size() > drives[d].root.size() && np.back() == '/') np.pop_back();
        drives[d].cwd = np;
        return 0;
    }
    cwdknown = false;
    if (::chdir(np.c_str()) != 0) return -1;
    std::string now = plat::proccwd();
    if (curdrive >= 0) {
        // Within the current drive's tree the drive follows; a directory
        // outside every drive leaves no drive selected.
        drive& dr = drives[curdrive];
        const std::string& rr = dr.realroot;
        if (now == rr)
            dr.cwd = dr.root;
        else if (rr == "/" && !now.empty())
            dr.cwd = dr.root == "/" ? now : dr.root + now;
        else if (now.compare(0, rr.size() + 1, rr + "/") == 0)
            dr.cwd = dr.root + now.substr(rr.size());
        else
            curdrive = -1;
    }
    return 0;
}

void xresetdrives() {
    cwdknown = false;
    loaded = false;
    loaddrives();
}

}  // namespace fardel

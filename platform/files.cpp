// Files, directories, the directory search and DOS text streams.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// An open stream must not leak into the archivers and unarchivers.
std::string cloexecmode(const char* mode) { return std::string(mode) + "e"; }

std::string lastcomp(const std::string& native) {
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

std::string dirof(const std::string& native) {
    size_t slash = native.rfind('/');
    if (slash == std::string::npos) return std::string();
    return native.substr(0, slash + 1);
}

}  // namespace

// Calls that create must see a name that exists in another case before
// they make a new one, so they look every component up first. Calls that
// do not create try the name as spelled, which is all they need when it is
// exact, and look it up without regard to case only when that finds
// nothing.
namespace {

bool missed(int e) { return e == ENOENT || e == ENOTDIR; }

// The case-insensitive form of a path whose spelled form `np` found
// nothing, or "" when it is that same path. The error stays as it was.
std::string otherform(const std::string& syspath, const std::string& np) {
    std::string cp = plat::missedcase(syspath);
    return cp == np ? std::string() : cp;
}

FILE* openfile(const std::string& np, const char* mode) {
    FILE* f = std::fopen(np.c_str(), cloexecmode(mode).c_str());
    if (!f) return nullptr;
    // The system reads and writes files; a directory that opens for
    // reading here would fail only at the first read, at home it fails now.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

// Runs `op` on the spelled form, then on the case-insensitive one when
// that found nothing; the native path it worked on goes to `np`. A call
// that works in the end leaves the error number as it was.
template <class Op>
int spelledfirst(const std::string& syspath, std::string& np, Op op) {
    int e = errno;
    np = plat::spelled(syspath);
    if (np.empty()) return -1;
    if (op(np) == 0) return 0;
    if (!missed(errno)) return -1;
    std::string cp = otherform(syspath, np);
    if (cp.empty()) return -1;
    np = cp;
    if (op(np) != 0) return -1;
    errno = e;
    return 0;
}

int statfile(const std::string& syspath, struct stat& st, std::string& np) {
    return spelledfirst(syspath, np, [&st](const std::string& p) { return ::stat(p.c_str(), &st); });
}

}  // namespace

FILE* xfopen(const std::string& syspath, const char* mode) {
    if (mode[0] == 'w' || mode[0] == 'a') {
        std::string np = nativepath(syspath);
        if (np.empty()) return nullptr;
        FILE* f = openfile(np, mode);
        if (f) plat::notecreated(np);
        return f;
    }
    int e = errno;
    std::string np = plat::spelled(syspath);
    if (np.empty()) return nullptr;
    FILE* f = openfile(np, mode);
    if (!f && missed(errno)) {
        std::string cp = otherform(syspath, np);
        if (!cp.empty()) f = openfile(cp, mode);
    }
    if (f) errno = e;
    return f;
}

FILE* xcreate(const std::string& syspath) {
    // Mostly the name is new: the walk answers from the listings, where
    // asking for the spelled name first would only cost a call.
    if (plat::spelled(syspath).empty()) return nullptr;
    std::string abs;
    std::string np = plat::missedcase(syspath, &abs);
    // The lookup has turned a name that exists in another case into that
    // name, so the exclusive creation ("x") refuses it as well.
    FILE* f = std::fopen(np.c_str(), "wb+xe");
    if (f) plat::notecreated(abs.empty() ? np : abs);
    return f;
}

bool xexists(const std::string& syspath) {
    struct stat st;
    std::string np;
    return statfile(syspath, st, np) == 0;
}

bool xtaken(const std::string& syspath) {
    int e = errno;
    std::string np = nativepath(syspath);
    struct stat st;
    bool taken = !np.empty() && ::lstat(np.c_str(), &st) == 0;
    errno = e;
    return taken;
}

int xstat(const std::string& syspath, xstatinfo& info) {
    struct stat st;
    std::string np;
    if (statfile(syspath, st, np) != 0) return -1;
    info.size = static_cast<int64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtime);
    info.isdir = S_ISDIR(st.st_mode);
    return 0;
}

bool xsamefile(const std::string& a, const std::string& b) {
    int e = errno;
    struct stat sa, sb;
    std::string na, nb;
    bool same = statfile(a, sa, na) == 0 && statfile(b, sb, nb) == 0 && sa.st_dev == sb.st_dev &&
                sa.st_ino == sb.st_ino;
    errno = e;
    return same;
}

void xcutclose(FILE* f, const std::string& syspath, int64_t size) {
    int e = errno;
    __fpurge(f);
    if (size > 0 && ::ftruncate(::fileno(f), static_cast<off_t>(size)) != 0) {
        // Nothing more can be done: what was complete is still in front.
    }
    std::fclose(f);
    if (size <= 0) xremove(syspath);
    errno = e;
}

int xremove(const std::string& syspath) {
    std::string np;
    if (spelledfirst(syspath, np, [](const std::string& p) { return ::unlink(p.c_str()); }) != 0) return -1;
    plat::noteremoved(np);
    return 0;
}

int xrename(const std::string& from, const std::string& to) {
    std::string nf = nativepath(from);
    if (nf.empty()) return -1;
    std::string nt = nativepath(to);
    if (nt.empty()) return -1;
    struct stat a, b;
    if (::lstat(nf.c_str(), &a) != 0) return -1;
    if (::lstat(nt.c_str(), &b) == 0) {
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
            // At home a rename never replaces a file; here it must not
            // silently destroy one either.
            errno = EEXIST;
            return -1;
        }
        // The same file in another case: give it the new spelling.
        std::string spelled = to;
        for (char& c : spelled)
            if (c == '\\') c = '/';
        nt = dirof(nt) + lastcomp(spelled);
        if (nt == nf) return 0;
    }
    if (::renameat2(AT_FDCWD, nf.c_str(), AT_FDCWD, nt.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return -1;
        // A file system without the no-replace rename: a hard link fails
        // on an existing name just the same.
        if (::link(nf.c_str(), nt.c_str()) != 0) return -1;
        if (::unlink(nf.c_str()) != 0) {
            int e = errno;
            ::unlink(nt.c_str());
            errno = e;
            return -1;
        }
    }
    plat::noteremoved(nf);
    plat::notecreated(nt);
    return 0;
}

namespace {

// Gives or takes the owner's write permission, the other permissions left
// as they are.
int ownerwrite(const std::string& syspath, bool writable) {
    struct stat st;
    std::string np;
    if (statfile(syspath, st, np) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    mode = writable ? mode | S_IWUSR : mode & ~static_cast<mode_t>(S_IWUSR);
    return ::chmod(np.c_str(), mode) == 0 ? 0 : -1;
}

}  // namespace

int xsetattrnone(const std::string& syspath) { return ownerwrite(syspath, true); }

int xsetreadonly(const std::string& syspath) { return ownerwrite(syspath, false); }

int xmkdir(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    if (::mkdir(np.c_str(), 0777) != 0) return -1;
    plat::notecreated(np);
    return 0;
}

int xrmdir(const std::string& syspath) {
    std::string np;
    if (spelledfirst(syspath, np, [](const std::string& p) { return ::rmdir(p.c_str()); }) != 0) return -1;
    plat::noteremoved(np);
    return 0;
}

// ------------------------------------------------------ directory search

namespace {

// '*' takes any run of characters, '?' exactly one; at the end of the
// name a '?' may also take nothing, as the home platform pads names.
bool globmatch(const std::string& p, const std::string& n) {
    size_t pi = 0, ni = 0, star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && (p[pi] == '*' || p[pi] == '?')) ++pi;
    return pi == p.size();
}

// A pattern split once at its last ".", upper-cased, for matching many
// names.
struct wildpat {
    bool dotted = false;
    std::string whole, base, ext;
    explicit wildpat(const std::string& pattern) : whole(upcase(pattern)) {
        size_t pdot = whole.rfind('.');
        if (pdot == std::string::npos) return;
        dotted = true;
        base = whole.substr(0, pdot);
        ext = whole.substr(pdot + 1);
    }
    // `n` is upper case already.
    bool matches(const std::string& n) const {
        if (!dotted) return globmatch(whole, n);
        size_t ndot = n.rfind('.');
        if (ndot == std::string::npos) return globmatch(base, n) && globmatch(ext, std::string());
        return globmatch(base, n.substr(0, ndot)) && globmatch(ext, n.substr(ndot + 1));
    }
};

}  // namespace

bool wildmatch(const std::string& pattern, const std::string& name) {
    return wildpat(pattern).matches(upcase(name));
}

void dosdatetime(int64_t t, uint16_t& date, uint16_t& time) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    int year;
    if (::localtime_r(&tt, &tm))
        year = tm.tm_year + 1900;
    else
        year = t < 0 ? 0 : 9999;
    if (year < 1980) {
        date = (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {
        date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second
    date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2));
}

namespace {

// The files of one directory mostly share a few seconds of writing, and
// the breakdown into local time is the dearest part of a search: each
// second is broken down once per search.
struct dostimes {
    struct slot {
        bool used = false;
        int64_t t = 0;
        uint16_t date = 0, time = 0;
    } slots[16];
    void get(int64_t t, uint16_t& date, uint16_t& time) {
        slot& s = slots[static_cast<uint64_t>(t) % 16];
        if (!s.used || s.t != t) {
            dosdatetime(t, s.date, s.time);
            s.used = true;
            s.t = t;
        }
        date = s.date;
        time = s.time;
    }
};

}  // namespace

namespace {

std::vector<findent> findfiles(const std::string& pattern, bool withstatus) {
    std::vector<findent> out;
    size_t sep = pattern.find_last_of("/\\");
    std::string dirsys, pat;
    if (sep != std::string::npos) {
        dirsys = pattern.substr(0, sep + 1);
        pat = pattern.substr(sep + 1);
    } else if (pattern.size() >= 2 && pattern[1] == ':') {
        dirsys = pattern.substr(0, 2);
        pat = pattern.substr(2);
    } else {
        pat = pattern;
    }
    if (pat.empty()) return out;
    int e = errno;
    DIR* d = nullptr;
    if (dirsys.empty()) {
        d = ::opendir(".");
    } else {
        // The directory as spelled first: mostly it is exact.
        std::string dir = plat::spelled(dirsys);
        if (dir.empty()) return out;
        d = ::opendir(dir.c_str());
        if (!d && missed(errno)) {
            std::string cp = otherform(dirsys, dir);
            if (!cp.empty()) d = ::opendir(cp.c_str());
        }
    }
    if (!d) return out;
    wildpat wp(pat);
    dostimes times;
    int fd = ::dirfd(d);
    while (struct dirent* ent = ::readdir(d)) {
        const char* n = ent->d_name;
        if (n[0] == '\0' || n[0] == '.') continue;
        // Only ordinary files count: a directory is told by its entry type
        // alone where the file system gives one.
        if (ent->d_type == DT_DIR) continue;
        std::string up = upcase(n);
        if (!wp.matches(up)) continue;
        findent f;
        if (withstatus || ent->d_type != DT_REG) {
            struct stat st;
            if (::fstatat(fd, n, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            if (withstatus) {
                f.size = static_cast<int64_t>(st.st_size);
                f.mtime = static_cast<int64_t>(st.st_mtime);
                times.get(f.mtime, f.date, f.time);
            }
        }
        f.name = std::move(up);
        f.native = n;
        out.push_back(std::move(f));
    }
    ::closedir(d);
    // Sorting references, not the entries with their strings.
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&out](size_t a, size_t b) {
        int c = out[a].name.compare(out[b].name);
        if (c != 0) return c < 0;
        return out[a].native < out[b].native;
    });
    std::vector<findent> sorted;
    sorted.reserve(out.size());
    for (size_t i : order) sorted.push_back(std::move(out[i]));
    errno = e;
    return sorted;
}

}  // namespace

std::vector<findent> xfind(const std::string& pattern) { return findfiles(pattern, true); }

std::vector<findent> xfindnames(const std::string& pattern) { return findfiles(pattern, false); }

// ------------------------------------------------------------ text files

bool topen(const std::string& syspath, textfile& tf) {
    tf.data.clear();
    tf.pos = 0;
    FILE* f = xfopen(syspath, "rb");
    if (!f) return false;
    std::string raw;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    if (std::ferror(f)) {
        int e = errno;
        std::fclose(f);
        errno = e;
        return false;
    }
    std::fclose(f);
    tf.data.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        tf.data += c;
    }
    return true;
}

bool tgets(textfile& tf, std::string& line, int n) {
    line.clear();
    if (n <= 0 || tf.pos >= tf.data.size()) return false;
    size_t room = static_cast<size_t>(n - 1);
    while (line.size() < room && tf.pos < tf.data.size()) {
        char c = tf.data[tf.pos++];
        line += c;
        if (c == '\n') break;
    }
    return true;
}

bool teof(const textfile& tf) { return tf.pos >= tf.data.size(); }

}  // namespace fardel

// The directory search: the ordinary files of a directory that match a DOS
// wildcard, with their DOS dates, in a repeatable order.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/search.h"
#include "platform/text.h"

namespace fardel {

using plat::missed;
using plat::otherform;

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

// Sorting references, not the entries with their strings.
void sortentries(std::vector<findent>& out) {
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
    out.swap(sorted);
}

// The search of a directory that a watched listing keeps exact: the names
// come from memory (the outbound and inbound directories are searched for
// every bundle, and reading a directory of thousands each time grows as
// the square of the bundles), and each match is still asked for its status,
// which also proves it an ordinary file that is there. False where no such
// listing can answer; the directory is then read as before.
bool fromlisting(const std::string& dirsys, const std::string& pat, std::vector<findent>& out) {
    std::string dir = dirsys.empty() ? std::string(".") : plat::spelled(dirsys);
    if (dir.empty()) return false;
    std::string abs = plat::absnative(dir);
    while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
    std::vector<std::string> names;
    if (!plat::watchednames(abs, names)) return false;
    wildpat wp(pat);
    dostimes times;
    std::string path;
    for (std::string& n : names) {
        if (n.empty() || n[0] == '.') continue;
        std::string up = upcase(n);
        if (!wp.matches(up)) continue;
        path = plat::joinpath(abs, n);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        findent f;
        f.size = static_cast<int64_t>(st.st_size);
        f.mtime = static_cast<int64_t>(st.st_mtime);
        times.get(f.mtime, f.date, f.time);
        f.name = std::move(up);
        f.native = std::move(n);
        out.push_back(std::move(f));
    }
    return true;
}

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
    if (withstatus && fromlisting(dirsys, pat, out)) {
        sortentries(out);
        errno = e;
        return out;
    }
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
    sortentries(out);
    errno = e;
    return out;
}

}  // namespace

std::vector<findent> xfind(const std::string& pattern) { return findfiles(pattern, true); }

std::vector<findent> xfindnames(const std::string& pattern) { return findfiles(pattern, false); }

}  // namespace fardel

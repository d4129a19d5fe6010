// System paths to native ones: taking a path apart (drive letters, a
// drive's "..") and finding each name without regard to letter case.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/internal.h"
#include "platform/listings.h"
#include "platform/paths.h"

namespace fardel {

namespace plat {

std::string joinpath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

bool lexists(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

int driveletter(const std::string& p) {
    if (p.size() >= 2 && p[1] == ':') {
        char c = p[0];
        if (c >= 'a' && c <= 'z') return c - 'a';
        if (c >= 'A' && c <= 'Z') return c - 'A';
    }
    return -1;
}

bool missed(int e) { return e == ENOENT || e == ENOTDIR; }

std::string otherform(const std::string& syspath, const std::string& np) {
    std::string cp = missedcase(syspath);
    return cp == np ? std::string() : cp;
}

}  // namespace plat

namespace {

using plat::joinpath;
using plat::lexists;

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
    int d = plat::driveletter(p);
    if (d >= 0) {
        const plat::drive* mapped = plat::driveof(d);
        if (!mapped) return false;
        const plat::drive& dr = *mapped;
        sp.base = dr.root;
        std::string rest = p.substr(2);
        if (rest.empty() || rest[0] != '/') {
            std::string under = dr.cwd.size() > dr.root.size() ? dr.cwd.substr(dr.root.size()) : "";
            addcomps(sp.comps, under, true);
        }
        addcomps(sp.comps, rest, true);
    } else if (syspath[0] == '\\' && plat::currentdrive() >= 0) {
        sp.base = plat::driveof(plat::currentdrive())->root;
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
    if (p[0] == '\\' && plat::currentdrive() >= 0) return false;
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
    for (const std::string& c : sp.comps) r = joinpath(r, c);
    return r;
}

std::string finished(std::string r, const spelledpath& sp) {
    if (r.empty()) r = ".";
    if (sp.trailing) r += "/";
    return r;
}

// Each component found without regard to case, an exact name first; from
// the first component that does not exist on, the rest is kept as spelled.
std::string findcase(const spelledpath& sp, std::string* absolute = nullptr, bool again = false) {
    bool remembered = sp.base.empty() && plat::cwdremembered();
    std::string dirabs = sp.base.empty() ? plat::proccwd() : sp.base;
    std::string shown = sp.base;
    bool missing = false;
    plat::takenotices();
    for (const std::string& c : sp.comps) {
        std::string name = c;
        if (!missing && c != "..") {
            std::string found;
            if (!plat::fromnotices(dirabs, c, found)) {
                if (lexists(joinpath(dirabs, c)))
                    found = c;
                else
                    found = plat::lookupin(dirabs, c);
            }
            if (found.empty()) {
                // The remembered directory may have moved under another
                // name: ask where we are before believing the miss.
                if (remembered && !again && &c == &sp.comps.front() && plat::readcwd() != plat::proccwd()) {
                    plat::forgetcwd();
                    return findcase(sp, absolute, true);
                }
                missing = true;
            } else {
                name = found;
            }
        }
        dirabs = joinpath(dirabs, name);
        shown = joinpath(shown, name);
    }
    if (absolute) *absolute = !dirabs.empty() && dirabs[0] == '/' ? dirabs : std::string();
    return shown;
}

}  // namespace

std::string nativepath(const std::string& syspath) {
    plat::loaddrives();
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

std::string xabspath(const std::string& syspath) {
    std::string np = nativepath(syspath);
    return np.empty() ? np : plat::absnative(np);
}

std::string shownpath(const std::string& syspath) {
    int olderr = errno;
    std::string np = nativepath(syspath);
    errno = olderr;
    return np.empty() ? syspath : np;
}

std::string shownin(const std::string& sysdir, const std::string& name) {
    if (sysdir.empty() || sysdir == ".") return name;
    std::string dir = shownpath(sysdir);
    return dir.back() == '/' || dir.back() == '\\' ? dir + name : dir + "/" + name;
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

}  // namespace fardel

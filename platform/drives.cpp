// Drive letters and each drive's own current directory, and where the
// process itself stands.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drives.h"
#include "platform/internal.h"
#include "platform/paths.h"

namespace fardel {

namespace {

// The current directory as last read. Only this layer moves the process;
// code that moves it some other way (tests do) says so with
// `xresetdrives`, and a walk that finds nothing where the remembered
// directory should be reads it again.
std::string cwdseen;
bool cwdknown = false;
plat::drive drives[26];
int curdrive = -1;  // index into drives, -1 when none is selected
bool loaded = false;

std::string realof(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return p;
    std::string s = r;
    std::free(r);
    return s;
}

void loaddrivemap() {
    if (loaded) return;
    loaded = true;
    int e = errno;
    for (plat::drive& d : drives) d = plat::drive();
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
        plat::drive& d = drives[l - 'A'];
        d.mapped = true;
        d.root = root;
        d.realroot = realof(root);
        d.cwd = root;
    }
    errno = e;
}

}  // namespace

namespace plat {

std::string readcwd() {
    std::vector<char> buf(256);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
}

void loaddrives() { loaddrivemap(); }

const drive* driveof(int d) { return d >= 0 && d < 26 && drives[d].mapped ? &drives[d] : nullptr; }

int currentdrive() { return curdrive; }

bool cwdremembered() { return cwdknown; }

void forgetcwd() { cwdknown = false; }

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
    return joinpath(cwd, native);
}

}  // namespace plat

// ------------------------------------------------- drives and directories

std::string xgetcwd() {
    plat::loaddrives();
    return plat::readcwd();
}

void xsetdrive(int drive) {
    plat::loaddrives();
    if (drive < 1 || drive > 26 || !drives[drive - 1].mapped) return;
    plat::drive& d = drives[drive - 1];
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
    plat::loaddrives();
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int d = plat::driveletter(syspath);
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
        plat::drive& dr = drives[curdrive];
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
    plat::loaddrives();
}

}  // namespace fardel

// A directory's entries as themselves, and the removal of a tree.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/entries.h"
#include "platform/internal.h"
#include "platform/paths.h"

namespace fardel {

std::vector<xentry> xentries(const std::string& syspath, const std::string& prefix) {
    std::vector<xentry> v;
    std::string nd = nativepath(syspath);
    if (nd.empty()) return v;
    DIR* d = ::opendir(nd.c_str());
    if (!d) return v;
    int e = errno;
    while (dirent* ent = ::readdir(d)) {
        std::string n = ent->d_name;
        if (n == "." || n == "..") continue;
        if (n.compare(0, prefix.size(), prefix) != 0) continue;
        xentry x;
        x.name = n;
        struct stat st;
        if (::lstat((nd + "/" + n).c_str(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                x.kind = entkind::file;
                x.size = static_cast<int64_t>(st.st_size);
            } else if (S_ISLNK(st.st_mode)) {
                x.kind = entkind::link;
            } else if (S_ISDIR(st.st_mode)) {
                x.kind = entkind::dir;
            }
        }
        v.push_back(x);
    }
    ::closedir(d);
    errno = e;
    std::sort(v.begin(), v.end(), [](const xentry& a, const xentry& b) { return a.name < b.name; });
    return v;
}

namespace {

int removenative(const std::string& np) {
    struct stat st;
    if (::lstat(np.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(np.c_str()) != 0) return -1;
        plat::noteremoved(np);
        return 0;
    }
    DIR* d = ::opendir(np.c_str());
    if (!d) return -1;
    std::vector<std::string> names;
    while (dirent* ent = ::readdir(d)) {
        std::string n = ent->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& n : names) removenative(np + "/" + n);
    if (::rmdir(np.c_str()) != 0) return -1;
    plat::noteremoved(np);
    return 0;
}

}  // namespace

int xremovetree(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    return removenative(np);
}

}  // namespace fardel

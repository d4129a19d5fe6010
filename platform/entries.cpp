// A directory's entries as themselves, and the removal of a tree.
#include <dirent.h>
#include <fcntl.h>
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

std::vector<xentry> xentrykinds(const std::string& syspath) {
    std::vector<xentry> v;
    std::string nd = plat::spelled(syspath);
    if (nd.empty()) return v;
    // Read by descriptor: a directory stream would ask for the directory's
    // status first.
    int fd = ::open(nd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return v;
    int e = errno;
    alignas(struct dirent64) char buf[32768];
    for (;;) {
        ssize_t n = ::getdents64(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) e = errno;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            const struct dirent64* ent = reinterpret_cast<const struct dirent64*>(buf + at);
            at += ent->d_reclen;
            std::string name = ent->d_name;
            if (name == "." || name == "..") continue;
            xentry x;
            x.name = name;
            unsigned char t = ent->d_type;
            if (t == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    t = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
            }
            x.kind = t == DT_REG ? entkind::file : t == DT_LNK ? entkind::link : t == DT_DIR ? entkind::dir : entkind::other;
            v.push_back(x);
        }
    }
    ::close(fd);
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

int xremoveentry(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    std::string nd = nativepath(dir);
    if (nd.empty()) return -1;
    return removenative(plat::joinpath(nd, name));
}

}  // namespace fardel

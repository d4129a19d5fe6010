// The program's own records, opened only as the regular files they are.
// Anyone who may write the base directory may put anything under a
// record's name: a link would have the record's lines written to where it
// leads, a FIFO would hang the run, a sparse file of gigabytes would be
// read into memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/paths.h"
#include "platform/recfiles.h"

namespace fardel {

namespace {

// The native path of the entry `name` of `dir`; "" (EINVAL) for a name
// that is no entry of its own. The directory is found in any letter case,
// as the configuration may spell it; the name is taken as spelled.
std::string entrypath(const std::string& dir, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return std::string();
    }
    std::string nd = nativepath(dir);
    if (nd.empty()) return std::string();
    return plat::joinpath(nd, name);
}

recwhy whatis(mode_t m) {
    if (S_ISREG(m)) return recwhy::none;
    if (S_ISLNK(m)) return recwhy::link;
    if (S_ISDIR(m)) return recwhy::dir;
    if (S_ISFIFO(m)) return recwhy::fifo;
    return recwhy::device;
}

// What lies under the name, by itself; none when it cannot be told.
recwhy lwhatis(const std::string& native) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) return recwhy::none;
    return whatis(st.st_mode);
}

}  // namespace

recread xreadrec(const std::string& dir, const std::string& name, int64_t most, std::string& text, recwhy& why) {
    text.clear();
    why = recwhy::none;
    std::string np = entrypath(dir, name);
    if (np.empty()) return recread::failed;
    int fd = ::open(np.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT) return recread::missing;
        why = lwhatis(np);
        errno = e;
        return why != recwhy::none ? recread::unsound : recread::failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return recread::failed;
    }
    why = whatis(st.st_mode);
    if (why == recwhy::none && static_cast<int64_t>(st.st_size) > most) why = recwhy::big;
    if (why != recwhy::none) {
        ::close(fd);
        return recread::unsound;
    }
    // One byte more than it may hold: a file that grew past that since
    // its status was read is no record either.
    text.assign(static_cast<size_t>(st.st_size < most ? st.st_size : most) + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        ssize_t got = ::read(fd, &text[have], text.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int e = errno;
            ::close(fd);
            text.clear();
            errno = e;
            return recread::failed;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
        if (static_cast<int64_t>(have) > most) break;
    }
    ::close(fd);
    if (static_cast<int64_t>(have) > most) {
        text.clear();
        why = recwhy::big;
        return recread::unsound;
    }
    text.resize(have);
    return recread::read;
}

int xappendrec(const std::string& dir, const std::string& name, recwhy& why) {
    why = recwhy::none;
    std::string np = entrypath(dir, name);
    if (np.empty()) return -1;
    int fd = ::open(np.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        int e = errno;
        why = lwhatis(np);
        errno = e;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = whatis(st.st_mode);
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    plat::notecreated(plat::absnative(np));
    return fd;
}

int xrenameentry(const std::string& dir, const std::string& name, const std::string& to) {
    std::string nf = entrypath(dir, name);
    if (nf.empty()) return -1;
    std::string nt = entrypath(dir, to);
    if (nt.empty()) return -1;
    if (plat::renamenew(nf, nt) != 0) return -1;
    plat::noteremoved(plat::absnative(nf));
    plat::notecreated(plat::absnative(nt));
    return 0;
}

}  // namespace fardel

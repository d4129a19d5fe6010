// Files of a shared area (the netmail directory) opened only as what they
// claim to be: a regular file reached without following a link, never a
// FIFO that would block the run or a device. Other programs and other users
// write into that area, so a name there proves nothing about what it is.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/internal.h"
#include "platform/regular.h"

namespace fardel {

// O_NONBLOCK may stay: reads and writes of a regular file never wait on
// it.
int plat::openregular(const std::string& native, int flags, int64_t* size) {
    // A read leaves the file's access time as it was: a run reads thousands
    // of files, and each time written back would be written out by every
    // flush of the run. Only the owner may ask that; for the files of
    // others it is not asked again.
    static bool noatime = true;
    int base = flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(native.c_str(), base | (noatime ? O_NOATIME : 0), 0666);
    if (fd < 0 && noatime && errno == EPERM) {
        fd = ::open(native.c_str(), base, 0666);
        if (fd >= 0) noatime = false;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (size) *size = static_cast<int64_t>(st.st_size);
    return fd;
}

namespace {

using plat::missed;
using plat::openregular;

// A symbolic link refused by O_NOFOLLOW reads as ELOOP, which tells the
// user nothing about a message; "other" is the honest cause.
int honest(int fd) {
    if (fd < 0 && errno == ELOOP) errno = EINVAL;
    return fd;
}

}  // namespace

// The spelled name is mostly exact (the directory search gave it), and the
// open itself tells when it is not: no status call before it, and the
// case-blind lookup only after a miss, as the other calls that do not
// create try it.
int xopenreg(const std::string& syspath, bool write, std::string* native, int64_t* size) {
    int e = errno;
    std::string np = plat::spelled(syspath);
    if (np.empty()) return -1;
    int flags = write ? O_RDWR : O_RDONLY;
    int fd = openregular(np, flags, size);
    if (fd < 0 && missed(errno)) {
        std::string cp = plat::missedcase(syspath);
        if (cp.empty() || cp == np) return honest(fd);
        np = cp;
        fd = openregular(np, flags, size);
    }
    if (fd < 0) return honest(fd);
    errno = e;
    if (native) *native = np;
    return fd;
}

FILE* xfopenreg(const std::string& syspath, bool write, std::string* native, int64_t* size) {
    std::string np;
    int fd = xopenreg(syspath, write, &np, size);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, write ? "r+b" : "rb");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    if (native) *native = np;
    return f;
}

long xreadfd(int fd, void* buf, size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

long xpreadfd(int fd, void* buf, size_t n, int64_t at) {
    for (;;) {
        ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
        if (got >= 0) return static_cast<long>(got);
        if (errno != EINTR) return -1;
    }
}

int64_t xnamedsize(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int xopenlimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1024;
    return rl.rlim_cur > 1000000 ? 1000000 : static_cast<int>(rl.rlim_cur);
}

int xpwritefd(int fd, const void* buf, size_t n, int64_t at) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(at));
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (put == 0) {
            errno = ENOSPC;
            return -1;
        }
        p += put;
        n -= static_cast<size_t>(put);
        at += put;
    }
    return 0;
}

int xwritefd(int fd, const void* buf, size_t n) {
    for (;;) {
        ssize_t w = ::write(fd, buf, n);
        if (w == static_cast<ssize_t>(n)) return 0;
        if (w < 0 && errno == EINTR) continue;
        if (w >= 0) errno = ENOSPC;
        return -1;
    }
}

int xclosefd(int fd) {
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : -1;
}

}  // namespace fardel

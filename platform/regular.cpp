// Files of a shared area (the netmail directory) opened only as what they
// claim to be: a regular file reached without following a link, never a
// FIFO that would block the run or a device. Other programs and other users
// write into that area, so a name there proves nothing about what it is.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// Opens without following a link at the last component and without
// blocking, then keeps the descriptor only for a regular file. O_NONBLOCK
// may stay: reads and writes of a regular file never wait on it.
int openregular(const std::string& native, int flags, int64_t* size = nullptr) {
    int fd = ::open(native.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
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

}  // namespace

FILE* xfopenreg(const std::string& syspath, bool write, std::string* native, int64_t* size) {
    std::string np = nativepath(syspath);
    if (np.empty()) return nullptr;
    int fd = openregular(np, write ? O_RDWR : O_RDONLY, size);
    if (fd < 0) {
        // A symbolic link refused by O_NOFOLLOW reads as ELOOP, which tells
        // the user nothing about a message; "other" is the honest cause.
        if (errno == ELOOP) errno = EINVAL;
        return nullptr;
    }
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

int xftruncate(FILE* f, int64_t size) {
    if (std::fflush(f) != 0) return -1;
    if (::ftruncate(::fileno(f), static_cast<off_t>(size)) != 0) return -1;
    return std::fseek(f, static_cast<long>(size), SEEK_SET) == 0 ? 0 : -1;
}

int xdirreadable(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    DIR* d = ::opendir(np.c_str());
    if (!d) return -1;
    ::closedir(d);
    return 0;
}

bool xcanremovein(const std::string& syspath) {
    int e = errno;
    std::string np = nativepath(syspath);
    bool ok = !np.empty() && ::access(np.c_str(), W_OK | X_OK) == 0;
    errno = e;
    return ok;
}

int lockopenreg(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int fd = openregular(np, O_WRONLY | O_APPEND | O_CREAT);
    if (fd >= 0) plat::notecreated(np);
    return fd;
}

int64_t xmsclock() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace fardel

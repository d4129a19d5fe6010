// Lock files: a one-byte open-file-description lock at offset 0.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/locks.h"
#include "platform/paths.h"

namespace fardel {

namespace {

int setlock(int handle, short type, long at) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fl.l_pid = 0;  // required by open-file-description locks
    return ::fcntl(handle, F_OFD_SETLK, &fl);
}

}  // namespace

int lockopen(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int fd = ::open(np.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) plat::notecreated(np);
    return fd;
}

int lockbyte(int handle) {
    if (handle < 0) {
        errno = EBADF;
        return LOCK_FAIL;
    }
    if (setlock(handle, F_WRLCK, 0) == 0) return LOCK_OK;
    return plat::classify(errno) == plat::errclass::busy ? LOCK_HELD : LOCK_FAIL;
}

void lockclose(int handle) {
    if (handle < 0) return;
    int e = errno;
    setlock(handle, F_UNLCK, 0);
    ::close(handle);
    errno = e;
}

int lockopenreg(const std::string& syspath) {
    // The lock file is there mostly, under the name as spelled: opening it
    // without creating needs no lookup first. Only a miss makes the file
    // (or finds it in another case) as a creating call does.
    int e = errno;
    std::string sp = plat::spelled(syspath);
    if (sp.empty()) return -1;
    int fd = plat::openregular(sp, O_WRONLY | O_APPEND);
    if (fd >= 0) {
        errno = e;
        return fd;
    }
    if (!plat::missed(errno)) return -1;
    errno = e;
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    fd = plat::openregular(np, O_WRONLY | O_APPEND | O_CREAT);
    if (fd >= 0) plat::notecreated(np);
    return fd;
}

}  // namespace fardel

// A second lock byte of a lock file, for runs of this program among
// themselves: other programs know only the first.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

int lockbyte1(int handle) {
    if (handle < 0) {
        errno = EBADF;
        return LOCK_FAIL;
    }
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 1;
    fl.l_len = 1;
    fl.l_pid = 0;  // required by open-file-description locks
    if (::fcntl(handle, F_OFD_SETLK, &fl) == 0) return LOCK_OK;
    return plat::classify(errno) == plat::errclass::busy ? LOCK_HELD : LOCK_FAIL;
}

}  // namespace fardel

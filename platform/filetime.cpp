// Setting a file's last-write time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace fardel {

// Resolves the path first, then changes the time in a single utimensat call, whose zero flags make
// a symbolic link's target take it.
int xsetmtime(const std::string& syspath, int64_t t) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // With UTIME_OMIT the kernel ignores tv_sec and keeps the access time, so no earlier stat is
    // needed.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(t);
    ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, np.c_str(), ts, 0) == 0 ? 0 : -1;
}

}  // namespace fardel

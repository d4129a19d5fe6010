// New files written whole, for the inbound job's stored messages: one
// exclusive creation, one write, one close.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace fardel {

int xwritenew(const std::string& syspath, const void* data, size_t size) {
    FILE* f = xcreate(syspath);
    if (!f) return -1;
    // Nothing has gone through the stream, so its descriptor writes in
    // place and its close has nothing to flush.
    int fd = ::fileno(f);
    const char* p = static_cast<const char*>(data);
    bool ok = true;
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (w == 0) {
            errno = ENOSPC;
            ok = false;
            break;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    int e = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) return 0;
    // A file cut short is no message: the name must not stay taken by it.
    xremove(syspath);
    errno = e;
    return -2;
}

}  // namespace fardel

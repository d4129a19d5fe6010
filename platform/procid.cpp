// Process ids, for busy files that say who holds them.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace fardel {

long xgetpid() { return static_cast<long>(::getpid()); }

bool xprocgone(long pid) {
    if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace fardel

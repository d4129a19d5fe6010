// The one way a run ends.
#include <cstdio>
#include <cstdlib>

#include "platform/exit.h"
#include "platform/runlog.h"

namespace fardel {

void (*exithook)(int status) = nullptr;

void xexit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    logend(status);
    if (exithook) exithook(status);
    std::exit(status);
}

}  // namespace fardel

// The one way a run ends.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/exit.h"
#include "platform/capture.h"

namespace fardel {

namespace {

// Never destroyed: a run may end while static objects are going.
std::vector<void (*)()>& atend() {
    static std::vector<void (*)()>* fns = new std::vector<void (*)()>;
    return *fns;
}

// Set while the functions of `onexit` run, so that one that ends the run
// itself is not called again.
bool ending = false;

struct endingnow {
    endingnow() { ending = true; }
    ~endingnow() { ending = false; }
};

}  // namespace

void onexit(void (*fn)()) { atend().push_back(fn); }

void (*exithook)(int status) = nullptr;

void xexit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (!ending) {
        endingnow guard;
        const std::vector<void (*)()>& fns = atend();
        for (size_t i = fns.size(); i-- > 0;) fns[i]();
    }
    captureend(status);
    if (exithook) exithook(status);
    std::exit(status);
}

}  // namespace fardel

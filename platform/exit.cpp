// The one way a run ends, and the signals that stop it.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/exit.h"
#include "platform/capture.h"
#include "platform/internal.h"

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


// The stop signal that came, and whether the run has said so.
volatile sig_atomic_t stopsig = 0;
bool stopsaid = false;

// Nothing but what is safe in a handler: the children go now, the run
// itself at its next check.
void onstop(int sig) {
    int e = errno;
    if (stopsig == 0) stopsig = sig;
    plat::killchildren();
    errno = e;
}

// Once: waits until the helper and its program are gone, then says why
// the run ends.
void saystop() {
    if (stopsaid) return;
    stopsaid = true;
    plat::endchildren();
    std::fflush(stdout);
    logerrors();
    std::fprintf(stderr, "Stopped by a signal: %s\n", strsignal(stopsig));
    std::fflush(stderr);
}

}  // namespace

void onexit(void (*fn)()) { atend().push_back(fn); }

void stopsignals() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onstop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sa.sa_mask, sig);
    // No restart: a wait the signal breaks comes back to be checked.
    sa.sa_flags = 0;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction was;
        if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

void xstopcheck() {
    if (stopsig == 0 || stopsaid) return;
    saystop();
    xexit(1);
}

int xstopped() { return stopsig; }

void (*exithook)(int status) = nullptr;

void xexit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    // A run told to stop reports no success, whatever it got done.
    if (stopsig != 0) {
        saystop();
        status = 1;
    }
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

/*
 * Progress text gathers in the caller's struct until the interval has passed, a flag asks for it
 * or a direct call writes it out.
 */
#include "base/progress.h"

#include <cstdio>

#include "platform/platform.h"

namespace fardel {

void addprogress(progresslines& p, const std::string& text, bool now) {
    p.pending += text;
    if (now || xmsclock() - p.shown >= PROGRESS_MS) showprogress(p);
}

void showprogress(progresslines& p) {
    // An empty call leaves `shown` alone, so it delays nothing.
    if (p.pending.empty()) return;
    std::fflush(stdout);
    std::fwrite(p.pending.data(), 1, p.pending.size(), stderr);
    std::fflush(stderr);
    p.pending.clear();
    p.shown = xmsclock();
}

}  // namespace fardel

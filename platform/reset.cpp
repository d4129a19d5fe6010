// The layer as it stands at start, for tests that run many cases in one
// process.
#include "platform/platform.h"

namespace fardel {

void xreset() {
    runhook = nullptr;
    xwatchdirs(true);
    xresetdrives();
    logreset();
}

}  // namespace fardel

// The layer as it stands at start, for tests that run many cases in one
// process.
#include "platform/drives.h"
#include "platform/listings.h"
#include "platform/processes.h"
#include "platform/reset.h"
#include "platform/capture.h"

namespace fardel {

void xreset() {
    runhook = nullptr;
    xforgetprogs();
    xstarter(false);
    xwatchdirs(true);
    xresetdrives();
    capture(nullptr);
}

}  // namespace fardel

// The layer put back as it is at start, for tests (reset.cpp).
#pragma once

namespace fardel {

// Puts the layer back as it is at start: every listing dropped, change
// notices used, the drive map read again with no drive current and each
// drive at its root, no run log, no `runhook`. The exit hook is the
// caller's and is left as it is.
// Cannot fail.
void xreset();

}  // namespace fardel

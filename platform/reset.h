// The layer put back as it is at start, for tests (reset.cpp).
#pragma once

namespace fardel {

// Puts the layer back as it is at start: every listing dropped, change
// notices used, the drive map read again with no drive current and each
// drive at its root, no copy of the console, no `runhook`. The exit hook
// and what `onexit` was given are the caller's and are left as they are.
// Cannot fail.
void xreset();

}  // namespace fardel

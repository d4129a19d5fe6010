// The run-long state of arcpkt.
#pragma once

namespace fardel {

// The fallback chain as at start: set up afresh at the next packet that
// needs it (for resetoutbound).
void resetchain();

}  // namespace fardel

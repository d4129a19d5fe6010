// The mailer's configuration reader over any CONFIG.TVK (and the file it
// includes).
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardelfuzz;
    freshdir();
    // The same bytes serve as the included file, so INCLUDE lines lead
    // somewhere.
    put("CONFIG.TVK", data, size);
    put("INC.TVK", data, size);
    ended([] { fardel::readtvk(); });
    return 0;
}

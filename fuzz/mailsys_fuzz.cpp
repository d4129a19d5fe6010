// The system file reader over any MAIL.SYS.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardelfuzz;
    freshdir();
    put("MAIL.SYS", data, size);
    ended([] { fardel::readsys(); });
    return 0;
}

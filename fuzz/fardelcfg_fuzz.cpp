// The own configuration reader over any FARDEL.CFG; every table it fills
// must stay consistent with its counts and indexes.
#include <cstdlib>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardelfuzz;
    using namespace fardel;
    freshdir();
    put("FARDEL.CFG", data, size);
    if (ended([] { readown(); }) != -1) return 0;
    if (arc_cmd_line.size() != static_cast<size_t>(arccount) ||
        unarc_cmd_line.size() != static_cast<size_t>(unarccount))
        std::abort();
    if (default_arc < -1 || default_arc >= arccount || default_unarc < -1 || default_unarc >= unarccount)
        std::abort();
    for (auto* v : {&his_net, &his_node, &his_arc, &his_unarc, &his_extension})
        if (v->size() != static_cast<size_t>(nodecount)) std::abort();
    for (int i = 0; i < nodecount; ++i) {
        size_t k = static_cast<size_t>(i);
        if (his_arc[k] < 0 || his_arc[k] >= arccount || his_unarc[k] < 0 || his_unarc[k] >= unarccount)
            std::abort();
    }
    return 0;
}

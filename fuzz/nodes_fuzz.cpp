// Node tokens and node list files. The first byte picks the form: a token
// of the command line (the rest of the input, as one word), or a list file
// (the rest, named by a token; its lines may name further list files,
// itself among them).
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fardelfuzz;
    using namespace fardel;
    if (size == 0) return 0;
    freshdir();
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string token;
    if (data[0] & 1) {
        put("NODES.LST", rest);
        put("OTHER.LST", "250/7 8 ALL/9\nNODES.LST\n");
        token = "NODES.LST";
    } else {
        token = rest;
    }
    lastnet = static_cast<int16_t>(data[0] >> 1) - 1;
    ended([&] { addnode(token, tnet, tnode, tnum); });
    if (tnet.size() != static_cast<size_t>(tnum) || tnode.size() != static_cast<size_t>(tnum)) std::abort();
    // Entries are unique.
    for (size_t i = 0; i < tnet.size(); ++i)
        for (size_t j = i + 1; j < tnet.size(); ++j)
            if (tnet[i] == tnet[j] && tnode[i] == tnode[j]) std::abort();
    return 0;
}

// How the console spells a node and an entry of a node list.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace {

// nodetext drops a net of 0 and prints -1 as a number; targettext turns -1 into ALL. Both -1
// shorten to "ALL", but 0 with -1 keeps its net as "0/ALL", since "ALL" alone would cover every
// net. Only a target without a wildcard gets "node" in front.
TEST(NodeText, NetAndNodeOrTheNodeAlone) {
    struct Row {
        int net, node;
        const char* node_text;
        const char* target_text;
    } rows[] = {
        {250, 7, "250/7", "node 250/7"},
        {0, 7, "7", "node 7"},
        {0, 0, "0", "node 0"},
        {-1, -1, "-1/-1", "ALL"},
        {-1, 4, "-1/4", "ALL/4"},
        {251, -1, "251/-1", "251/ALL"},
        {-1, 0, "-1/0", "ALL/0"},
        {-32768, 32767, "-32768/32767", "node -32768/32767"},
        {0, -1, "-1", "0/ALL"},
    };
    for (const Row& r : rows) {
        std::string at = std::to_string(r.net) + "," + std::to_string(r.node);
        EXPECT_EQ(fardel::nodetext(static_cast<int16_t>(r.net), static_cast<int16_t>(r.node)), r.node_text) << at;
        EXPECT_EQ(fardel::targettext(static_cast<int16_t>(r.net), static_cast<int16_t>(r.node)), r.target_text)
            << at;
    }
}

}  // namespace

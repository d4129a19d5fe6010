#include "config/config.h"

namespace fardel {

int isus(int16_t net, int16_t node) {
    if (net == -1 && node == 0) return 1;
    if (net == ournet && node == ournode) return 1;
    for (int i = 0; i < naka; i++)
        if (net == akanet[static_cast<size_t>(i)] && node == akanode[static_cast<size_t>(i)]) return 1;
    return 0;
}

std::string nodetext(int16_t net, int16_t node) {
    return net != 0 ? std::to_string(net) + "/" + std::to_string(node) : std::to_string(node);
}

std::string targettext(int16_t net, int16_t node) {
    if (net == -1 && node == -1) return "ALL";
    if (net == -1) return "ALL/" + std::to_string(node);
    if (node == -1) return std::to_string(net) + "/ALL";
    return "node " + nodetext(net, node);
}

namespace {

// Whether entry a covers address b under one of the wildcard rules.
bool covers(int16_t net1, int16_t node1, int16_t net2, int16_t node2) {
    return (net1 == -1 && node1 == -1) || (net1 == -1 && node2 == node1) || (node1 == -1 && net2 == net1);
}

}  // namespace

int testaddr(int16_t net1, int16_t node1, int16_t net2, int16_t node2) {
    if (covers(net1, node1, net2, node2)) return isus(net2, node2) ? 0 : 1;
    if (covers(net2, node2, net1, node1)) return isus(net1, node1) ? 0 : 1;
    return net1 == net2 && node1 == node2;
}

}  // namespace fardel

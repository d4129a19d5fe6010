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

bool addrnumber(const std::string& text, int16_t& n) {
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT16_MAX) return false;
    n = static_cast<int16_t>(v);
    return true;
}

std::string addrproblem(const std::string& word) {
    const std::string head = "bad address " + word + ": give it as NET/NODE, ";
    if (word.find(':') != std::string::npos || word.find('@') != std::string::npos)
        return head + "without zone or domain";
    // A point's number after the node's, as in 250/7.1 or 5047.7.
    for (size_t i = 1; i + 1 < word.size(); i++)
        if (word[i] == '.' && word[i - 1] >= '0' && word[i - 1] <= '9' && word[i + 1] >= '0' && word[i + 1] <= '9')
            return head + "without a point";
    return head + "two numbers from 0 to 32767";
}

bool readnetnode(const std::string& word, int16_t& net, int16_t& node) {
    size_t slash = word.find('/');
    int16_t a, b;
    if (slash == std::string::npos || !addrnumber(word.substr(0, slash), a) || !addrnumber(word.substr(slash + 1), b))
        return false;
    net = a;
    node = b;
    return true;
}

int testaddr(int16_t net1, int16_t node1, int16_t net2, int16_t node2) {
    if (covers(net1, node1, net2, node2)) return isus(net2, node2) ? 0 : 1;
    if (covers(net2, node2, net1, node1)) return isus(net1, node1) ? 0 : 1;
    return net1 == net2 && node1 == node2;
}

}  // namespace fardel

// Node lists: the token grammar and list files.
#include <cstdio>
#include <new>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The list files being read just now, outermost first, with the name each
// was given by and the line read last. A file that names itself, directly
// or through others, would otherwise be read for ever.
struct listfile {
    std::string native, name;
    int line = 0;
};
std::vector<listfile> reading;

bool beingread(const std::string& native) {
    for (const listfile& r : reading)
        if (xsamefile(r.native, native)) return true;
    return false;
}

// One half of a net/node token: ALL, or a number of an address.
bool nodepart(const std::string& part, int16_t& v) {
    if (part == "ALL") {
        v = -1;
        return true;
    }
    return addrnumber(part, v);
}

// Whether a token without "/" is meant as a node rather than a list
// file's name: it begins with a digit or a sign, or holds a zone or
// domain mark.
bool meantasnode(const std::string& token) {
    char c = token.empty() ? ' ' : token[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || token.find(':') != std::string::npos ||
           token.find('@') != std::string::npos;
}

// A token meant as a node that is none: no mail may go to another node
// than the one written, nor none at all without a word.
[[noreturn]] void refuse(const std::string& text) {
    std::string where;
    if (!reading.empty())
        where = "list file " + reading.back().name + " line " + std::to_string(reading.back().line) + ": ";
    std::fflush(stdout);
    std::fprintf(stderr, "fardel: %s%s\n", where.c_str(), text.c_str());
    usage(2);
}

struct readingguard {
    readingguard(const std::string& native, const std::string& name) { reading.push_back({native, name, 0}); }
    ~readingguard() { reading.pop_back(); }
    readingguard(const readingguard&) = delete;
    readingguard& operator=(const readingguard&) = delete;
};

[[noreturn]] void toomany() {
    seterr(ERR_NOMEM);
    error("Too many nodes!  Use smaller lists.\n");
}

}  // namespace

int addnode(std::string token, std::vector<int16_t>& nets, std::vector<int16_t>& nodes, int16_t& count) {
    if (token == "WHO") {
        saywho = 1;
        return 1;
    }
    int16_t net, node;
    size_t slash = token.find('/');
    if (token == "ALL") {
        net = -1;
        node = -1;
    } else if (slash != std::string::npos) {
        const std::string netpart = token.substr(0, slash);
        if (!nodepart(netpart, net) || !nodepart(token.substr(slash + 1), node)) {
            // A path such as ./LIST or X/5 was never meant as a node.
            if (upcase(netpart) != "ALL" && !meantasnode(netpart)) return 0;
            refuse(addrproblem(token));
        }
    } else if (meantasnode(token)) {
        if (!addrnumber(token, node)) refuse(addrproblem(token));
        if (lastnet < 0) refuse("node " + token + " follows no net: give it as NET/NODE");
        net = lastnet;
    } else {
        return readlist(token, nets, nodes, count) ? 1 : 0;
    }
    if (net >= 0) lastnet = net;
    for (int16_t i = 0; i < count; i++)
        if (nets[static_cast<size_t>(i)] == net && nodes[static_cast<size_t>(i)] == node) return 1;
    if (count == INT16_MAX) toomany();
    if (count % 100 == 0) {
        try {
            nets.reserve(static_cast<size_t>(count) + 100);
            nodes.reserve(static_cast<size_t>(count) + 100);
        } catch (const std::bad_alloc&) {
            toomany();
        }
    }
    nets.resize(static_cast<size_t>(count));
    nodes.resize(static_cast<size_t>(count));
    nets.push_back(net);
    nodes.push_back(node);
    count++;
    return 1;
}

int readlist(const std::string& filename, std::vector<int16_t>& nets, std::vector<int16_t>& nodes,
             int16_t& count) {
    int16_t savednet = lastnet;
    textfile tf;
    std::string native = nativepath(filename);
    if (native.empty() || beingread(native) || !topen(filename, tf)) {
        lastnet = savednet;
        return 0;
    }
    readingguard guard(native, filename);
    int taken = 0;
    std::string line;
    while (tgets(tf, line, 300)) {
        reading.back().line++;
        lastnet = -1;
        for (const std::string& token : splitwords(uncommented(line.substr(0, line.find('\n'))), " \t"))
            if (addnode(token, nets, nodes, count)) taken = 1;
    }
    lastnet = savednet;
    return taken;
}

}  // namespace fardel

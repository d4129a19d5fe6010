// Node lists: the token grammar and list files.
#include <new>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The list files being read just now, outermost first. A file that names
// itself, directly or through others, would otherwise be read for ever.
std::vector<std::string> reading;

bool beingread(const std::string& native) {
    for (const std::string& r : reading)
        if (xsamefile(r, native)) return true;
    return false;
}

// A whole node number: ALL, or a number that fits in 16 bits.
bool nodepart(const std::string& part, int16_t& v) {
    if (part == "ALL") {
        v = -1;
        return true;
    }
    size_t pos = 0;
    long long n;
    if (!scannum(part, pos, n) || !fits16(n)) return false;
    v = static_cast<int16_t>(n);
    return true;
}

struct readingguard {
    explicit readingguard(const std::string& native) { reading.push_back(native); }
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
        if (!nodepart(token.substr(0, slash), net) || !nodepart(token.substr(slash + 1), node)) return 0;
    } else {
        size_t pos = 0;
        long long n;
        if (scannum(token, pos, n)) {
            // A number too large for a node is a bad token, not a file name.
            if (!fits16(n) || lastnet < 0) return 0;
            net = lastnet;
            node = static_cast<int16_t>(n);
        } else {
            return readlist(token, nets, nodes, count) ? 1 : 0;
        }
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
    readingguard guard(native);
    int taken = 0;
    std::string line;
    while (tgets(tf, line, 300)) {
        lastnet = -1;
        for (const std::string& token : splitwords(uncommented(line.substr(0, line.find('\n'))), " \t"))
            if (addnode(token, nets, nodes, count)) taken = 1;
    }
    lastnet = savednet;
    return taken;
}

}  // namespace fardel

// The mailer's configuration file.
#include <cstdio>
#include <new>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// How a word reads as an address, the mailer's way: 3 as zone:net/node, 2
// as net/node, 1 as a number (in `node`), each number an address number
// and nothing else in the word but a domain after "@"; 0 when it is none
// of these. The zone is read and not kept.
int scanaddr(std::string w, int16_t& net, int16_t& node) {
    w = w.substr(0, w.find('@'));
    int16_t zone, a, b;
    size_t colon = w.find(':');
    if (colon != std::string::npos)
        return addrnumber(w.substr(0, colon), zone) && readnetnode(w.substr(colon + 1), net, node) ? 3 : 0;
    if (readnetnode(w, a, b)) {
        net = a;
        node = b;
        return 2;
    }
    if (!addrnumber(w, a)) return 0;
    node = a;
    return 1;
}

// A word that begins as an address does is meant as one.
bool meantasaddr(const std::string& w) { return !w.empty() && w[0] >= '0' && w[0] <= '9'; }

// The end of the run for a word meant as an address that is none: read
// otherwise, mail for another node would count as ours, or go out by it.
[[noreturn]] void badaddr(const char* keyword, const std::string& value) {
    nosyserr();
    error("%s%s is not a valid node number: give it as ZONE:NET/NODE, NET/NODE or NODE, each number from 0 to "
          "32767, without a point",
          keyword, value.c_str());
}

// Whether AKA and GATEWAY end the run on the word.
bool refusedaddr(const std::string& w) {
    int16_t net = 0, node = 0;
    return scanaddr(w, net, node) == 0 && meantasaddr(w);
}

// Whether setnode takes the value.
bool validnode(const std::string& value) {
    int16_t net = 0, node = 0;
    return scanaddr(value, net, node) != 0;
}

void setnode(const std::string& value) {
    int16_t net = 0, node = 0;
    int form = scanaddr(value, net, node);
    if (form == 0) badaddr("", value);
    if (form == 1) net = 0;
    ournet = net;
    ournode = node;
}

void addaka(const std::string& word) {
    int16_t net = ournet, node = 0;
    if (scanaddr(word, net, node) == 0) {
        if (meantasaddr(word)) badaddr("AKA ", word);
        return;
    }
    if (naka == INT16_MAX) {
        seterr(ERR_NOMEM);
        error("Too many aliases in config file");
    }
    try {
        akanet.resize(static_cast<size_t>(naka));
        akanode.resize(static_cast<size_t>(naka));
        akanet.push_back(net);
        akanode.push_back(node);
    } catch (const std::bad_alloc&) {
        seterr(ERR_NOMEM);
        error("Too many aliases in config file");
    }
    naka++;
}

// Also takes zone:net/node, as NODE and AKA do: a gateway written with its
// zone would otherwise become node "zone" of our own net.
void setgateway(const std::string& value) {
    int16_t net = ournet, node = 0;
    if (scanaddr(value, net, node) == 0) {
        if (meantasaddr(value)) badaddr("GATEWAY ", value);
        unet = 0;
        unode = 0;
        return;
    }
    unet = net;
    unode = node;
}

}  // namespace

int readtvk() {
    const char* named = xgetenv("TVCONFIG");
    const std::string mainname = named ? named : "CONFIG.TVK";
    textfile mainfile, included;
    if (!topen(mainname, mainfile)) return 0;
    bool ininclude = false;
    std::string includename;
    int mainline = 0, includeline = 0;
    std::string line;
    for (;;) {
        textfile& file = ininclude ? included : mainfile;
        if (!tgets(file, line, 100)) {
            if (!ininclude) break;
            ininclude = false;
            continue;
        }
        const std::string& name = ininclude ? includename : mainname;
        int lineno = ininclude ? ++includeline : ++mainline;
        size_t end = line.find('\n');
        if (end == std::string::npos && !teof(file)) {
            if (cfgwatcher) cfgwatcher->problem(name, lineno, "line longer than 98 characters (fardel stops here)");
            nosyserr();
            error("Line too long in config file:\n%s\n", line.c_str());
        }
        std::vector<std::string> words = splitwords(uncommented(line.substr(0, end)), " \t");
        if (words.empty()) continue;
        std::string keyword = upcase(words[0]);
        std::string value = words.size() > 1 ? upcase(words[1]) : "";
        if (cfgwatcher && (keyword == "NODE" || keyword == "MAIL" || keyword == "FILES" || keyword == "FARDEL"))
            cfgwatcher->setting(name, lineno, keyword);
        if (keyword == "NODE") {
            if (cfgwatcher && !validnode(value))
                cfgwatcher->problem(name, lineno, "NODE " + value + " is no address (fardel stops here)");
            setnode(value);
        } else if (keyword == "AKA") {
            for (size_t i = 1; cfgwatcher && i < words.size(); i++)
                if (refusedaddr(i == 1 ? value : words[i]))
                    cfgwatcher->problem(name, lineno, "AKA " + (i == 1 ? value : words[i]) +
                                                          " is no address (fardel stops here)");
            if (words.size() > 1) addaka(value);
            for (size_t i = 2; i < words.size(); i++) addaka(words[i]);
        } else if (keyword == "MAIL") {
            netmail = value;
        } else if (keyword == "FILES") {
            netsafer = words.size() > 2 ? upcase(words[2]) : value;
        } else if (keyword == "FARDEL") {
            fardeldir = value;
        } else if (keyword == "GATEWAY") {
            if (cfgwatcher && refusedaddr(value))
                cfgwatcher->problem(name, lineno, "GATEWAY " + value + " is no address (fardel stops here)");
            setgateway(value);
        } else if (keyword == "INCLUDE" && !ininclude) {
            included = textfile();
            if (!topen(value, included)) {
                if (cfgwatcher)
                    cfgwatcher->problem(name, lineno, "included file " + shownpath(value) +
                                                          " cannot be opened: fardel reads no further lines");
                else {
                    logerrorline(errtext());
                    std::printf("Cannot find included config file: %s\n", shownpath(value).c_str());
                }
                return 1;
            }
            ininclude = true;
            includename = value;
            includeline = 0;
        }
    }
    return 1;
}

}  // namespace fardel

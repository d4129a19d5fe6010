// The mailer's configuration file.
#include <cstdio>
#include <new>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// How a word reads as an address: 3 as zone:net/node, 2 as net/node, 1 as a
// number (in `node`), 0 not at all. The zone is read and not kept.
int scanaddr(const std::string& w, long long& net, long long& node) {
    // Results are written only once a whole form has matched, so a failed attempt leaves the
    // caller's net and node alone. The longest form goes first: 2:5020/17 gives net 5020, node 17.
    long long a, b, c;
    size_t pos = 0;
    if (scannum(w, pos, a) && pos < w.size() && w[pos] == ':' && scannum(w, ++pos, b) && pos < w.size() &&
        w[pos] == '/' && scannum(w, ++pos, c)) {
        net = b;
        node = c;
        return 3;
    }
    // The failed attempt may have moved pos, so the next form starts again at the beginning of the
    // word.
    pos = 0;
    if (scannum(w, pos, a) && pos < w.size() && w[pos] == '/' && scannum(w, ++pos, b)) {
        net = a;
        node = b;
        return 2;
    }
    pos = 0;
    // Only node is set here. addaka and setgateway rely on that: they put ournet in net
    // beforehand, and a bare number keeps it.
    if (scannum(w, pos, a)) {
        node = a;
        return 1;
    }
    return 0;
}

// Whether setnode takes the value.
bool validnode(std::string value) {
    // Drops an @ and what follows, so 2:5020/17@X is judged as 2:5020/17. Without an @, find gives
    // npos and the whole word stays.
    value = value.substr(0, value.find('@'));
    long long net = 0, node = 0;
    int form = scanaddr(value, net, node);
    if (form == 1) net = 0;
    return form != 0 && fits16(net) && fits16(node);
}

// Either sets both halves of our address or ends the run; a bare number such as 17 becomes 0/17.
void setnode(std::string value) {
    value = value.substr(0, value.find('@'));
    long long net = 0, node = 0;
    int form = scanaddr(value, net, node);
    if (form == 1) net = 0;
    if (!validnode(value)) {
        nosyserr();
        error("%s is not a valid node number", value.c_str());
    }
    ournet = static_cast<int16_t>(net);
    ournode = static_cast<int16_t>(node);
}

// A bare number joins the net known so far, so order in the file matters: after NODE 2:5020/17,
// AKA 99 adds 5020/99, but before any NODE line ournet is still -1. A word that is no address, or
// does not fit 16 bits, is passed over.
void addaka(const std::string& word) {
    long long net = ournet, node = 0;
    if (scanaddr(word, net, node) == 0 || !fits16(net) || !fits16(node)) return;
    // naka is 16 bits wide, so the run ends here before the increment below could overflow it.
    if (naka == INT16_MAX) {
        seterr(ERR_NOMEM);
        error("Too many aliases in config file");
    }
    try {
        // Cutting both lists to naka entries first keeps them parallel, with the new pair at index
        // naka.
        akanet.resize(static_cast<size_t>(naka));
        akanode.resize(static_cast<size_t>(naka));
        akanet.push_back(static_cast<int16_t>(net));
        akanode.push_back(static_cast<int16_t>(node));
    } catch (const std::bad_alloc&) {
        seterr(ERR_NOMEM);
        error("Too many aliases in config file");
    }
    naka++;
}

// Also takes zone:net/node, as NODE and AKA do: a gateway written with its
// zone would otherwise become node "zone" of our own net.
void setgateway(const std::string& value) {
    // A value that does not read as an address clears the gateway to 0/0 instead of keeping an
    // earlier one.
    long long net = ournet, node = 0;
    if (scanaddr(value, net, node) == 0 || !fits16(net) || !fits16(node)) {
        unet = 0;
        unode = 0;
        return;
    }
    unet = static_cast<int16_t>(net);
    unode = static_cast<int16_t>(node);
}

}  // namespace

// Returns 0 only when the main file cannot be opened, which is what sends loadcfg on to MAIL.SYS.
// One loop serves both the main file and an included one, with ininclude choosing the source of
// the next line.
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
        // The end of an included file only switches back: mainfile is still open and continues
        // after its INCLUDE line. The end of the main file ends the loop.
        if (!tgets(file, line, 100)) {
            if (!ininclude) break;
            ininclude = false;
            continue;
        }
        const std::string& name = ininclude ? includename : mainname;
        int lineno = ininclude ? ++includeline : ++mainline;
        size_t end = line.find('\n');
        // No newline before the end of the file means the line did not fit the limit given to
        // tgets. A last line that merely lacks its newline passes, and substr then takes all of
        // it.
        if (end == std::string::npos && !teof(file)) {
            if (cfgwatcher) cfgwatcher->problem(name, lineno, "line longer than 98 characters (fardel stops here)");
            nosyserr();
            error("Line too long in config file:\n%s\n", line.c_str());
        }
        std::vector<std::string> words = splitwords(uncommented(line.substr(0, end)), " \t");
        if (words.empty()) continue;
        std::string keyword = upcase(words[0]);
        // A missing value becomes empty: NODE alone then ends the run, while MAIL alone empties
        // netmail.
        std::string value = words.size() > 1 ? upcase(words[1]) : "";
        if (cfgwatcher && (keyword == "NODE" || keyword == "MAIL" || keyword == "FILES" || keyword == "FARDEL"))
            cfgwatcher->setting(name, lineno, keyword);
        if (keyword == "NODE") {
            // The watcher must hear of it first, because setnode does not come back from a bad
            // value.
            if (cfgwatcher && !validnode(value))
                cfgwatcher->problem(name, lineno, "NODE " + value + " is no address (fardel stops here)");
            setnode(value);
        } else if (keyword == "AKA") {
            if (words.size() > 1) addaka(value);
            for (size_t i = 2; i < words.size(); i++) addaka(words[i]);
        } else if (keyword == "MAIL") {
            netmail = value;
        } else if (keyword == "FILES") {
            // With two values the second one counts; a single value is used itself.
            netsafer = words.size() > 2 ? upcase(words[2]) : value;
        } else if (keyword == "FARDEL") {
            fardeldir = value;
        } else if (keyword == "GATEWAY") {
            setgateway(value);
        } else if (keyword == "INCLUDE" && !ininclude) {
            // A fresh textfile keeps the state of an earlier include out of this one. INCLUDE is
            // honoured only in the main file, so one level is the limit.
            included = textfile();
            if (!topen(value, included)) {
                if (cfgwatcher)
                    cfgwatcher->problem(name, lineno, "included file " + value +
                                                          " cannot be opened: fardel reads no further lines");
                else {
                    logerrorline(errtext());
                    std::printf("Cannot find included config file: %s\n", value.c_str());
                }
                // Settings read so far stay in force, and the 1 keeps loadcfg from trying
                // MAIL.SYS.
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

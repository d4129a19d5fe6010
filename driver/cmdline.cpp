// The command line: the switch pass, then the list pass.
#include "base/base.h"
#include "driver/cmdline.h"

#include <cstdio>

#include "base/words.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// /D<size>, with `rest` the text after the D; sets it only with `run`.
// Returns true when the rest of the word is used up.
bool sizeswitch(const std::string& rest, bool run) {
    size_t pos = 0;
    long long n;
    if (!scannum(rest, pos, n)) {
        if (run) optsmax = 0;
        return false;
    }
    if (!run) return true;
    long long bytes = n * 1024;
    if (bytes < INT32_MIN || bytes > INT32_MAX) usage();
    optsmax = static_cast<int32_t>(bytes);
    return true;
}

// /O<msgs>[,<min>], with `rest` the text after the O.
void countswitch(const std::string& rest) {
    size_t pos = 0;
    long long maxm, minm;
    if (scannum(rest, pos, maxm) && pos < rest.size() && rest[pos] == ',' && scannum(rest, ++pos, minm)) {
        if (!fits16(maxm) || !fits16(minm)) usage();
        optmaxm = static_cast<int16_t>(maxm);
        optminm = static_cast<int16_t>(minm);
        return;
    }
    optminm = 5;
    if (rest.empty()) return;
    pos = 0;
    if (!scannum(rest, pos, maxm) || !fits16(maxm)) usage();
    optmaxm = static_cast<int16_t>(maxm);
}

}  // namespace

std::vector<size_t> switches(std::vector<std::string>& words, bool run) {
    std::vector<size_t> password(words.size(), std::string::npos);
    size_t i = 1;
    size_t typed = 1;  // where words[i] stood on the command line
    while (i < words.size()) {
        words[i] = upcase(words[i]);
        if (words[i].empty() || (words[i][0] != '/' && words[i][0] != '-')) {
            i++;
            typed++;
            continue;
        }
        std::string w = words[i];
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
        size_t at = typed++;
        for (size_t k = 0; k < w.size(); k++) {
            switch (w[k]) {
            case '/':
            case '-':
                break;
            case '0':
                if (run) optzero = 1;
                break;
            case 'C':
                if (run) optcrsh = 1;
                break;
            case 'F':
                if (run) optfile = 1;
                break;
            case 'S':
                if (run) optsqdr = 1;
                break;
            case 'D':
                if (k + 1 < w.size() && sizeswitch(w.substr(k + 1), run)) k = w.size();
                break;
            case 'G':
                if (k + 1 >= w.size()) {
                    if (run) usage();
                    break;
                }
                if (run) optgarb = w.substr(k);
                password[at] = k + 1;
                k = w.size();
                break;
            case 'O':
                if (run) {
                    countswitch(w.substr(k + 1));
                    // The words after /O are its command, as typed: never
                    // switches, never nodes.
                    optmcmd.clear();
                    for (size_t j = i; j < words.size(); j++) optmcmd += words[j] + " ";
                }
                words.resize(i);
                k = w.size();
                break;
            default:
                // A letter that is no switch shows the usage text; a
                // password typed after it is a password all the same.
                if (run) usage();
            }
        }
    }
    return password;
}

std::string startup(int argc, char** argv) {
    readcfg();
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) words.emplace_back(argv[i] ? argv[i] : "");
    return parsewords(words);
}

std::string parsewords(std::vector<std::string> words) {
    if (words.size() <= 1) usage(0);
    switches(words, true);

    lastnet = ournet;
    size_t i = 1;
    while (i < words.size() && addnode(words[i], dnet, dnode, dnum)) i++;
    if (i >= words.size()) usage();
    std::string command = words[i];
    if (i + 1 >= words.size()) usage();
    lastnet = ournet;
    for (size_t j = i + 1; j < words.size(); j++) {
        if (addnode(words[j], tnet, tnode, tnum)) continue;
        std::fflush(stdout);
        std::fprintf(stderr, "fardel: %s is no node and no list file of nodes that can be read\n", words[j].c_str());
        usage();
    }
    return command;
}

}  // namespace fardel

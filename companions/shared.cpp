// The companions' voice and their reading of the configuration.
#include <cstdio>
#include <cstring>

#include "companions/companions.h"
#include "platform/platform.h"

namespace fardel {

const char* companion = "fardel";

void complain(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", companion, text.c_str());
}

void giveup(const std::string& text, int status) {
    complain(text);
    xexit(status);
}

void helpandversion(int argc, char** argv, const char* usagetext) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const std::string a = argv[i];
        if (a == "--") return;
        if (a == "--help") {
            std::printf("%s\n", usagetext);
            xexit(0);
        }
        if (a == "--version") {
            std::printf("%s %s\n", companion, fardelversion);
            xexit(0);
        }
    }
}

void badusage(const std::string& text, const char* usagetext) {
    complain(text);
    std::fprintf(stderr, "%s\n", usagetext);
    xexit(2);
}

int readoptions(int argc, char** argv, const char* valued, const char* usagetext,
                const std::function<bool(char, const std::string&)>& take) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return i + 1;
        if (a.size() < 2 || a[0] != '-') break;
        for (size_t k = 1; k < a.size(); ++k) {
            const char o = a[k];
            if (!std::strchr(valued, o)) {
                if (!take(o, std::string())) badusage(std::string("unknown option -") + o, usagetext);
                continue;
            }
            std::string value;
            if (k + 1 < a.size())
                value = a.substr(k + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            else
                badusage(std::string("option -") + o + " needs a value", usagetext);
            if (!take(o, value)) badusage(std::string("unknown option -") + o, usagetext);
            break;
        }
    }
    return i;
}

cfgfiles companionsetup() {
    removetz();
    cfgfiles read = loadcfg();
    if (!read.tvk && !read.sys && !read.own)
        giveup("no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in " + shownpath(basedir) +
                   " (set TOVRIK to the base directory)",
               1);
    return read;
}

}  // namespace fardel

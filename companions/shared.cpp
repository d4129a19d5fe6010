// The companions' voice and their reading of the configuration.
#include <cstdio>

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

// The loading order of the configuration files.
#include <cstdio>

#include "base/base.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

cfgwatch* cfgwatcher = nullptr;

cfgfiles loadcfg() {
    initdir = xgetcwd();
    const char* tovrik = xgetenv("TOVRIK");
    basedir = tovrik ? tovrik : initdir;
    gotodir(basedir);
    fardeldir = "FARDEL";
    cfgfiles read;
    read.tvk = readtvk();
    read.sys = read.tvk ? false : readsys();
    read.own = readown();
    return read;
}

void readcfg() {
    cfgfiles read = loadcfg();
    if (read.tvk) std::printf("Using CONFIG.TVK\n");
    if (read.sys) std::printf("Using MAIL.SYS\n");
    std::printf(read.own ? "Using FARDEL.CFG\n" : "FARDEL.CFG not found!\n");
    if (!read.tvk && !read.sys && !read.own) {
        seterr(ERR_NOTFOUND);
        error("Cannot read system data: no CONFIG.TVK, MAIL.SYS or FARDEL.CFG in %s (set TOVRIK to the base "
              "directory)",
              shownpath(basedir).c_str());
    }
}

}  // namespace fardel

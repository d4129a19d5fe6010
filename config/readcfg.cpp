// The loading order of the configuration files.
#include <cstdio>

#include "base/base.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

void readcfg() {
    initdir = xgetcwd();
    const char* tovrik = xgetenv("TOVRIK");
    basedir = tovrik ? tovrik : initdir;
    gotodir(basedir);
    fardeldir = "FARDEL";
    int tvk = readtvk();
    int sys = tvk ? 0 : readsys();
    int own = readown();
    if (tvk) std::printf("Using CONFIG.TVK\n");
    if (sys) std::printf("Using MAIL.SYS\n");
    std::printf(own ? "Using FARDEL.CFG\n" : "FARDEL.CFG not found!\n");
    if (!tvk && !sys && !own) error("Cannot read system data");
}

}  // namespace fardel

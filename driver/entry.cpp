// Program entry: banner, configuration and command line, the command.
#include <cstdio>

#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"
#include "inbound/inbound.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fardel {

const char bannertext[] =
    "Fardel netmail bundler, version 1.0\n"
    "Packs netmail into mail bundles and unpacks the bundles that arrive.\n"
    "For FidoNet-technology systems on Linux.\n"
    "\n";

int fardelmain(int argc, char** argv) {
    // Reports go to stdout and progress to stderr; when both land in one
    // log, lines must keep the order in which they were written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::fputs(bannertext, stderr);
    removetz();
    std::string command = startup(argc, argv);
    logconfigured();
    std::printf("Working as node %d/%d\n", ournet, ournode);
    xmkdir("FARDEL");
    int16_t result;
    tally what = saywho ? tally::listed : command == "TO" ? tally::packets : tally::bundles;
    if (command == "TO")
        result = mailto();
    else if (command == "FROM")
        result = mailfrom();
    else
        usage();
    // An outbound run archives into the directory without the message base
    // lock: it goes only while no outbound run is at work.
    if (youttrylock()) {
        xrmdir("FARDEL");
        youtunlock();
    }
    logtally(what);
    return result;
}

}  // namespace fardel

// The usage text.
#include <cstdio>

#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

void printusage() {
    std::printf("usage: fardel from <list> [/s] [/g<pwd>] [/o<msgs> <cmd>]\n");
    std::printf("   or: fardel [<list>] to <list> [/cfs0] [/d<size>] [/g<pwd>]\n");
    std::printf("   or: fardel to who\n");
    std::printf("   or: fardel from who\n\n");
    std::printf("where: <list>    is a list of one or more nodes, or the name of a file\n");
    std::printf("                 which contains a list of one or more nodes.\n");
    std::printf("       /g<pwd>   uses ZUB archive encryption with the given password.\n");
    std::printf("       /d<size>  creates discrete archives if existing ones are\n");
    std::printf("                 larger than <size> K bytes (default=%ldK).\n", static_cast<long>(optsmax / 1024));
    std::printf("       /c        packs crash mail\n");
    std::printf("       /f        packs file attach messages (attached files are not sent).\n");
    std::printf("       /s        squeezes directories that have shrunk (KOMPACT required).\n");
    std::printf("       /0        version zero naming convention.\n");
    std::printf("       /o<msgs>  number of messages in netmail area when <cmd> should be done.\n");
}

}  // namespace

void usage(int status) {
    logusage();
    gotodir(initdir);
    printusage();
    xexit(status);
}

void answerhelp(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return;
    const std::string word = argv[1];
    if (word == "--help") {
        printusage();
        xexit(0);
    }
    if (word == "--version") {
        std::printf("fardel %s\n", fardelversion);
        xexit(0);
    }
}

}  // namespace fardel

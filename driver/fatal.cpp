/*
 * Holds the two message-printing ways to end a run: usage writes help to standard output and exits
 * with 0, error writes a message with the system's reason to standard error and exits with 1. Both
 * leave through xexit. The directory change that usage needs is shared with loadcfg.
 */
#include <cstdarg>
#include <cstdio>

#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

void usage() {
    gotodir(initdir);
    std::printf("usage: fardel from <list> [/s] [/g<pwd>] [/o<msgs> <cmd>]\n");
    std::printf("   or: fardel [<list>] to <list> [/cfs0] [/d<size>] [/g<pwd>]\n");
    std::printf("   or: fardel to who\n");
    std::printf("   or: fardel from who\n\n");
    std::printf("where: <list>    is a list of one or more nodes, or the name of a file\n");
    std::printf("                 which contains a list of one or more nodes.\n");
    std::printf("       /g<pwd>   uses ZUB archive encryption with the given password.\n");
    std::printf("       /d<size>  creates discrete archives if existing ones are\n");
    // optsmax is kept in bytes; the starting 1048576 prints as 1024K.
    std::printf("                 larger than <size> K bytes (default=%ldK).\n", static_cast<long>(optsmax / 1024));
    std::printf("       /c        packs crash mail\n");
    std::printf("       /f        packs file attach messages (attached files are not sent).\n");
    std::printf("       /s        squeezes directories that have shrunk (KOMPACT required).\n");
    std::printf("       /0        version zero naming convention.\n");
    std::printf("       /o<msgs>  number of messages in netmail area when <cmd> should be done.\n");
    xexit(0);
}

void error(const char* format, ...) {
    // The error text belongs to the failure that led here, not to anything
    // the printing below may do.
    std::string text = errtext();
    // Reports still buffered must come out ahead of the error line.
    std::fflush(stdout);
    char small[1];
    va_list ap;
    va_start(ap, format);
    // This pass only measures the text. The second needs its own va_start, since the first has
    // used up ap, and one extra byte for the closing zero, trimmed afterwards.
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string msg;
    if (n > 0) {
        msg.resize(static_cast<size_t>(n) + 1);
        va_start(ap, format);
        std::vsnprintf(&msg[0], msg.size(), format, ap);
        va_end(ap);
        msg.resize(static_cast<size_t>(n));
    }
    if (!msg.empty()) msg += ": ";
    msg += text;
    msg += "\n";
    std::fputs(msg.c_str(), stderr);
    std::fflush(stderr);
    xexit(1);
}

int gotodir(const std::string& path) {
    // Turns a drive letter into a number, A to 1 and C to 3. Only the result of xchdir is
    // returned.
    if (!path.empty()) xsetdrive(static_cast<unsigned char>(path[0]) - 64);
    return xchdir(path);
}

}  // namespace fardel

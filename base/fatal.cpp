#include <cstdarg>
#include <cstdio>

#include "base/base.h"
#include "platform/platform.h"

namespace fardel {

namespace {

int traps = 0;

std::string formatted(const char* format, va_list given) {
    char small[1];
    va_list ap;
    va_copy(ap, given);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string msg;
    if (n > 0) {
        msg.resize(static_cast<size_t>(n) + 1);
        va_copy(ap, given);
        std::vsnprintf(&msg[0], msg.size(), format, ap);
        va_end(ap);
        msg.resize(static_cast<size_t>(n));
    }
    return msg;
}

[[noreturn]] void fail(std::string msg, const std::string& why) {
    if (!msg.empty()) msg += ": ";
    msg += why;
    msg += "\n";
    if (traps > 0) throw fatal{msg};
    sayfatal(fatal{msg});
    fatalend();
}

}  // namespace

errortrap::errortrap() { traps++; }
errortrap::~errortrap() { traps--; }

void sayfatal(const fatal& f) {
    std::fflush(stdout);
    logerrors();
    std::fputs(f.line.c_str(), stderr);
    std::fflush(stderr);
}

void fatalend() { xexit(1); }

void error(const char* format, ...) {
    // The error text belongs to the failure that led here, not to anything
    // the printing below may do.
    std::string text = errtext();
    std::fflush(stdout);
    va_list ap;
    va_start(ap, format);
    std::string msg = formatted(format, ap);
    va_end(ap);
    fail(msg, text);
}

void errorwhy(const std::string& why, const char* format, ...) {
    std::fflush(stdout);
    va_list ap;
    va_start(ap, format);
    std::string msg = formatted(format, ap);
    va_end(ap);
    fail(msg, why);
}

int gotodir(const std::string& path) {
    if (!path.empty()) xsetdrive(static_cast<unsigned char>(path[0]) - 64);
    return xchdir(path);
}

}  // namespace fardel

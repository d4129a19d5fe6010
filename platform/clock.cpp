// The clock, local time and waiting.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace fardel {

void removetz() {
    ::unsetenv("TZ");
    ::tzset();
}

int64_t xclock() { return static_cast<int64_t>(std::time(nullptr)); }

localtm xlocal(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    localtm l{1970, 0, 1, 4, 0, 0, 0};
    if (!::localtime_r(&tt, &tm)) return l;
    l.year = tm.tm_year + 1900;
    l.mon = tm.tm_mon;
    l.mday = tm.tm_mday;
    l.wday = tm.tm_wday;
    l.hour = tm.tm_hour;
    l.min = tm.tm_min;
    l.sec = tm.tm_sec;
    return l;
}

std::string xctime(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    if (!::ctime_r(&tt, buf)) return std::string();
    return std::string(buf);
}

int64_t xboottime() {
    // The kernel keeps it as the line "btime <seconds>" of /proc/stat; a
    // line longer than the buffer comes in pieces, of which only the
    // first starts a line.
    int e = errno;
    FILE* f = std::fopen("/proc/stat", "re");
    int64_t boot = 0;
    if (f) {
        char line[256];
        bool start = true;
        while (std::fgets(line, sizeof line, f)) {
            if (start && std::strncmp(line, "btime ", 6) == 0) {
                char* end = nullptr;
                long long t = std::strtoll(line + 6, &end, 10);
                if (end != line + 6 && t > 0) boot = static_cast<int64_t>(t);
                break;
            }
            start = std::strchr(line, '\n') != nullptr;
        }
        std::fclose(f);
    }
    errno = e;
    return boot;
}

std::string xbootid() {
    int e = errno;
    std::string id;
    if (FILE* f = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f)) id = line;
        std::fclose(f);
    }
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    // Only what looks like an id counts: a line of hexadecimal digits and dashes.
    if (id.size() < 8 || id.find_first_not_of("0123456789abcdefABCDEF-") != std::string::npos) id.clear();
    errno = e;
    return id;
}

void sleepuntil(int64_t t) {
    // The whole-second clock may lag the fine one by a tick, so the wait
    // ends by the clock that callers read.
    while (xclock() < t) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        int64_t secs = t - static_cast<int64_t>(now.tv_sec);
        int64_t left = secs > 86400 ? 86400 * 1000000000LL : secs * 1000000000 - now.tv_nsec;
        if (left < 5000000) left = 5000000;
        struct timespec d;
        d.tv_sec = static_cast<time_t>(left / 1000000000);
        d.tv_nsec = static_cast<long>(left % 1000000000);
        ::nanosleep(&d, nullptr);
    }
}

int64_t xmsclock() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace fardel

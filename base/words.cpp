/*
 * Stateless text helpers, in which the splitter and the number scanner each walk one index forward
 * over the string.
 */
#include "base/words.h"

#include <cstring>

#include "platform/platform.h"

namespace fardel {

bool sameword(const std::string& a, const std::string& b) { return upcase(a) == upcase(b); }

std::vector<std::string> splitwords(const std::string& s, const char* seps) {
    std::vector<std::string> words;
    size_t i = 0;
    // strchr also matches the terminator of `seps`, so the NUL test keeps an embedded NUL inside a
    // word.
    while (i < s.size()) {
        while (i < s.size() && std::strchr(seps, s[i]) && s[i] != '\0') i++;
        size_t start = i;
        while (i < s.size() && !(std::strchr(seps, s[i]) && s[i] != '\0')) i++;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::string uncommented(const std::string& line) { return line.substr(0, line.find(';')); }

bool scannum(const std::string& s, size_t& pos, long long& value) {
    constexpr long long cap = 1LL << 40;
    size_t i = pos;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    long long v = 0;
    // Digits past the cap are still consumed but no longer added, so v stays below 10 * 2^40 and
    // cannot overflow.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        if (v < cap) v = v * 10 + (s[i] - '0');
    if (v > cap) v = cap;
    value = neg ? -v : v;
    pos = i;
    return true;
}

}  // namespace fardel

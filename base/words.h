// Small text rules shared by the command line and the configuration
// readers: upper case, word splitting and the numbers that all of them read
// "from the start of the text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// ASCII letters only: the home platform's upper case leaves other bytes be.
std::string upcase(std::string s);
bool sameword(const std::string& a, const std::string& b);  // without regard to case

// The words of `s` between any of the characters of `seps`.
std::vector<std::string> splitwords(const std::string& s, const char* seps);

// An optional sign and decimal digits at s[pos]. False, with pos unchanged,
// when no digit follows; else pos is past the digits and `value` holds the
// number, held at +-2^40 when it is larger, which is outside every range a
// caller accepts and cannot overflow when scaled by 1024.
bool scannum(const std::string& s, size_t& pos, long long& value);

inline bool fits16(long long v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace fardel

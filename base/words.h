// Small text rules shared by the command line and the configuration
// readers: words compared without regard to case, word splitting, comments,
// and the numbers that all of them read "from the start of the text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// Without regard to case, as the platform's upcase sees it.
bool sameword(const std::string& a, const std::string& b);  // without regard to case

// The words of `s` between any of the characters of `seps`.
std::vector<std::string> splitwords(const std::string& s, const char* seps);

// A configuration or list line without its comment: the text before the
// first ";".
std::string uncommented(const std::string& line);

// An optional sign and decimal digits at s[pos]. False, with pos unchanged,
// when no digit follows; else pos is past the digits and `value` holds the
// number, held at +-2^40 when it is larger, which is outside every range a
// caller accepts and cannot overflow when scaled by 1024.
bool scannum(const std::string& s, size_t& pos, long long& value);

inline bool fits16(long long v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace fardel

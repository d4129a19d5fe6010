// Text rules of the home platform that the layer and the code above it
// share.
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

std::string upcase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

namespace plat {

std::vector<std::string> splitlist(const std::string& s, char sep) {
    std::vector<std::string> entries;
    size_t pos = 0;
    for (;;) {
        size_t end = s.find(sep, pos);
        if (end == std::string::npos) {
            entries.push_back(s.substr(pos));
            return entries;
        }
        entries.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
}

}  // namespace plat
}  // namespace fardel

// Text rules of the home platform that the layer and the code above it
// share, and DOS text streams.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/files.h"
#include "platform/text.h"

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

bool topen(const std::string& syspath, textfile& tf) {
    tf.data.clear();
    tf.pos = 0;
    FILE* f = xfopenplain(syspath);
    if (!f) return false;
    std::string raw;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) raw.append(buf, n);
    if (std::ferror(f)) {
        int e = errno;
        std::fclose(f);
        errno = e;
        return false;
    }
    std::fclose(f);
    tf.data.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\x1a') break;
        if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        tf.data += c;
    }
    return true;
}

bool tgets(textfile& tf, std::string& line, int n) {
    line.clear();
    if (n <= 0 || tf.pos >= tf.data.size()) return false;
    size_t room = static_cast<size_t>(n - 1);
    while (line.size() < room && tf.pos < tf.data.size()) {
        char c = tf.data[tf.pos++];
        line += c;
        if (c == '\n') break;
    }
    return true;
}

bool teof(const textfile& tf) { return tf.pos >= tf.data.size(); }

}  // namespace fardel

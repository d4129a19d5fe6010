// The start line of the run log: the command line as typed, with the
// password of /g kept out.
#include "base/words.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// Reads a switch word as the switch pass does, far enough to find where a
// password starts (when in doubt, it is one). Returns the position of the password's first character
// or npos; sets `command` when the word is /o, after which the words are
// its command.
size_t passwordat(const std::string& w, bool& command) {
    for (size_t k = 0; k < w.size(); k++) {
        char c = static_cast<char>(w[k] & ~0x20);
        if (w[k] == '/' || w[k] == '-' || w[k] == '0' || c == 'C' || c == 'F' || c == 'S') continue;
        if (c == 'D') {
            size_t pos = k + 1;
            long long n;
            if (pos < w.size() && scannum(w, pos, n)) return std::string::npos;
            continue;
        }
        if (c == 'G') return k + 1 < w.size() ? k + 1 : std::string::npos;
        if (c == 'O') {
            command = true;
            return std::string::npos;
        }
        // A letter that is no switch shows the usage text; a password
        // typed after it is a password all the same.
    }
    return std::string::npos;
}

}  // namespace

std::string runline(const std::vector<std::string>& words) {
    std::string line;
    bool command = false;
    for (size_t i = 0; i < words.size(); i++) {
        std::string w = words[i];
        if (i == 0) {
            size_t slash = w.find_last_of('/');
            if (slash != std::string::npos && slash + 1 < w.size()) w = w.substr(slash + 1);
        } else if (!command && !w.empty() && (w[0] == '/' || w[0] == '-')) {
            size_t at = passwordat(w, command);
            if (at != std::string::npos) w = w.substr(0, at) + "****";
        }
        if (w.empty() || w.find_first_of(" \t") != std::string::npos) w = "\"" + w + "\"";
        if (i > 0) line += " ";
        line += w;
    }
    return line;
}

void startlog(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) words.emplace_back(argv[i] ? argv[i] : "");
    logcapture("BEGIN, " + runline(words));
}

}  // namespace fardel

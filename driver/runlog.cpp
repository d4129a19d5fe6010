// The start line of the run log: the command line as typed, with the
// password of /g kept out.
#include "driver/cmdline.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

std::string runline(const std::vector<std::string>& words) {
    std::vector<std::string> read = words;
    std::vector<size_t> password = switches(read, false);
    std::string line;
    for (size_t i = 0; i < words.size(); i++) {
        std::string w = words[i];
        if (i == 0) {
            size_t slash = w.find_last_of('/');
            if (slash != std::string::npos && slash + 1 < w.size()) w = w.substr(slash + 1);
        } else if (password[i] != std::string::npos) {
            w = w.substr(0, password[i]) + "****";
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

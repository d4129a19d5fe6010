// What the tests of the platform layer share: a guard that puts the
// process back as it was, and small helpers for drives, programs, text
// files and local times.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "tests/testutil.h"

namespace platformtest {

namespace fs = std::filesystem;
using namespace fardel;
using namespace fardeltest;

// Puts back what a test changes: the current directory, FARDEL_DRIVES,
// PATH and TZ, the state of the program and the exit hook.
struct Restore {
    std::string cwd = fs::current_path().string();
    std::vector<std::pair<std::string, bool>> vars;  // name, was set
    std::vector<std::string> values;
    Restore() {
        for (const char* n : {"FARDEL_DRIVES", "PATH", "TZ"}) {
            const char* v = std::getenv(n);
            values.push_back(v ? v : "");
            vars.emplace_back(n, v != nullptr);
        }
    }
    ~Restore() {
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].second)
                setenv(vars[i].first.c_str(), values[i].c_str(), 1);
            else
                unsetenv(vars[i].first.c_str());
        }
        tzset();
        fs::current_path(cwd);
        resetall();
        exithook = nullptr;
    }
};

inline void setdrives(const std::string& map) {
    setenv("FARDEL_DRIVES", map.c_str(), 1);
    xresetdrives();
}

inline std::string here() { return fs::current_path().string(); }

// A script that records its arguments, one a line, in `record`.
inline void recorder(const std::string& path, const std::string& record, const std::string& extra = "") {
    writefile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >" + shquote(record) + "\n" +
                        extra);
    makeexec(path);
}

inline std::string readtext(const std::string& syspath) {
    textfile tf;
    if (!topen(syspath, tf)) return "<cannot open>";
    std::string all, line;
    while (tgets(tf, line, 100)) all += "[" + line + "]";
    return all;
}

inline int64_t localclock(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace platformtest

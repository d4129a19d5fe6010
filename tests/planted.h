// What the tests of the records plant under a record's name: a link, a
// directory, a FIFO, a file far too big; and what a path turns out to be.
#pragma once

#include <string>

#include "tests/testutil.h"

namespace fardeltest {

// What a shell test says of a path (links not followed): "link", "dir",
// "fifo", "file" or "none".
inline std::string kindof(const std::string& path) {
    RunResult r = runsh("p=" + shquote(path) +
                        "; if [ -L \"$p\" ]; then echo link; elif [ -d \"$p\" ]; then echo dir; "
                        "elif [ -p \"$p\" ]; then echo fifo; elif [ -f \"$p\" ]; then echo file; else echo none; fi");
    return r.out.substr(0, r.out.find('\n'));
}

struct Planted {
    const char* what;
    std::string make;  // shell words that make $r (the record's path); $o is a file outside
    std::string kind;  // what it is, set aside
    std::string why;   // the end of the line
};

}  // namespace fardeltest

// The progress lines of both jobs ("Packing message #12\r" and the like):
// kept back and shown together, at most ten times a second, and always
// before anything else is printed, so that the console gets the same bytes
// in the same order without one write for every message.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// Between two showings this much time at least: one write per message
// would be most of the system calls of a large run.
constexpr int64_t PROGRESS_MS = 100;

struct progresslines {
    std::string pending;          // not shown yet
    int64_t shown = -PROGRESS_MS; // when they last were (platform clock)
};

// Adds `text` to the lines and shows them when the time has come, or at
// once with `now`.
void addprogress(progresslines& p, const std::string& text, bool now = false);

// Shows what is pending on the error stream, after whatever standard
// output holds: before a report line or anything else is printed.
void showprogress(progresslines& p);

}  // namespace fardel

// What every layer above the platform needs: the fatal-error exit and the
// change of drive and directory.
#pragma once

#include <string>

namespace fardel {

// Prints the formatted message, ": ", the text of the current error cause
// and a line end to standard error, and ends the run with status 1.
[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Selects the drive named by the path's first letter (a number that names
// no drive is ignored; so a relative path's first letter may select one),
// then changes to the path. 0 on success, -1 when the change failed.
int gotodir(const std::string& path);

}  // namespace fardel

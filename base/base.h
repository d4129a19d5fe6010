// What every layer above the platform needs: the fatal-error exit and the
// change of drive and directory.
#pragma once

#include <string>

namespace fardel {

// Prints the formatted message, ": ", the text of the current error cause
// and a line end to standard error, and ends the run with status 1.
[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As `error`, with `why` in place of the text of the current error cause:
// for a failure whose cause is no error of the system's, which says it in
// its own words (an archiver that exited with a status of its own).
[[noreturn]] void errorwhy(const std::string& why, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Selects the drive of the path's first letter, then changes to the path.
// The letter counts whether a colon follows or not: a relative "DATA"
// selects drive D (when the map names one) and then changes to DATA in D's
// directory. A letter that names no drive (lower case among them) selects
// nothing. 0 on success, -1 when the change failed.
int gotodir(const std::string& path);

}  // namespace fardel

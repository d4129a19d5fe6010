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

// While an `errortrap` lives, `error` prints nothing and throws `fatal`
// with the line it would have printed, so that the work of the run that
// is already done can be finished before the run ends (`fatalend`). Traps
// nest; only `error` and `errorwhy` throw.
struct fatal {
    std::string line;  // the message, ": ", the cause and the line end
};
class errortrap {
public:
    errortrap();
    ~errortrap();
    errortrap(const errortrap&) = delete;
    errortrap& operator=(const errortrap&) = delete;
};

// Prints the line of a `fatal` as `error` prints its own, a failure; the
// run goes on until `fatalend`.
void sayfatal(const fatal& f);
// Ends the run as `error` does, once its line has been said.
[[noreturn]] void fatalend();

// Selects the drive of the path's first letter, then changes to the path.
// The letter counts whether a colon follows or not: a relative "DATA"
// selects drive D (when the map names one) and then changes to DATA in D's
// directory. A letter that names no drive (lower case among them) selects
// nothing. 0 on success, -1 when the change failed.
int gotodir(const std::string& path);

}  // namespace fardel

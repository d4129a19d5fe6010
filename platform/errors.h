// The system's error numbers, and the error a failing call leaves for
// `error` to print (errors.cpp).
#pragma once

#include <string>

namespace fardel {

// The system's own error numbers.
constexpr int ERR_NONE = 0;
constexpr int ERR_NOTFOUND = 2;  // no such file or directory / program
constexpr int ERR_NOMEM = 12;    // not enough memory (ENOMEM, E2BIG)
constexpr int ERR_OTHER = -1;    // anything else

// The current error number, mapped to the numbers above: ERR_NOTFOUND for
// ENOENT, ERR_NOMEM for ENOMEM and E2BIG, ERR_NONE when it is 0, ERR_OTHER
// for anything else. Every call that "sets the error" leaves it here; a
// call that succeeds may leave it as it was.
int lasterr();

// The system's error text for the current error number ("No such file or
// directory", ...); "Unknown error" for a number the system does not know.
// Never fails; leaves the error number as it was.
std::string errtext();
// The same for the system's own error number `syserr` (as `lastprogend`
// gives one). Leaves the current error number as it was.
std::string errtext(int syserr);

// Sets the current error number (for callers that must report a failure of
// their own through `error`): ERR_NONE clears it, ERR_NOTFOUND and
// ERR_NOMEM set ENOENT and ENOMEM, ERR_OTHER keeps an error number that
// already means "other" and else sets EINVAL; any other value is taken as
// an error number of the system itself.
void seterr(int err);

// Sets an error number that names no cause of the system's ("Invalid
// argument"), for a failure the system finds itself (a bad line, a path too
// long, an archiver that left its packet): whatever failed earlier must not
// pass for the cause that `error` prints. Cannot fail.
void nosyserr();

}  // namespace fardel

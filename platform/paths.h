// System paths to native ones: path parsing and case lookup (paths.cpp).
#pragma once

#include <string>

namespace fardel {

// Turns a system path into a native one. Backslashes become slashes; each
// existing component is found without regard to case (an exact match wins,
// else the first case-insensitive match in byte order); components that do
// not exist are kept as spelled, so that what is created gets the system's
// spelling. A relative path stays relative (to the current directory).
//
// Drives: the environment variable FARDEL_DRIVES maps letters to native
// directories, "C=/srv/dos/c;D=/mnt/d": entries separated by ";" (blanks
// around an entry do not count), each a letter (either case), "=" and an
// absolute native path; other entries are ignored, and a later entry for a
// letter replaces an earlier one. The map is read at the first use. Without
// the variable no drive exists. "X:\a" starts at the root of drive X, "X:a"
// at drive X's own current directory (at first its root); a ".." on a
// drive never climbs above its root. A leading "\" starts at the root of the
// current drive, or at "/" when no drive is selected (at start none is); a
// leading "/" is always a native absolute path.
//
// Returns "" with the error ERR_NOTFOUND for a drive letter that no map
// names, and for an empty path. Never fails otherwise.
std::string nativepath(const std::string& syspath);

// The native path as `nativepath` gives it, made absolute: a relative one
// is taken from the current directory now. "" with the error ERR_NOTFOUND
// where `nativepath` gives "".
std::string xabspath(const std::string& syspath);

}  // namespace fardel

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

// A system path as the program's messages show it: the native path that
// `nativepath` gives (slashes, each existing name as the directory holds
// it, a drive's path under the root the map gives it; relative stays
// relative), or the path as given where there is none (a drive that no
// map names, an empty path). What stored files and peers read keeps the
// system's own form; only what a person reads is shown so. Cannot fail;
// leaves the error number as it was, so that it may stand among the
// arguments of `error`.
std::string shownpath(const std::string& syspath);

// The file `name` (a name as the directory holds it, or a pattern) of the
// directory `sysdir` as messages show it: the directory as `shownpath`
// shows it, a slash and the name; the name alone for "." or an empty
// directory. Leaves the error number as it was.
std::string shownin(const std::string& sysdir, const std::string& name);

}  // namespace fardel

// Drive letters, each drive's own current directory, and the process's
// current directory (drives.cpp).
#pragma once

#include <string>

namespace fardel {

// The native absolute path of the current directory (symbolic links
// resolved). Empty when it cannot be had (the error is set).
std::string xgetcwd();

// Makes drive `drive` current (1 = A, 26 = Z) and moves the process to that
// drive's current directory (its root when that has gone). A number that
// names no drive of the map is ignored, as the home platform ignores it, and
// so is a drive whose directory and root cannot be entered. No result; the
// error number is left as it was.
void xsetdrive(int drive);

// Changes the current directory. A path with a drive letter changes that
// drive's own current directory, and the process's only when that drive is
// current. A path without one moves the process; when a drive is current and
// the new directory lies in its tree it becomes that drive's directory,
// elsewhere no drive is current any more (so that going back to the start
// directory, a native path, leaves the drives as they were at start).
// Returns 0, or -1 with the error set (ENOTDIR for a file), and then nothing
// has changed.
int xchdir(const std::string& syspath);

// Forgets the drive map state and reads FARDEL_DRIVES again (tests): no
// drive is current and each drive's directory is its root. The layer
// remembers the current directory it moved to, so code that moves the
// process some other way (a test) calls this afterwards. Cannot fail.
void xresetdrives();

}  // namespace fardel

// Lock files (locks.cpp).
#pragma once

#include <string>

namespace fardel {

// One-byte write lock at offset 0 with open-file-description locks: they
// conflict with the ordinary fcntl locks of other programs and do not vanish
// when another descriptor of the same file is closed.

constexpr int LOCK_OK = 0;
constexpr int LOCK_HELD = 1;  // another program holds it (EAGAIN, EACCES)
constexpr int LOCK_FAIL = 2;  // any other failure

// Opens (creating it empty when missing, never truncating) a file for
// appending and returns a handle, or -1 with the error set. The handle is
// not inherited by programs the system runs, so none of them keeps the lock.
int lockopen(const std::string& syspath);

// As `lockopen`, but only a regular file reached without following a
// link at the last component: a link, a FIFO, a device or a directory of
// that name gives -1 (with the error set) at once, never blocking.
int lockopenreg(const std::string& syspath);

// Tries once, without waiting. LOCK_OK; LOCK_HELD when another open of the
// file (in this or another program) holds it; LOCK_FAIL with the error set
// on any other failure (a handle of -1 among them).
int lockbyte(int handle);

// Unlocks byte 0 and closes the handle. Does nothing for -1. No result;
// the error number is left as it was.
void lockclose(int handle);

}  // namespace fardel

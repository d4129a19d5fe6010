// Files of a shared area opened only as the regular files they claim to
// be, at stream and at descriptor level (regular.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace fardel {

// Opens an existing regular file for binary reading ("rb"), or for reading
// and writing ("r+b") when `write`, looked up as `nativepath` does, without
// following a symbolic link at the last component and without blocking on
// a FIFO; never creates or truncates. A link, a FIFO, a device or a
// directory is refused (ERR_OTHER). `native`, when given, receives the
// native path opened, for the removal that may follow, and `size` the
// file's size when it was opened. Returns null and sets the error on
// failure.
FILE* xfopenreg(const std::string& syspath, bool write, std::string* native = nullptr, int64_t* size = nullptr);

// As `xfopenreg`, at descriptor level: no stream, so no buffer and none of
// the calls a stream makes to set itself up. The name is tried as spelled
// first and looked up without regard to case only when that finds nothing.
// Returns the descriptor, or -1 with the error set.
int xopenreg(const std::string& syspath, bool write, std::string* native = nullptr, int64_t* size = nullptr);
// One read of up to `n` bytes from a descriptor of `xopenreg` (an
// interrupted read is tried again): the number of bytes read, 0 at the end
// of the file, or -1 with the error set.
long xreadfd(int fd, void* buf, size_t n);
// As `xreadfd`, at offset `at`, without moving the descriptor's position.
long xpreadfd(int fd, void* buf, size_t n, int64_t at);
// The size of the file open on `fd` as it stands now, or -1 when the file
// has lost its last name (removed, or replaced by a rename) or its status
// cannot be read.
int64_t xnamedsize(int fd);
// How many descriptors the process may hold open at once (a guess of 1024
// when the system does not tell). Cannot fail.
int xopenlimit();
// Writes all `n` bytes at offset `at` without moving the descriptor's
// position. 0, or -1 with the error set (a short write of a full disk sets
// ENOSPC).
int xpwritefd(int fd, const void* buf, size_t n, int64_t at);
// Writes all `n` bytes in one write, so that runs appending to one file
// never mix their lines (an interrupted write is tried again). 0, or -1
// with the error set (ENOSPC for a write cut short).
int xwritefd(int fd, const void* buf, size_t n);
// Closes a descriptor of `xopenreg` or `xopenappend`; nothing for -1. 0, or -1 with the
// error set.
int xclosefd(int fd);

}  // namespace fardel

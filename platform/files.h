// Files and directories by system path (files.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fardel {

// Opens a file as fopen does, with the path looked up as `nativepath` does.
// A file that is created gets exactly the name as spelled; "w" or "a" modes
// on a name that exists in another letter case open that file. Binary and
// text mode are the same on this platform: no translation is ever made.
// The stream is not inherited by programs the system runs.
// Returns null and sets the error on failure.
FILE* xfopen(const std::string& syspath, const char* mode);

// As xfopen(syspath, "rb"), for a file that can only be a regular one (a
// configuration or list file): a FIFO, a device or a directory is refused
// at once (EINVAL, EISDIR), never waited on. Links are followed.
FILE* xfopenplain(const std::string& syspath);

// Reads the rest of stream `f` into `text` (replacing what it held) and
// closes the stream. Returns false when a read failed (`text` then holds
// what came before the failure).
bool xreadall(FILE* f, std::string& text);

// Creates a new file for binary writing ("wb+"), failing when a file of
// that name exists in any letter case (exclusive creation). Returns null
// and sets the error (ERR_OTHER for "exists") on failure.
FILE* xcreate(const std::string& syspath);
// As `xcreate`, for a name this program makes for itself and never spells
// in another case (a hidden name of its own, say): only that spelling is
// refused, and no other letter case is looked for.
FILE* xcreatehere(const std::string& syspath);

// True when the path names an existing file or directory (any case). False,
// with the error set, when it does not or cannot be looked at.
bool xexists(const std::string& syspath);

// True when a directory entry of that name exists in any letter case,
// whatever it is: a symbolic link counts as itself, also one that leads
// nowhere, so that a name a new file cannot take is told from a failure to
// create. Never fails; leaves the error number as it was.
bool xtaken(const std::string& syspath);
// As `xtaken`, for the name exactly as spelled (no lookup in other letter
// cases): for a file this program named itself, which is there in that
// spelling or not at all. Never fails; leaves the error number as it was.
bool xthere(const std::string& syspath);

struct xstatinfo {
    int64_t size = 0;   // bytes
    int64_t mtime = 0;  // last write, seconds since the epoch
    bool isdir = false;
};

// File status (symbolic links followed). Returns 0, or -1 with the error
// set, leaving `st` as it was.
int xstat(const std::string& syspath, xstatinfo& st);

// Sets a file's last-write time to `t` (seconds since the epoch), its
// last-access time unchanged; a file system with coarser times keeps what
// it can (two-second steps, rounded down, on FAT). Returns 0, or -1 with
// the error set.
int xsetmtime(const std::string& syspath, int64_t t);

// True when both paths name the same existing file (through links and
// letter case alike). False when either cannot be reached; never fails.
bool xsamefile(const std::string& a, const std::string& b);

// Closes a stream whose last writes failed half way (a full disk), first
// dropping what its buffer still holds and cutting the file `syspath` it
// writes back to `size` bytes, so that only what was written completely
// stays; a size of 0 or less removes the file. No result; the error number
// is left as it was, so that the failed write can be reported.
void xcutclose(FILE* f, const std::string& syspath, int64_t size);

// Opens a file for appending (a log that runs share), creating it as
// spelled when missing, never truncating it, never waiting on a FIFO that
// nobody reads; the descriptor is not inherited by programs the system
// runs. Write with `xwritefd`, close with `xclosefd`. Returns the
// descriptor, or -1 with the error set.
int xopenappend(const std::string& syspath);

// As `xopenappend`, for a name this program makes for itself and never
// spells in another case: opened as spelled, no other letter case looked
// for.
int xopenappendhere(const std::string& syspath);

// Durability. A write, a new name or a rename is on the disk only once one
// of these has covered it: the data of a file by its flush, a name made in
// (or taken from) a directory by the flush of that directory, everything of
// a file system by `xsyncfs`. What must survive a power cut is flushed
// before whatever depends on it is done.

// Flushes the data of an open descriptor to the disk. Returns 0, or -1
// with the error set.
int xfsyncfd(int fd);

// Writes out what the stream's buffer holds, then flushes the file's data
// to the disk. Returns 0, or -1 with the error set (also when the buffer
// could not be written).
int xfsync(FILE* f);

// Flushes the data of the file `syspath` to the disk (the file is opened
// for reading, flushed and closed). Returns 0, or -1 with the error set
// when it cannot be opened or flushed.
int xfsyncpath(const std::string& syspath);

// Flushes the entries of the directory `syspath` (new names, renames and
// removals in it) to the disk. Returns 0, or -1 with the error set when it
// is no directory, cannot be opened or cannot be flushed.
int xfsyncdir(const std::string& syspath);

// The room left for this user on the file system that holds `syspath`:
// its free bytes, and whether a new file can still be made there (a free
// inode, where the file system counts them). Returns 0, or -1 with the
// error set.
int xroom(const std::string& syspath, int64_t& bytes, bool& files);

// Flushes everything written to the file system that holds `syspath` (a
// file or a directory) to the disk: data and names alike. Returns 0, or -1
// with the error set when the path cannot be opened or the flush fails.
int xsyncfs(const std::string& syspath);

// As `xsyncfs` for each file system that holds one of `syspaths`, once for
// each file system however many of the paths it holds. Returns 0, or -1
// with the error set at the first path that cannot be reached or the first
// flush that fails (the others are still flushed).
int xsyncfsall(const std::vector<std::string>& syspaths);

// Gives the existing file `from` a second name `to`, created as spelled;
// never replaces a file (any letter case): that fails with EEXIST
// (ERR_OTHER). Returns 0, or -1 with the error set (also on a file system
// without hard links).
int xlink(const std::string& from, const std::string& to);
// As `xlink`, for names as `xcreatehere` takes them: `from` as spelled, and
// `to` refused only when that spelling exists.
int xlinkhere(const std::string& from, const std::string& to);

// Copies the file `from` to the new file `to`, created as `xcreate` creates
// it (never replacing a file of that name in any letter case). True once
// the copy is whole and closed; false, with the error set and nothing of
// `to` left behind, when it could not be made.
bool xcopyfile(const std::string& from, const std::string& to);

// Removes a file (never a directory). Returns 0, or -1 with the error set.
int xremove(const std::string& syspath);

// Renames a file; the new name is created as spelled. As at home, an
// existing file of the new name (in any case) is never replaced: that fails
// with EEXIST (ERR_OTHER). Renaming a file to its own name in another case
// gives it the new spelling. Returns 0, or -1 with the error set.
int xrename(const std::string& from, const std::string& to);

// As `xrename`, but an existing file of the new name (as spelled) is
// replaced, in one step: the name holds the old file or the new one,
// never neither. Returns 0, or -1 with the error set.
int xreplace(const std::string& from, const std::string& to);

// What tells one file from another that took its name, or from itself
// after a change: the file, its size and its last write (to the
// nanosecond where the file system keeps it).
struct xfileid {
    uint64_t dev = 0, ino = 0;
    int64_t size = -1, mtime = 0, mtimens = 0;
    bool operator==(const xfileid& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime == o.mtime && mtimens == o.mtimens;
    }
    bool operator!=(const xfileid& o) const { return !(*this == o); }
};
// The identity of the file `syspath` (symbolic links followed). Returns 0,
// or -1 with the error set, leaving `id` as it was.
int xidentity(const std::string& syspath, xfileid& id);

// Read-only means no owner write permission; this gives it back (the
// attributes "none"), other permissions unchanged. Returns 0, or -1 with the
// error set.
int xsetattrnone(const std::string& syspath);

// Makes read-only (owner write permission taken away, other permissions
// unchanged). Returns 0, or -1 with the error set.
int xsetreadonly(const std::string& syspath);

// Cuts the file of an open stream to `size` bytes and puts the stream
// there (what was buffered is written first). Returns 0, or -1 with the
// error set.
int xftruncate(FILE* f, int64_t size);

// Whether a directory can be listed: 0, or -1 with the error set
// (ERR_NOTFOUND when it does not exist, ERR_OTHER for a file or a
// directory that may not be read).
int xdirreadable(const std::string& syspath);

// Whether files may be removed from the directory `syspath` (write and
// search permission, a file system not mounted read-only). A removal can
// still fail for reasons no check foresees. Never fails; leaves the error
// number as it was.
bool xcanremovein(const std::string& syspath);
// Whether the file `syspath` could be opened for appending by this user: an
// existing one that is no directory and may be written, or a new one in a
// directory that may be written. Creates nothing; a file system mounted
// read-only counts. Never fails; leaves the error number as it was.
bool xcanappend(const std::string& syspath);

// Creates a directory as spelled. Returns 0, or -1 with the error set
// (also when it exists already).
int xmkdir(const std::string& syspath);

// As `xmkdir`, for a name as `xcreatehere` takes it: made as spelled, no
// other letter case looked for.
int xmkdirhere(const std::string& syspath);

// Removes an empty directory. Returns 0, or -1 with the error set.
int xrmdir(const std::string& syspath);

}  // namespace fardel

// The one door to the operating system.
//
// Everything above this header speaks in the system's own, DOS-style paths:
// backslashes or slashes, drive letters, names in any letter case. The layer
// turns them into native paths at the boundary and gives the rest of the
// program the world it was designed for: names looked up without regard to
// case, directory searches that return upper-case names and packed DOS
// dates, DOS text streams, programs found in the current directory before
// the PATH.
//
// Failures are reported by results, never by exceptions. Where a function
// says "sets the error", the system's error number is left for `errtext`
// and `lasterr`, which is what `error` prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fardel {

// ---------------------------------------------------------------- errors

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

// ----------------------------------------------------------------- text

// Upper case as the home platform makes it: ASCII letters only, every other
// byte left as it is. Cannot fail.
std::string upcase(std::string s);

// ---------------------------------------------------------------- paths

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

// Opens a file as fopen does, with the path looked up as `nativepath` does.
// A file that is created gets exactly the name as spelled; "w" or "a" modes
// on a name that exists in another letter case open that file. Binary and
// text mode are the same on this platform: no translation is ever made.
// The stream is not inherited by programs the system runs.
// Returns null and sets the error on failure.
FILE* xfopen(const std::string& syspath, const char* mode);

// Creates a new file for binary writing ("wb+"), failing when a file of
// that name exists in any letter case (exclusive creation). Returns null
// and sets the error (ERR_OTHER for "exists") on failure.
FILE* xcreate(const std::string& syspath);

// Writes a new file whole: the `size` bytes at `data` go into a hidden
// file beside it (".fardel-new-<pid>-<name>"), which is then linked to the
// name exclusively, also against a name that exists in another letter
// case, and removed; so the name never holds an empty or partial file,
// even when the process is killed (a killed run can leave the hidden file
// behind). Where the file system has no hard links, the file is created
// and written as `xcreate` creates it. Returns 0 once every byte was
// written and the close succeeded. -1 when the name is taken or the file
// could not be created: nothing was made, the error is set as by
// `xcreate`. -2 when a write, the close or the link failed for want of
// room: nothing is left and the error is set (ENOSPC for a disk that took
// no more).
int xwritenew(const std::string& syspath, const void* data, size_t size);

// Removes the hidden files that runs killed inside `xwritenew` left in the
// directory `dir` (a system path). Only for a caller that holds the lock
// under which every such file is written. Leaves the error number as it was.
void xsweepnew(const std::string& dir);

// True when the path names an existing file or directory (any case). False,
// with the error set, when it does not or cannot be looked at.
bool xexists(const std::string& syspath);

// True when a directory entry of that name exists in any letter case,
// whatever it is: a symbolic link counts as itself, also one that leads
// nowhere, so that a name a new file cannot take is told from a failure to
// create. Never fails; leaves the error number as it was.
bool xtaken(const std::string& syspath);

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

// Removes a file (never a directory). Returns 0, or -1 with the error set.
int xremove(const std::string& syspath);

// Renames a file; the new name is created as spelled. As at home, an
// existing file of the new name (in any case) is never replaced: that fails
// with EEXIST (ERR_OTHER). Renaming a file to its own name in another case
// gives it the new spelling. Returns 0, or -1 with the error set.
int xrename(const std::string& from, const std::string& to);

// Read-only means no owner write permission; this gives it back (the
// attributes "none"), other permissions unchanged. Returns 0, or -1 with the
// error set.
int xsetattrnone(const std::string& syspath);

// Makes read-only (owner write permission taken away, other permissions
// unchanged). Returns 0, or -1 with the error set.
int xsetreadonly(const std::string& syspath);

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
// Writes all `n` bytes at offset `at` without moving the descriptor's
// position. 0, or -1 with the error set (a short write of a full disk sets
// ENOSPC).
int xpwritefd(int fd, const void* buf, size_t n, int64_t at);
// Closes a descriptor of `xopenreg`; nothing for -1. 0, or -1 with the
// error set.
int xclosefd(int fd);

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

// Creates a directory as spelled. Returns 0, or -1 with the error set
// (also when it exists already).
int xmkdir(const std::string& syspath);

// Removes an empty directory. Returns 0, or -1 with the error set.
int xrmdir(const std::string& syspath);

// ------------------------------------------------- drives and directories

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

// ------------------------------------------------------ directory search

struct findent {
    std::string name;   // upper case, as the home platform returns names
    std::string native; // the name as stored on disk (only this tells apart
                        // names that differ in nothing but case)
    int64_t size = 0;
    uint16_t date = 0;  // packed DOS date: year-1980 <<9 | month <<5 | day
    uint16_t time = 0;  // packed DOS time: hour <<11 | minute <<5 | sec/2
    int64_t mtime = 0;  // seconds since the epoch
};

// Finds the ordinary files (not directories, not names beginning with
// ".") that match the last component of `pattern`, a DOS wildcard ("*",
// "?"; "*.*" matches every name) compared without regard to case, in the
// directory that the rest names ("NETMAIL\*.MSG", "*.PKT"). Symbolic links
// to ordinary files count as files. Results are sorted by upper-case name,
// then by native name, so that runs repeat. A directory that cannot be read
// gives an empty list with the error set; a search that finds nothing
// leaves the error as it was.
std::vector<findent> xfind(const std::string& pattern);

// As `xfind` for a caller that needs only the names: size, date, time and
// mtime are left 0, and an entry that the directory itself shows as an
// ordinary file is not asked about (one call less per file). Links and
// entries of unknown type are still followed and checked as `xfind` does.
std::vector<findent> xfindnames(const std::string& pattern);

// DOS wildcard match of one name, without regard to case. With a "." in
// the pattern, the parts before and after the last "." are matched against
// the name's parts before and after its last "." (a name without "." has an
// empty extension), so "*.*" and "NAME.*" take names without an extension;
// without one, the pattern is matched against the whole name. "*" takes any
// run of characters; "?" takes one, or nothing at the end of a part.
// Cannot fail.
bool wildmatch(const std::string& pattern, const std::string& name);

// Packs a local time into the DOS date and time words (odd seconds round
// down). Times before 1980 give 1980-01-01 00:00:00, times after 2107 (or
// too far out to break down) give 2107-12-31 23:59:58. Cannot fail.
void dosdatetime(int64_t t, uint16_t& date, uint16_t& time);

// The lookups keep a case-folded listing of each directory they searched.
// The kernel's change notices keep it exact; where none can be had, a miss
// reads the directory again when its time has changed (or changed so
// recently that a change in the same clock tick could have gone unseen).
// After a child program has run, `runprog` and `runshell` drop every
// listing that no notices keep current. This drops all listings and their
// watches; the notice handle itself stays open, since closing it makes the
// kernel wait for every watch to go (milliseconds each time). Calls that
// do not create (reading, status, removal) try a name as spelled first and
// look it up only when that finds nothing. Cannot fail.
void xforgetdirs();

// Whether listings use the kernel's change notices (the default) or follow
// the directories' times alone; drops all listings (tests of both ways).
// Where notices cannot be had (the system's limit on them reached), the
// times are used whatever this says. Cannot fail.
void xwatchdirs(bool on);

// ------------------------------------------------------------ text files

// A configuration, list or listing file read as a DOS text stream: a CR
// just before a LF is dropped and a Ctrl-Z (0x1A) ends the file. The lines
// are then handed out as fgets would hand them out.
struct textfile {
    std::string data;
    size_t pos = 0;
};

// Opens and reads the whole file. Returns false with the error set, and
// `tf` empty, when it cannot be opened or read (a directory, for one).
bool topen(const std::string& syspath, textfile& tf);

// As fgets(buf, n, stream): reads up to n - 1 characters, stopping after a
// line end, which is kept. Returns false, with `line` empty, at the end of
// the file or when n is not positive.
bool tgets(textfile& tf, std::string& line, int n);

// True when every character of the file has been read. Cannot fail.
bool teof(const textfile& tf);

// ----------------------------------------------------------------- locks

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

// --------------------------------------------------------- running programs

// Runs a program found in the current directory, then along PATH (an empty
// element is the current directory), by case-insensitive name, as an
// executable regular file; a name with a directory in it ("/", "\" or a
// drive) is taken as that path. args[0] is the program's own name (the name
// given when args is empty). A script without a "#!" line runs under
// /bin/sh. The standard streams are flushed first, so that what the system
// printed comes before what the program prints. Waits for it. Returns its
// exit status (a program killed by a signal gives 128 + the signal number),
// or -1 when it could not start, with the error set: ERR_NOTFOUND when no
// such file exists, ERR_OTHER (EACCES) when the files found are not
// executable, ERR_NOMEM or ERR_OTHER when starting it failed. A program that
// started leaves the error number as it was. Callers hand paths the system
// made as native paths (`nativepath`).
int runprog(const std::string& prog, const std::vector<std::string>& args);

// For tests and fuzzing only: when set, `runprog` calls it in place of
// starting a program (after flushing the standard streams, before looking
// for the program) and returns what it returns, as a child's exit status or
// -1; the directory listings are then dropped as after a child. Null at
// start and after `xreset`.
extern int (*runhook)(const std::string& prog, const std::vector<std::string>& args);

// Runs a command line through /bin/sh -c and waits, as `runprog` does.
// Returns its exit status (128 + the signal for a signal), or -1 with the
// error set when the shell could not start.
int runshell(const std::string& cmdline);

// ------------------------------------------------- environment and clock

// The value of an environment variable, or null when it is not set. The
// text stays valid until the environment is changed.
const char* xgetenv(const char* name);

// Removes TZ from the environment and resets the time-zone state, so that
// local time is the machine's own, and programs the system runs inherit the
// environment without TZ. Cannot fail.
void removetz();

// This process's id.
long xgetpid();
// True only when no process of this id exists on this machine; a process
// we may not signal, or an id that is no number a process can have, is not
// gone.
bool xprocgone(long pid);

// The clock in whole seconds since the epoch. Cannot fail.
int64_t xclock();

struct localtm {
    int year;  // full year, 1992
    int mon;   // 0..11
    int mday;  // 1..31
    int wday;  // 0 = Sunday
    int hour, min, sec;
};

// Local calendar time of a clock reading; 1970-01-01 00:00:00, a Thursday,
// for a reading too far out to break down.
localtm xlocal(int64_t t);

// The text form of a time as the standard library gives it (ctime), with
// its line end; "" for a reading too far out to be written.
std::string xctime(int64_t t);

// A steady clock in milliseconds, for pacing console output; it never
// goes back when the time of day is set. Cannot fail.
int64_t xmsclock();

// Sleeps until the clock (`xclock`) reads at least `t`; returns at once
// when it does already. Never spins. Cannot fail.
void sleepuntil(int64_t t);

// ---------------------------------------------------------------- console

// Writes one code page 437 byte to standard error; on a terminal whose
// locale uses UTF-8 (the first set of LC_ALL, LC_CTYPE, LANG names UTF-8)
// the shading blocks 0xB0, 0xB1, 0xB2 and 0xDB become the characters they
// stand for (U+2591, U+2592, U+2593, U+2588), elsewhere the byte itself is
// written. Errors of the write are not reported. The run log leaves these
// characters out.
void putcp437(unsigned char c);

// Between logspin(true) and logspin(false) standard error prints one
// spinner character, which the run log leaves out.
void logspin(bool on);

// --------------------------------------------------------------- run log

// A run log copies the console into a file, one line per write, each line
// headed by a mark, the day, month and time and the process id in brackets
// ("+ 23 Dec 21:35:23 [4242] One message packed."). The marks: "+" for the
// start and end lines and the lines of standard output, "-" for those of
// standard error, "!" for every line once `logerrors` was called. Progress
// lines that end in a carriage return, the spinner (see `putcp437`), what
// backspaces take away and empty lines are left out. Nothing printed on
// the console changes.

// Makes the standard streams copy what they print (installed once a
// process) and starts a run's log with the line `begin`. The lines are kept
// until `logto` gives the file. Cannot fail: where the streams cannot be
// made, the run is not logged.
void logcapture(const std::string& begin);

// The file of the run's log (a system path; a relative one is taken from
// the current directory now). Opened for appending at the next line, or by
// `logconfigured`; a later call before that replaces the path, "" means
// none. A log that cannot be opened or written is said once on standard
// output ("Cannot open log file %s: %s", "Cannot write log file %s: %s")
// and the run goes on without it. Does nothing without `logcapture`.
void logto(const std::string& syspath);

// The configuration has been read: without a path, the lines kept are
// dropped and the run is not logged; with one, the log opens now.
void logconfigured();

// Marks every line completed from now on as an error line ("!").
void logerrors();

// Marks the line that standard output completes next as an error line
// ("!"): a failure that the run reports and goes on after.
void logerrorline();

// The end line with `status` (its low 8 bits, as the caller sees it),
// after what the streams still hold; the log is closed. Called by `xexit`.
void logend(int status);

// Forgets the run's log (tests); the streams stay as they are.
void logreset();

// ---------------------------------------------------------------- tests

// Puts the layer back as it is at start: every listing dropped, change
// notices used, the drive map read again with no drive current and each
// drive at its root, no run log, no `runhook`. The exit hook is the
// caller's and is left as it is.
// Cannot fail.
void xreset();

// ------------------------------------------------------------ ending a run

// The one way the program ends: flushes the standard streams, ends the run
// log (`logend`), then calls
// `exithook` when it is set, else exits with `status`. A fuzzing harness may
// set `exithook`, which must not return (should it return, the process
// exits all the same). Never returns.
extern void (*exithook)(int status);
[[noreturn]] void xexit(int status);

}  // namespace fardel

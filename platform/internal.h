// What the platform layer's own files share. Nothing outside platform/
// includes this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {
namespace plat {

// ------------------------------------------------------------ errors.cpp

// What an errno value means to the system: the one place where errno
// values are told apart. `busy` is a lock held elsewhere (EAGAIN, EACCES);
// as an error number it is "other".
enum class errclass { none, notfound, nomem, busy, other };
errclass classify(int e);

// -------------------------------------------------------------- text.cpp

// The entries of a list such as PATH or FARDEL_DRIVES: every piece between
// separators, empty ones included, so "a::b" gives "a", "" and "b", and ""
// gives one empty entry.
std::vector<std::string> splitlist(const std::string& s, char sep);

// ------------------------------------------------------------ drives.cpp

struct drive {
    bool mapped = false;
    std::string root;      // as the map gives it, without a trailing slash
    std::string realroot;  // with symbolic links resolved, to compare
    std::string cwd;       // native absolute path under root
};

// Reads the drive map at the first use.
void loaddrives();

// Drive `d` (0 = A) when the map names it, else null.
const drive* driveof(int d);

// The current drive (0 = A), -1 when none is selected.
int currentdrive();

// The process's current directory; empty when it cannot be had.
std::string proccwd();

// The current directory as the system tells it now, never remembered;
// empty when it cannot be had.
std::string readcwd();

// Whether `proccwd` answers from memory; `forgetcwd` makes it ask again.
bool cwdremembered();
void forgetcwd();

// The absolute form of a native path (relative ones taken from proccwd).
std::string absnative(const std::string& native);

// ------------------------------------------------------------- paths.cpp

// Native path `b` inside native directory `a` ("" for `a` leaves `b`).
std::string joinpath(const std::string& a, const std::string& b);

// Whether a directory entry of that native name exists (links not
// followed).
bool lexists(const std::string& native);

// The drive (0 = A) that a path starts with ("X:"), else -1.
int driveletter(const std::string& p);

// The native form of a system path exactly as spelled, with no lookup:
// what a call that does not create tries first. "" with the error
// ERR_NOTFOUND for an empty path or a drive that no map names.
std::string spelled(const std::string& syspath);

// Closes the directories kept open for flushes (files.cpp).
void forgetflushdirs();

// The native path as `nativepath` gives it, for a path whose spelled form
// was just found missing (so that is not asked again). "" where `spelled`
// gives "". Leaves the error number as it was. With `absolute`, the same
// path made absolute goes there too (or "" when it cannot be had).
std::string missedcase(const std::string& syspath, std::string* absolute = nullptr);

// An error of a call on a spelled name that a case-blind lookup may mend.
bool missed(int e);

// The case-insensitive form of a path whose spelled form `np` found
// nothing, or "" when it is that same path. The error stays as it was.
std::string otherform(const std::string& syspath, const std::string& np);

// ------------------------------------------------------------- files.cpp

// Renames the native path `nf` to `nt` without ever replacing a file that
// has that name (EEXIST). Returns 0, or -1 with the error set.
int renamenew(const std::string& nf, const std::string& nt);

// ---------------------------------------------------------- listings.cpp

// The name stored in the native directory `dir` that equals `name` without
// regard to case (the first in byte order among several), or "" when there
// is none. Uses the listing cache.
std::string lookupin(const std::string& dir, const std::string& name);

// Applies every change notice that has come in.
void takenotices();

// Component `c` of the native directory `dir` from a listing that the
// notices keep exact, without asking the file system: `c` itself when it
// is there, else the first name equal to it without regard to case, ""
// when there is none. False when no such listing can answer.
bool fromnotices(const std::string& dir, const std::string& c, std::string& found);

// Every name in the native directory `dir` (absolute, no "/" at the end),
// from a listing that the notices keep exact on a file system whose every
// change they report: read once (and watched from then on) when none is
// held, then kept current without reading the directory again. False when
// no such listing can be had (no notices, another file system, a directory
// that cannot be read): the caller reads the directory itself.
bool watchednames(const std::string& dir, std::vector<std::string>& names);

// Drops the listings that no change notices keep current (after a child
// program has run).
void forgetunwatched();

// Keeps the listing cache in step with changes the program itself makes.
void notecreated(const std::string& native);
void noteremoved(const std::string& native);

// ----------------------------------------------------------- regular.cpp

// Opens a native path without following a link at the last component and
// without blocking, keeping the descriptor only for a regular file (EISDIR
// for a directory, EINVAL for anything else). `size` receives its size.
// The descriptor, or -1 with the error set.
int openregular(const std::string& native, int flags, int64_t* size = nullptr);

// --------------------------------------------------------- processes.cpp

// From a signal handler: has the helper stop the program it runs and end,
// and kills a program the run started itself. Only calls that are safe in
// a handler.
void killchildren();
// Waits until the helper and whatever it ran have ended (the helper is
// gone afterwards, and programs would start directly).
void endchildren();

// ----------------------------------------------------------- capture.cpp

// Whether what a program started now prints is held (`holdconsole`), and
// hands what it printed on `fd` (1 or 2) to its place: held, or straight
// to the console.
bool holdingprograms();
void programprinted(int fd, const std::string& bytes);

}  // namespace plat
}  // namespace fardel

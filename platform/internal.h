// What the platform layer's own files share. Nothing outside platform/
// includes this.
#pragma once

#include <string>
#include <vector>

namespace fardel {
namespace plat {

// What an errno value means to the system: the one place where errno
// values are told apart. `busy` is a lock held elsewhere (EAGAIN, EACCES);
// as an error number it is "other".
enum class errclass { none, notfound, nomem, busy, other };
errclass classify(int e);

// The process's current directory; empty when it cannot be had.
std::string proccwd();

// The absolute form of a native path (relative ones taken from proccwd).
std::string absnative(const std::string& native);

// The name stored in the native directory `dir` that equals `name` without
// regard to case (the first in byte order among several), or "" when there
// is none. Uses the listing cache.
std::string lookupin(const std::string& dir, const std::string& name);

// The native form of a system path exactly as spelled, with no lookup:
// what a call that does not create tries first. "" with the error
// ERR_NOTFOUND for an empty path or a drive that no map names.
std::string spelled(const std::string& syspath);

// The native path as `nativepath` gives it, for a path whose spelled form
// was just found missing (so that is not asked again). "" where `spelled`
// gives "". Leaves the error number as it was. With `absolute`, the same
// path made absolute goes there too (or "" when it cannot be had).
std::string missedcase(const std::string& syspath, std::string* absolute = nullptr);

// Drops the listings that no change notices keep current (after a child
// program has run).
void forgetunwatched();

// Takes the write lock on byte `at` of a lock file's handle: LOCK_OK,
// LOCK_HELD when another open description has it, LOCK_FAIL otherwise.
int lockbyteat(int handle, long at);

// Keeps the listing cache in step with changes the program itself makes.
void notecreated(const std::string& native);
void noteremoved(const std::string& native);

// The entries of a list such as PATH or FARDEL_DRIVES: every piece between
// separators, empty ones included, so "a::b" gives "a", "" and "b", and ""
// gives one empty entry.
std::vector<std::string> splitlist(const std::string& s, char sep);

}  // namespace plat
}  // namespace fardel

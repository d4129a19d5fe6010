// New files written whole, never seen cut or empty under their name
// (msgwrite.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace fardel {

// What became of a file that `xwritenew` was to write.
enum newstatus {
    NEW_WRITTEN,      // every byte written and the file closed under its name
    NEW_NOT_MADE,     // the name is taken or the file could not be created
    NEW_NOT_WRITTEN,  // a write, the close or the link failed: nothing is left
};

// Writes a new file whole: the `size` bytes at `data` go into a hidden
// file beside it (".fardel-new-<pid>-<name>"), which is then linked to the
// name exclusively, also against a name that exists in another letter
// case, and removed; so the name never holds an empty or partial file,
// even when the process is killed (a killed run can leave the hidden file
// behind). Where the file system has no hard links, the file is created
// and written as `xcreate` creates it. NEW_NOT_MADE: nothing was made, the
// error is set as by `xcreate`. NEW_NOT_WRITTEN: the error is set (ENOSPC
// for a disk that took no more).
//
// With a `mark` (a hidden file name), the file is given that name beside
// its own first, then its own, so that once its name is on the disk so is
// the mark, which proves the file the caller's after a power cut that kept
// the name and lost the data. A mark of that name left behind goes first,
// unless the file's own name is taken (NEW_NOT_MADE then): a mark is never
// taken from a file it may be proving. Where the file system has no hard
// links, no mark is made; `hasmark`, when given, is set true only when the
// file was written with its mark. The caller removes the mark once the
// file is on the disk for good.
//
// `durable` (for a file without a mark): the data is flushed to the disk
// before the file gets its name, and the name after, so that a power cut
// leaves the whole file or none (where the file system has no hard links,
// the name comes first). NEW_NOT_WRITTEN, with nothing left, when either
// flush fails.
newstatus xwritenew(const std::string& syspath, const void* data, size_t size, const std::string& mark = std::string(),
                    bool durable = false, bool* hasmark = nullptr);

// Removes the hidden files that runs killed inside `xwritenew` left in the
// directory `dir` (a system path). Only for a caller that holds the lock
// under which every such file is written. Leaves the error number as it was.
void xsweepnew(const std::string& dir);

}  // namespace fardel

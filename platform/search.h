// The directory search: find-first/find-next as one sorted list
// (search.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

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

}  // namespace fardel

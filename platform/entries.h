// A directory's entries as themselves, and the removal of a tree, no
// symbolic link followed (entries.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// What a directory entry is in itself (a symbolic link is not followed).
enum class entkind { file, link, dir, other };

struct xentry {
    std::string name;  // as stored on disk
    entkind kind = entkind::other;
    int64_t size = 0;  // of a file
};

// Every entry of the directory `syspath`, hidden ones too ("." and ".."
// aside), sorted by name; with `prefix`, only those whose names begin with
// it (the others are not looked at, which counts in a big directory). A
// directory that cannot be read gives an empty list with the error set.
std::vector<xentry> xentries(const std::string& syspath, const std::string& prefix = std::string());

// As `xentries`, for a directory this program named itself (taken as
// spelled, no other letter case looked for), at the cost of reading it
// alone: each kind as the directory entry tells it (a status call only
// where the file system does not), and no sizes (0).
std::vector<xentry> xentrykinds(const std::string& syspath);

// Removes a file, a link (never what it leads to) or a directory with all
// that is below it, no link followed on the way. Returns 0, or -1 with the
// error set (what could be removed is gone).
int xremovetree(const std::string& syspath);

// As `xremovetree`, for the entry `name` of the directory `dir`, taken as
// the name it is stored under: never a path, whatever characters it holds
// (a backslash, "..").
int xremoveentry(const std::string& dir, const std::string& name);

}  // namespace fardel

// What a zip bundle says it holds: its central directory, read from the end
// of the file, so that whatever lies in front of the archive (a
// self-extractor, junk a sender added) does not matter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

struct zipmember {
    std::string name;     // as stored, folders and all
    int64_t size = -1;    // its bytes once extracted; -1 when not known
    bool regular = true;  // false for a folder or a symbolic link
};

// The members of the zip archive `syspath`, in the order of its central
// directory. False when the file is no zip archive whose central directory
// can be read whole (then `out` is empty).
bool ziplisting(const std::string& syspath, std::vector<zipmember>& out);

// The member's name after its last "/" or "\".
std::string zipbasename(const std::string& name);

}  // namespace fardel

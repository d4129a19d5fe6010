// Finding the bundles of a directory in their fixed order, and listing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fardel {

// The next bundle of the current pass, or null at its end. A call while no
// pass is in progress starts one over `dir` (given then, ignored during a
// pass: the directory is read once per pass). Returning null ends the pass.
// The name stays valid until the next call.
const char* arcfind(const char* dir);

// The name as stored on disk of the bundle that arcfind handed out last
// (valid as long as that name is): two bundles whose names differ only in
// case are two files.
const char* arcnative();

// The bundle `k` places after the one arcfind handed out last in the
// current pass (its name, and its name as stored): false past the pass's
// end or with no pass in progress. The pass stays where it is.
bool arcpeek(size_t k, std::string& name, std::string& native);

// No pass in progress, as at start (tests).
void resetbundles();

// Lists the inbound (1) or outbound (0) bundles; the number listed. With
// `listing`, each row ends in a column "flow file" with what it says of
// the bundle (its system path) for its node: the flow file that lists it,
// or "" for none, shown as "-".
using flowlisting = std::function<std::string(const std::string& bundle, int16_t net, int16_t node)>;
int16_t who(int16_t inbound, const flowlisting& listing = nullptr);

}  // namespace fardel

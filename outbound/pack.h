// The packet builder's naming rule, shared with its tests.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// The packet file for clock reading t: the clock in seconds as eight
// lower-case hexadecimal digits, then ".PKT". Names grow with the clock,
// so a packet never takes the name of one sent before it.
std::string pktname(int64_t t);

}  // namespace fardel

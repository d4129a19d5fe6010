// The packet builder's naming rule, shared with its tests.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// The packet file for clock reading t: the clock in seconds as eight
// lower-case hexadecimal digits, then ".PKT". Names grow with the clock,
// so a packet never takes the name of one sent before it.
std::string pktname(int64_t t);

// The clock reading to name a packet for net/node after: `now`, or a later
// reading waited for while a packet of that name could clash.
int64_t pktclock(int64_t now, int16_t net, int16_t node);

}  // namespace fardel

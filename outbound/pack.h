// The packet builder's naming rule, shared with arcpkt and the tests.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// The packet file for clock reading t: the clock in seconds as eight
// lower-case hexadecimal digits, then ".PKT".
std::string pktname(int64_t t);

// The reading a packet name stands for (either case of the digits and of
// ".PKT"), or -1 for a name that no reading gives.
int64_t pktreading(const std::string& packet);

// The reading to name a packet for net/node after, so that no name repeats
// within the node's bundles whatever the clock does: above every reading
// at which a packet in one of them can have been named (the bundle's time
// + 1), and with no file of that name in the way. When that is at most a
// few seconds ahead of `now` the clock is waited for and its reading is
// the result; further ahead (the clock has been set back), the result is
// that reading itself, and arcpkt moves the bundle's time up to it.
int64_t pktclock(int64_t now, int16_t net, int16_t node);

}  // namespace fardel

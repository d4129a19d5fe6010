// Which messages go into a packet: the rules that the outbound driver and
// the packet builder share.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"

namespace fardel {

// Whether mail for net/node goes into the packet for the target tnet/tnode:
// it is for a node of the destination list, or else for the target.
bool fordest(int16_t net, int16_t node, int16_t tnet, int16_t tnode);

// Whether a message with these attribute bits and this destination may be
// packed at all: no file request, crash mail only with /c, file attaches
// only with /f, not Sent already, and a destination with no negative half
// (a negative half stands for ALL, never for a node to pack for).
bool packable(uint16_t attr, int16_t net, int16_t node);

// Whether a header announces one of our own bundles: a file attach whose
// subject (with or without the "!" of QUILLAN) names a file of the outbound
// directory. Sending it would hand the peer a path of ours, and the bundle
// would no longer be announced here.
bool ownattach(const msghdr& h);

}  // namespace fardel

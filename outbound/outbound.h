// The outbound job: packing messages into packets and packets into bundles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fardel {

// The `to` command: packs the waiting mail of every target, the destination
// list joining the first target only. The number of packets archived, or
// the number of bundles listed when WHO was given.
int16_t mailto();
// One packet for each destination that wildcard target t covers: the
// number of messages packed.
int16_t packeach(int t);
// Every eligible message for net/node and the destination list into one new
// packet, handed to arcpkt: the number of messages packed. Ends the run
// when the packet cannot be written.
int16_t pack(int16_t net, int16_t node);
// Puts the packet into net/node's bundle: the first one under the /d limit,
// else a new one, announced by an attach message. Ends the run when the
// bundle has no native path, or the archiver cannot run or leaves the
// packet behind. `ready`, when given, is called with the bundle (its system
// path) and whether it starts afresh just before the archiver runs.
void arcpkt(const std::string& packet, int16_t net, int16_t node,
            const std::function<void(const std::string& bundle, bool fresh)>& ready = nullptr);

// No packet archived, the fallback chain untried and no busy file held, as
// at start (tests).
void resetoutbound();

}  // namespace fardel

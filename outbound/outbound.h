// The outbound job: packing messages into packets and packets into bundles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mailer/flow.h"

namespace fardel {

// The `to` command: packs the waiting mail of every target, the destination
// list joining the first target only. The number of packets archived, or
// the number of bundles listed when WHO was given.
int16_t mailto();
// One packet for each destination that wildcard target t covers: the
// number of messages packed.
int16_t packeach(int t);
// Every eligible message for net/node and the destination list into one new
// packet, recorded for its hand-over: the number of messages packed. Ends
// the run when the packet cannot be written.
int16_t pack(int16_t net, int16_t node);
// The bundle that a packet of flavour `fl` for net/node goes into: the
// first one under the /d limit that `bso` lets grow, else a new name; `fresh` when no file
// of that name holds anything (an empty one, which a mailer leaves once it
// has sent it, is removed: an archiver refuses to add to it). Ends the run
// when the outbound directory has no native path.
struct bundlechoice {
    std::string bundle;  // its system path
    bool fresh = false;
};
bundlechoice choosebundle(int16_t net, int16_t node, const bsohold& bso, flavour fl);
// Runs net/node's archiver to move `packet` into the archive `into` (the
// bundle, or a copy that stands for it). Ends the run when the archiver
// cannot run or leaves the packet behind.
void archivepacket(const std::string& into, const std::string& packet, int16_t net, int16_t node);

// For archivers at work side by side, each in a private directory of the
// base directory: the command that `archivepacket` runs for the packet,
// its words as they are to be read from such a directory (`into` from
// there). False when the command must run as `archivepacket` runs it,
// in the base directory, one at a time: the fallback chain (whose order
// of programs depends on the packets before), a template with no command,
// and a template with a word, other than %A and %P, that names a file of
// the base directory.
bool arcbeside(const std::string& into, const std::string& packet, int16_t net, int16_t node,
               std::vector<std::string>& args);
// The command of `arcbeside` ended with `r` (as `runprog` gives it, the
// error `err` for -1) as `end` tells, the packet given as `given`: the run
// ends as `archivepacket` would end it for a program that could not start
// or a packet still there.
void arcbesideended(int r, int err, const progend& end, const std::vector<std::string>& args,
                    const std::string& into, const std::string& given, const std::string& packet);
// Announces the bundle that a packet went into: an attach message when
// the mailer type wants one and the bundle is new or not yet announced, a
// line in the flow file of flavour `fl` for a flow-file mailer.
void announcebundle(const std::string& bundle, bool fresh, int16_t net, int16_t node, const bsohold& bso,
                    flavour fl);
// The three in turn, into the bundle itself.
void arcpkt(const std::string& packet, int16_t net, int16_t node, flavour fl = flavour::normal);

// No packet archived, the fallback chain untried and no busy file held, as
// at start (tests).
void resetoutbound();

}  // namespace fardel

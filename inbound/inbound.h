// The inbound job: extracting bundles and unpacking packets into messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// `from <list>`: the bundles of the target list's nodes unpacked into the
// netmail area; `from who` lists them. The number of bundles processed, or
// the listing's count.
int16_t mailfrom();

struct record;

// One inbound bundle (its name in the inbound directory), sent by net/node:
// extracted by the node's unarchiver into the private directory, its
// packets unpacked from there, and removed once all are done and it gave
// mail (in this run or in earlier ones). The number of messages stored. `native`, when given, is the
// name as stored on disk, which alone tells apart bundles whose names differ
// only in case.
int16_t fromone(const char* name, int16_t net, int16_t node, const char* native = nullptr);

// How many unarchivers may be at work at once: ARCHIVERS, as far as the
// run has helpers for them.
int fromroom();

// Starts the unarchiver of a later bundle of the pass (sent by net/node,
// `native` its name as stored) into a private directory of its own, when
// there is room, its node has an unarchiver template and nothing stopped
// the run's unpacking; `fromone` takes its work at the bundle's turn.
// True when it is at work (or done) now.
bool fromahead(int16_t net, int16_t node, const char* native);

// Those at work end, and what they left goes, unlooked at: each bundle is
// extracted again at its turn.
void dropahead();

// A packet to unpack, with all its bytes when they were read already (see
// `holdpacket`).
struct heldpacket {
    findent f;
    bool held = false;
    std::string bytes;
};

// The largest packet read whole into memory to be unpacked from there; a
// larger one is read through a stream, twice (its CRC first).
constexpr int64_t HOLDMOST = 1 << 20;

// Reads the packet `syspath` whole, in one go, into `p` when it holds at
// most `most` bytes; its size goes to `p.f.size` in any case. False, with
// the error set, when it could not be opened as a regular file or read.
bool holdpacket(const std::string& syspath, heldpacket& p, int64_t most = HOLDMOST);

// Every *.PKT of the directory `dir` ("" for the current one, the base
// directory) into new messages of the netmail area. Without `bundle`, each
// packet has its own record and is removed once its messages are durable;
// with it, the messages count in the bundle's record, and the packets stay
// for the bundle's end. The number of messages stored. With `packets`,
// those are the *.PKT of `dir`, in the order of a search (found by the
// caller, which left nothing else there), and `listing` says whether a
// PACKET.FLI lies beside them.
int16_t unpack(const std::string& dir = "", record* bundle = nullptr,
               const std::vector<heldpacket>* packets = nullptr, bool listing = true);

// The packets of the base directory that a run of `to` owns, as its
// hidden packets and records tell them at the time of asking: a packet
// that is its own name is there only while they are.
struct outgoings {
    std::vector<std::string> names;   // the packets their records keep, upper case
    std::vector<std::string> hidden;  // the hidden packets
};
outgoings outgoingnow();

// Whether the packet `native` of the base directory (its name as stored)
// is outgoing mail that a run of `to` has not yet handed over: the packet
// that one of its records or hidden packets is named for, or a second
// name of a hidden packet. `from` leaves such a packet alone.
bool outgoing(const outgoings& o, const std::string& native);

// Whether a packet given the name `native` in the base directory would be
// taken for outgoing mail: a packet moved there must not take it.
bool outgoingname(const std::string& native);

// True once a message could not be stored in this run (a write failed, or
// no message number was left): what was stored stays, counted in its
// record, and nothing more is extracted or unpacked until a later run.
bool unpackstopped();

// Nothing more is extracted or unpacked in this run.
void stopunpack();

// True when a packet of the last call of `unpack` did not read whole to its
// end mark (cut short, more than padding behind its end mark, or not of
// type 2): it stays where it is, what it gave is counted in its record, and
// the other packets were unpacked.
bool unpackleft();

// The unpacker's numbering and stop, and the fallback chain's progress,
// as at start (tests); resetinbound does both.
void resetunpack();
void resetfromone();
void resetinbound();

}  // namespace fardel

// The inbound job: extracting bundles and unpacking packets into messages.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// `from <list>`: the bundles of the target list's nodes unpacked into the
// netmail area; `from who` lists them. The number of bundles processed, or
// the listing's count.
int16_t mailfrom();

// One inbound bundle (its name in the inbound directory), sent by net/node:
// extracted by the node's unarchiver into the current directory, unpacked, and removed when
// it gave mail. The number of messages stored. `native`, when given, is the
// name as stored on disk, which alone tells apart bundles whose names differ
// only in case.
int16_t fromone(const char* name, int16_t net, int16_t node, const char* native = nullptr);

// Every *.PKT of the current directory into new messages of the netmail
// area, each packet removed once its messages are safely stored. The number
// of messages stored.
int16_t unpack();

// True once a message could not be stored in this run (a write failed, or
// no message number was left): the packet was kept whole, and nothing more
// may be extracted or unpacked until a later run.
bool unpackstopped();

// The unpacker's numbering and stop, and the fallback chain's progress,
// as at start (tests); resetinbound does both.
void resetunpack();
void resetfromone();
void resetinbound();

}  // namespace fardel

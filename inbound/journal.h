// The inbound job's crash records: what a run killed in the middle leaves
// beside the files it was working on, for the next run to put right. Two
// of them: the record of a bundle being extracted, and the record of how
// far a packet has been unpacked.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// ------------------------------------------------------------ extraction

// Before the unarchiver runs: the bundle (its native path) and the packets
// that lay here already.
void markextract(const std::string& arc, const std::vector<std::string>& before);

// The bundle has been dealt with: gone, or kept with nothing of it left here.
void unmarkextract();

// At the start of an inbound run, under the lock: when a run ended while a
// bundle that still exists was being extracted, the packets it put here may
// be cut short, and the bundle still holds them whole: they go (with any
// record of how far they were unpacked), and the bundle is extracted again.
// When the bundle is gone, its packets are whole and stay to be unpacked.
void settleextract();

// ------------------------------------------------------------- unpacking

// How far a packet has been unpacked, kept beside it so that a run killed
// in the middle leaves what the next run completes without storing the
// messages before that point again: a hidden file (never a packet to the
// directory search) holding the packet's size on its first line, then one
// byte for each of its messages that is stored. It only ever says less
// than is stored, never more: a byte is added after its message is on
// disk, the count is lowered before messages are taken back, and the file
// goes before its packet does. A file whose size line is not the packet's
// belongs to another packet of that name and is not believed.
struct journal {
    std::string path;
    std::string head;  // the size line
    FILE* f = nullptr;
    long done = 0;     // messages of the packet stored and kept
};

// The record of packet `p`, read: `done` is what an earlier run stored of it.
void jopen(journal& j, const findent& p);

// One more message of the packet is on disk.
void jadd(journal& j);

// Lowers the count by `n` (before those messages are taken back); when that
// cannot be written, the file goes, which says less still.
void jlower(journal& j, long n);

// Lets the file go; the record stays on disk.
void jclose(journal& j);

// The packet is dealt with: the record goes.
void jremove(journal& j);

}  // namespace fardel

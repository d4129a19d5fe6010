// The record of a bundle being extracted: what a run that is killed while
// its unarchiver works leaves for the next run to put right.
#pragma once

#include <string>
#include <vector>

namespace fardel {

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

// A small record file of work in progress, read whole (false when there is
// none) and written whole (false when it could not be, and then there is
// none).
bool readrecord(const std::string& path, std::string& text);
bool writerecord(const std::string& path, const std::string& text);

}  // namespace fardel

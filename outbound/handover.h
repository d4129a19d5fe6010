// The hand-over of a finished packet: into its node's bundle, announced,
// flushed to the disk, and only then its messages marked Sent or deleted;
// with the record that lets the next run complete a hand-over that a kill
// or a power cut stopped, instead of packing those messages again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"

namespace fardel {

// The packet is written under this hidden name of the base directory and
// keeps it until its bundle is on the disk: a run stopped before then
// leaves the packet to the next one, which archives it again (an archiver
// replaces the copy of that name that the bundle may hold already).
constexpr char PACKING[] = ".fardel-packet";

// The record of the packet being handed over, beside it.
constexpr char PACKED[] = ".fardel-packed";

// While a bundle grows: its size and system path ("<size> <bundle>" and a
// line end), beside the record; the copy of the bundle as it was lies in
// the outbound directory as ".fardel-grown".
constexpr char GROWING[] = ".fardel-growing";

// One message copied into the packet: its number, the checksum of its
// header (Sent left out), which tells it from a message that took the
// number since, whether it is to be deleted (else marked Sent), and the
// path where the scan found its file ("" for none).
struct packedmsg {
    int num = 0;
    uint64_t sum = 0;
    bool kill = false;
    std::string found;
};

struct packedset {
    std::string packet;  // the packet's own name, as the bundle takes it
    int16_t net = 0, node = 0;
    std::vector<packedmsg> msgs;
};

// The checksum of a header as the record keeps it.
uint64_t hdrsum(const msghdr& h);

// The packet lies closed under PACKING: records it, hands it over, marks
// its messages. Under the message base lock. Ends the run when the packet
// cannot be archived or what must be on the disk before the marks cannot
// be flushed: the record then stays for the next run.
void handover(const packedset& set);

// At the start of an outbound run (under the run lock): completes the
// hand-over that a stopped run left, or drops the packet it had not yet
// recorded (its messages are untouched and wait to be packed).
void settlepacked();

}  // namespace fardel

// The hand-over of a finished packet: into its node's bundle, announced,
// flushed to the disk, and only then its messages marked Sent or deleted;
// with the record that lets the next run complete a hand-over that a kill
// or a power cut stopped, instead of packing those messages again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailer/flow.h"
#include "msgbase/msgbase.h"

namespace fardel {

// A packet is written under its hidden name (`packetname`, names/names.h)
// in the base directory and keeps it until its bundle has taken it on the
// disk: a run stopped before then leaves the packet to the next one, which
// archives it again unless a note of the round says that its bundle took
// it (see handover.cpp). Packets for two nodes may have the same name, and
// each packet of a run needs a name of its own, so that the packet being
// written is never taken for one handed over before it. The record of a
// packet being handed over (`packedname`) lies beside it and stays until
// the marks of the packet's messages are on the disk: mostly until the
// next run (see `finishpacked`). An earlier version left, while a bundle
// grew, the note GROWINGNOTE beside the records ("<size> <bundle>" and a
// line end) and the copy of the bundle as it was, GROWNCOPY, in the
// outbound directory.

// One message copied into the packet: its number, the checksum of its
// header (Sent left out) and text, which tells it from a message that took
// the number since or was changed since, whether it is to be deleted (else
// marked Sent), and the name under which the scan found its file in the
// netmail area ("" for none): a name alone, as a run of a hub holds
// thousands of these until its end.
// (The fields lie widest first: no padding between them.)
struct packedmsg {
    uint64_t sum = 0;
    std::string found;
    int num = 0;
    bool kill = false;
    // Whether `sum` covers the text too: not in a record of an earlier
    // version, whose checksum is of the header alone.
    bool withtext = true;
    // How urgently the mailer is to send it: normal in a record of an
    // earlier version.
    flavour fl = flavour::normal;
};

struct packedset {
    std::string packet;  // the packet's own name, as the bundle takes it
    int16_t net = 0, node = 0;
    std::vector<packedmsg> msgs;
};

// The flavour of a packet: the most urgent of its messages'. Hold only
// when every message is held; one that is to go makes the packet go.
flavour packetflavour(const packedset& s);

// The checksum of a header as the record keeps it, and the same carried on
// over `n` bytes of the text that follows it (up to its NUL, as packed).
uint64_t hdrsum(const msghdr& h);
uint64_t textsum(uint64_t sum, const char* data, size_t n);

// The packet lies closed under its hidden name: records it; the packet
// then waits for `archivequeued`. Under the message base lock. Ends the run
// when the record cannot be written (the packet then goes).
void handover(const packedset& set);

// Once the run's packing is done, under the message base lock: each
// waiting packet goes into a working copy of its bundle, one flush puts
// them on the disk with the note of the round, each copy takes its
// bundle's place, the bundles are announced and flushed, and the packets'
// marks wait for `finishpacked`. Ends the run when a packet cannot be
// archived or what must be on the disk cannot be flushed: the records then
// stay for the next run.
void archivequeued();

// At the start of an outbound run (under the run lock): completes the
// hand-overs that a stopped run left, and drops the packets it had not yet
// recorded (their messages are untouched and wait to be packed).
void settlepacked();

// At the end of an outbound run, under the message base lock (after
// `archivequeued`): deletes or marks Sent the messages of the packets
// handed over since the last call. Then, with `later` (and a system that
// tells one boot from the next), the note MARKEDNOTE (names/names.h) names
// their records and this boot, and nothing is flushed: the next run
// flushes once and the records go, or, after a reboot, makes the marks
// again.
// Else the netmail area is flushed now and the records go; a flush that
// fails ends the run and leaves the records for the next run, which makes
// the marks again.
void finishpacked(bool later);

// Prints what the run held of the console from its first packet's record
// on (see handover.cpp), each packet's lines in its place, and prints
// directly again: after `finishpacked`.
void saypacked();

// Whether `finishpacked` has marks to make (and so needs the message base
// lock).
bool markswaiting();

// The packets this run has put into bundles so far (its own, and those of
// a stopped run that it archived again), and in `messages` the messages
// they hold.
int bundled(int& messages);

// Forgets the marks still to be flushed (a fresh run in the same process).
void resethandover();

}  // namespace fardel

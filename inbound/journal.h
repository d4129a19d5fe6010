// The inbound job's crash records: what a run stopped in the middle (killed,
// the power gone, the disk full, no message number left) leaves beside the
// files it was working on, so that the next run stores every message once.
//
// Two kinds, both hidden files of the base directory whose names no packet
// pattern matches:
//
//   .fardel-bundle-<bundle's file name>.rec   a bundle being unpacked
//   .fardel-unpacked-<packet's file name>.rec a packet of the base directory
//                                            (left by `to`, or a bare one)
//
// A bundle record starts with the bundle's line
//
//   B <size> <mtime> <native path of the bundle>\n
//
// (size in bytes, last write in seconds since the epoch) and is believed
// only while that file is there with that size and time. Both kinds then
// hold entries, one for each packet as its first message is stored:
//
//   \nP <size> <crc> <packet's file name>\n
//
// (size in bytes, crc the CRC-32 of its bytes in eight lower-case
// hexadecimal digits), each after a line "R <token>" that names the run
// that wrote it (see `marktoken`), followed, for each message of that
// packet stored since, by "?<n>" before it is written (n: the highest
// message number then; it goes under a higher one) and ".<k>" once it is
// stored as message k (a record of an earlier version has neither the
// token nor the number). A dot and the "?" of the message after it go in
// one write (".<k>?<k>"), and that "?" stands for the next message: a "?"
// that ends an entry whose packet has no message after its dots says
// nothing. The
// messages of a packet stored in all are the dots of all its entries (a
// later run adds an entry when it goes on with it); an entry is believed
// only for a packet of that name, size and CRC. A "?<n>" that ends the
// file without its dot is a message the run may have stored just before
// it stopped: it is stored when a message above n holds its very bytes.
// Lines of any other form (one cut short) count for nothing.
//
// While each message stored has its mark, the entry, the "?" and the dots
// of a packet wait in memory and go in one write at the packet's end (see
// `rdefer`): a run stopped before leaves its messages to be found by
// their marks, whole, and counted by their bytes.
//
// A power cut may keep a dot and lose its message (what the disk gets of
// files not yet flushed comes in no order): a message counted that the run
// removed as its own work cut short (see `settlemarks`), under the token
// of the run that counted it, ends the count of
// its packet there, and the messages from it on are stored again, each
// whole one that a stopped run left counting for itself (`markedcopy`).
//
// A record only ever says less than is stored: a dot is written after its
// message is on disk, and nothing is ever taken away from a record. What
// it protects goes only once the messages it counts are durable, and the
// record goes last: the bundle (or packet), flushed, then its record. So
// that a run pays for one flush and not one for each bundle, a bundle or
// packet that gave all its mail waits, with its record, until the run lets
// them all go at once: before the lock is given up and before the /o
// command, which may take the messages away or read the inbound directory.
// A record whose bundle or packet is gone is swept away at the start of a
// run: everything it counted was stored; one whose bundle is still there
// and says all of it stored has the next run extract it, store nothing of
// it and remove it.
//
// Each bundle's packets are extracted into a private directory of their
// own in the base directory, which nothing else writes to: the first
// bundle of a run into `.fardel-extract`, the next ones into
// `.fardel-extract.2`, `.fardel-extract.3` and so on. Whatever lies in
// them at the start of a run is what a run stopped before it left, and the
// bundles still hold it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

// A packet as a record knows it.
struct pktid {
    std::string name;  // the file name as stored
    int64_t size = 0;
    uint32_t crc = 0;
};

// The CRC-32 of bytes, going on from `crc` (0 at the start).
uint32_t crc32of(uint32_t crc, const void* data, size_t n);

struct record {
    std::string path;
    std::vector<std::pair<pktid, long>> entries;  // as read, then as added
    int fd = -1;
    bool entered = false;  // the packet at hand has its entry in the file
    pktid at;              // the packet at hand
    long pending = -1;     // the n of a "?<n>" that ends the file, else -1
    pktid pendingid;       // its packet
    long intended = -1;    // the n of the "?<n>" this run's writes end in, else -1
    int64_t length = 0;    // the bytes in the file
    std::string head;      // a bundle's line as it was when the record was had
    std::string unwritten;  // entries, announcements and counts not yet written (see `rdefer`)
};

// The record of a packet `p` of the base directory, read.
void packetrecord(record& r, const std::string& native);

// The record of the bundle `native` (its file name) at `path` (native),
// read when it is this bundle's; otherwise a new one, which says nothing
// stored yet. False when it could not be made: then nothing may be stored
// from the bundle (a run stopped would store it again).
bool bundlerecord(record& r, const std::string& native, const std::string& path);

// The messages of packet `id` stored, by this record.
long rstored(const record& r, const pktid& id);

// The messages of every packet stored, by this record.
long rtotal(const record& r);

// The packet `id` is being unpacked: its messages count from here on.
void rstart(record& r, const pktid& id);

// When the record ends in a message of packet `id` that may have been
// stored, the highest message number before it; else -1.
long rpending(const record& r, const pktid& id);

// The next message of the packet at hand is about to be stored under a
// number above `after`. False when that could not be written (the disk is
// full): the message must not be stored.
bool rintent(record& r, int after);

// The message announced is on disk, as message `num`; the one write that
// says so also announces the next message of the packet, above `num`
// (`rintent` then writes nothing for it). False when the count could not
// be written: the message is stored and not counted, and the run must not
// go on.
bool radd(record& r, int num);

// Whether the records' writes may wait: while every message stored has
// its mark (see `writenewmsg`), which stays until a flush has covered the
// message, a run killed before the record says so leaves the message to
// be found by its mark and counted then (`markedcopy`), so what `rintent`
// and `radd` write waits in memory and goes in one write, at the end of
// the packet (`rsave`) or before the run lets go of anything (`letgo`).
// Off, each goes at once, as a message without a mark needs it.
void rdefer(bool on);

// What waits of the record written, in one write. False when that could
// not be (the disk is full): the messages it counts keep their marks, so
// that a later run counts them, and the run must not go on storing.
bool rsave(record& r);

// Lets the file go, with what waits of it written; the record stays on
// disk.
void rclose(record& r);

// The files the record protects are gone: it goes too.
void rremove(record& r);

// The bundle (kind `bundle`, at the absolute native path `native`) or the
// packet of the base directory (its name as stored) has given all its
// mail: it waits, with the record `r` and the private directory `extract`
// it was extracted into, for `letgo`. `inside` names what the bundle left
// there, which goes first, so that the directory is listed only when
// something else is left in it. A bundle goes only while it is the file
// its record was had for. `shown` names it in a line saying that it cannot
// be removed.
void rdone(record& r, bool bundle, const std::string& native, const std::string& shown,
           const std::string& extract = "", const std::vector<std::string>& inside = {});

// True while the bundle at `native` is the file that its record `r` was
// had for (its size and time as they were then).
bool rsamebundle(const record& r, const std::string& native);

// What tells the bundle at `native` now from another file under its name
// (its size and time, as its record has them); "" when it cannot be had.
std::string bundleid(const std::string& native);

// True when the bundle of that file name (as stored) waits for `letgo`, or
// one of that name went at one in this run: its mail is out of it.
bool rwaiting(const std::string& file);

// What was stored made durable, with one flush; then the bundles and
// packets that wait removed, their directories flushed, and their records
// and private directories removed. Nothing when nothing was stored or
// waits. A bundle or packet
// that cannot be removed ends the run, its record kept.
void letgo();

// At the start of an inbound run, under the run lock: the records whose
// bundle or packet is gone are swept away, as is what the private
// directory holds and the record files of earlier versions. The records
// that stay are known from then on, with those the run makes: no other
// is looked for.
void settlerecords();

// No records known, as at start: each is looked for (tests).
void resetjournal();

// The new messages and the records made durable, with their directory
// entries: one flush of the netmail area's file system, and one of the
// base directory's when that is another. Ends the run when a flush fails:
// nothing may go that they protect.
void flushstored();

// The entries of the directory `dir` (a removal) made durable; ends the run
// when that fails.
void flushdir(const std::string& dir);

// A new private directory `dir` (a system path relative to the base
// directory) for one bundle's packets, which stay there until `letgo`:
// nothing is removed while what the run stored may still be cut short by a
// power cut. The private directories are emptied first at the first bundle
// of a run. False when it cannot be had.
bool newextract(std::string& dir);

// The private directories gone, with all they hold.
void dropextract();

}  // namespace fardel

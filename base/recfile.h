// The one reader and writer of the program's records: the hidden files in
// which a job tells its next run what it was doing (names/names.h names
// them). A record is trusted only as a regular file of its own directory
// and of a size that such a record can reach; anything else under its
// name (a link, a FIFO, a directory, a device, a file far too big) is no
// record of ours: it is reported on the console, set aside under a hidden
// name that says so (`unsoundname`), never read, never written through,
// never removed, and the run goes on without it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace fardel {

// The most a record of the outbound job may hold. A packet's record:
// "fardel packed", its name, the node and one line of at most 25 bytes
// ("32767 0123456789abcdef D") for each of at most 32767 messages, about
// 800 KiB. The note of the marks: its head, the boot id and one line of
// 33 bytes (a record's name) for each packet of the run, at most one for
// each message: about 1.06 MiB. Twice that is room enough.
constexpr int64_t OUTRECORDMOST = 2 * 1024 * 1024;

// The most a record of the inbound job may hold. Each message stored
// adds at most 12 bytes (".32767?32767"), each run going on with a packet
// an entry of at most about 300 (its "R" line, its "P" line with the
// packet's name), the bundle's line at most a path. 16 MiB counts well
// over a million messages of one bundle, forty times what the message
// numbers of an area allow between two runs of the /o command.
constexpr int64_t INRECORDMOST = 16 * 1024 * 1024;

enum class recstate {
    read,      // `text` holds the record
    missing,   // there is none
    setaside,  // something that is no record was under its name; it is set aside
};

// Reads the record `name` of the directory `dir` (a system path; "." for
// the current directory, the base directory). One that cannot be read
// (a failed read, no permission) ends the run, as one that is no record
// and cannot be set aside does: nothing that depends on it may go on.
recstate readrecord(const std::string& dir, const std::string& name, int64_t most, std::string& text);

// What `readrecord` says of it, without reading it (a directory's listing
// has told its kind): an entry that is no record of ours, or a regular
// file bigger than `most`, is set aside. True when it was.
bool judgerecord(const std::string& dir, const std::string& name, int64_t most);

// Opens the record for appending, made when missing; something that is no
// record under its name is set aside first and a new record made. The
// descriptor, or -1 with the error set (a full disk).
int appendrecord(const std::string& dir, const std::string& name);

// Sets the entry `name` of `dir` aside as no record of ours, with the
// console line that says what it was: false, with the error set, when no
// free name could be had or the rename failed.
bool setaside(const std::string& dir, const std::string& name, recwhy why);
// The same, for a record that says what no sound record says (it names a
// file it was not made for, say): `because` finishes the console line.
bool setaside(const std::string& dir, const std::string& name, const std::string& because);

}  // namespace fardel

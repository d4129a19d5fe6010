// Every hidden name the program gives its own files, made here and read
// back here: one maker and one parser for each, so that the job that
// writes a file and the run that finds it later spell it the same way.
//
// Base directory (beside the packets):
//   .fardel-packet-<node>-<stem>     a packet not yet safely in its bundle
//   .fardel-packed-<node>-<stem>     its record
//   .fardel-packet, .fardel-packed   the same, of the version that made one
//                                    packet at a time
//   .fardel-marked                   the note of the marks a run made
//   .fardel-growing                  the note of a bundle that grows
//   .fardel-bundle-<bundle>.rec      the record of a bundle being unpacked
//   .fardel-unpacked-<packet>.rec    the record of a packet of the base
//                                    directory
//   .fardel-extract, .fardel-extract.<n> (n from 2)
//                                    the private directories of the
//                                    unarchiver, one for each bundle of a run
//   .fardel-extracting               an earlier version's, swept away
//   .fardel-beside.<n> (n from 1)    the private directories of the
//                                    archivers that run side by side
//   .fardel-inbound-lock, .fardel-outbound-lock
//                                    the run locks
//   .fardel-unsound-<k>-<rest>       a file of one of our names that was
//                                    not what that name says (a link, a
//                                    FIFO, a directory, one far too big),
//                                    set aside under this name, never read
//                                    again; <rest> is its former name
//                                    without ".fardel-", <k> the first
//                                    number that made the name free
// Outbound directory:
//   .fardel-grown                    the copy of a bundle that grows, of
//                                    an earlier version
//   .fardel-building-<round>-<bundle>
//                                    the working copy of a bundle that
//                                    the archiver writes in its place
//   .fardel-archiving-<round>, .fardel-archived-<round>
//                                    the note of a round, before and
//                                    after the flush of its copies
//   .<nnnnnnnn>.bsy.<pid>            a busy file being written, before it
//                                    takes its own name
//   .fardel-flavour-<f>-<bundle>     empty: the bundle holds mail of the
//                                    flavour of letter <f> (h, d, c, i) and
//                                    waits to be listed in its flow file
// Netmail area:
//   .fardel-stored-<n>-<token>       the second name of message n stored
//                                    by `from`, until a flush covers it
//   .fardel-attach-<n>-<token>       the same for an attach message of `to`
//   .fardel-claim-<n>                message n, to be deleted once packed,
//                                    claimed so that the file checked is
//                                    the file removed
//   .fardel-msgid                    the serial of the last MSGID line
//                                    fardel-post wrote (eight hexadecimal
//                                    digits and a line end)
//   .fardel-msgid.new                its next one, before it takes the
//                                    record's place
// Any directory a new file is written to:
//   .fardel-new-<pid>-<name>         a file written whole before it takes
//                                    its name, where the system cannot
//                                    write one without a name
//
// <node> is the destination as the flow files name it, eight lower-case
// hexadecimal digits (net, then node: 00fa0007); <stem> the packet's name
// up to its first dot (5f3a1b2c), at most eight characters; <round> the
// name of a round of the hand-over, <node>-<stem>-<k> of its first packet
// (<stem> without a dash then) and the first number <k> from 0 that no
// note or copy had; <bundle> a bundle's file name.
//
// Nothing here looks at a disk: names are made and read as text.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

// The longest name a directory entry may have.
constexpr size_t NAMEMOST = 255;

// What a name is, by `parsename`.
enum class hidden {
    none,         // no name of ours (or one of ours spelled wrongly)
    packet,       // .fardel-packet-<node>-<stem>
    packed,       // .fardel-packed-<node>-<stem>
    oldpacket,    // .fardel-packet
    oldpacked,    // .fardel-packed
    marked,       // .fardel-marked
    growing,      // .fardel-growing
    grown,        // .fardel-grown
    bundlerec,    // .fardel-bundle-<bundle>.rec
    unpackedrec,  // .fardel-unpacked-<packet>.rec
    extract,      // .fardel-extract, .fardel-extract.<n>
    extracting,   // .fardel-extracting
    inlock,       // .fardel-inbound-lock
    outlock,      // .fardel-outbound-lock
    unsound,      // .fardel-unsound-<k>-<rest>
    busytemp,     // .<nnnnnnnn>.bsy.<pid>
    stored,       // .fardel-stored-<n>-<token>
    attach,       // .fardel-attach-<n>-<token>
    newfile,      // .fardel-new-<pid>-<name>
    building,     // .fardel-building-<round>-<bundle>
    archiving,    // .fardel-archiving-<round>
    archived,     // .fardel-archived-<round>
    claim,        // .fardel-claim-<n>
    flavour,      // .fardel-flavour-<f>-<bundle>
    msgid,        // .fardel-msgid
    msgidnew,     // .fardel-msgid.new
    beside,       // .fardel-beside.<n>
};

// A name read back: its kind and the parts it was made of.
struct hiddenname {
    hidden kind = hidden::none;
    std::string node;   // packet, packed: eight hexadecimal digits; busytemp: the same;
                        // building, archiving, archived: the round's
    std::string stem;   // packet, packed; building, archiving, archived: the round's
    std::string file;   // bundlerec, unpackedrec, newfile: the file's own name; unsound: the former
                        // name; building, flavour: the bundle's
    long n = 0;         // extract: 1 for the first, then 2, 3, ...; stored, attach, claim: the
                        // message number; busytemp, newfile: the process id; unsound: k;
                        // building, archiving, archived: the round's k
    std::string token;  // stored, attach: the run's token; flavour: the letter
};

// What `name` is. A name that begins as one of ours and is not made as
// `parsename`'s makers make it (a missing part, a field too long or of the
// wrong characters, a path separator, something after its end) is none.
hiddenname parsename(const std::string& name);

// Whether `name` names an entry of a directory and nothing else, as a
// file that a record names must: a record names files of its own
// directory only. Not empty, not "." or "..", no slash, backslash or colon
// (a system path reads those as separators or a drive), no NUL, at most
// NAMEMOST bytes.
bool entryname(const std::string& name);

// The destination as the flow files and the packets' hidden names spell it.
std::string nodekey(int16_t net, int16_t node);

// A packet's name up to its first dot.
std::string packetstem(const std::string& packet);

// Whether the name `s` begins with `p` (one of the prefixes below, say).
bool startswith(const std::string& s, const char* p);

// The fixed names.
constexpr char OLDPACKET[] = ".fardel-packet";
constexpr char OLDPACKED[] = ".fardel-packed";
constexpr char MARKEDNOTE[] = ".fardel-marked";
constexpr char GROWINGNOTE[] = ".fardel-growing";
constexpr char GROWNCOPY[] = ".fardel-grown";
constexpr char EXTRACTING[] = ".fardel-extracting";
constexpr char INLOCKNAME[] = ".fardel-inbound-lock";
constexpr char OUTLOCKNAME[] = ".fardel-outbound-lock";
constexpr char MSGIDRECORD[] = ".fardel-msgid";
constexpr char MSGIDNEW[] = ".fardel-msgid.new";

// What all the names of the outbound job's packets and records begin with
// (a listing of the base directory may ask for these alone).
constexpr char PACKPREFIX[] = ".fardel-pack";

// The hidden name of the packet `packet` (its own name, 5f3a1b2c.PKT) for
// the node, and that of its record.
std::string packetname(int16_t net, int16_t node, const std::string& packet);
std::string packedname(int16_t net, int16_t node, const std::string& packet);

// The name of a round of the hand-over: the `k`-th (from 0) whose first
// packet is `packet` for the node.
std::string roundname(int16_t net, int16_t node, const std::string& packet, int k);
// The working copy of the bundle `bundle` (its file name) in the round
// `round`, and the round's note before and after the flush.
std::string buildingname(const std::string& round, const std::string& bundle);
std::string archivingname(const std::string& round);
std::string archivedname(const std::string& round);
// What the names of the working copies, and those of the notes, begin
// with (a listing of the outbound directory may ask for these alone).
constexpr char BUILDINGPREFIX[] = ".fardel-building-";
constexpr char NOTEPREFIX[] = ".fardel-archiv";

// The note that bundle `bundle` (its file name) of the outbound directory
// holds mail of the flavour of letter `f` (h, d, c or i), and what the
// names of those notes begin with.
std::string flavourname(char f, const std::string& bundle);
constexpr char FLAVOURPREFIX[] = ".fardel-flavour-";

// Message `n` of the netmail area, claimed for its deletion.
std::string claimname(int n);
constexpr char CLAIMPREFIX[] = ".fardel-claim-";
constexpr char BESIDEPREFIX[] = ".fardel-beside.";

// The records of the inbound job, by the file name (as stored) of the
// bundle or the packet they are kept for. "" for a name that no record
// can be kept for: empty, with a slash or a NUL, or too long for the
// record's name to fit.
std::string bundlerecname(const std::string& bundle);
std::string unpackedrecname(const std::string& packet);
// What the names of those records begin with: a name of that beginning
// that is no record's (an earlier version's) is swept away all the same.
constexpr char BUNDLERECPREFIX[] = ".fardel-bundle-";
constexpr char UNPACKEDRECPREFIX[] = ".fardel-unpacked-";

// The private directory of the n-th bundle of a run (n from 1).
std::string extractname(int n);
// The private directory of the n-th archiver at work beside others (n
// from 1): .fardel-beside.<n>.
std::string besidename(int n);

// The name a file of ours that is not what its name says is set aside
// under, the k-th tried (k from 1); cut to fit when the former name is
// long. "" for a name that is not ours.
std::string unsoundname(const std::string& former, int k);

// The hidden name a busy file (`busy`: 00fa0007.bsy) is written under by
// process `pid`.
std::string busytempname(const std::string& busy, long pid);

// The marks of new messages: the inbound job's messages, the outbound
// job's attach messages; `markname` gives the mark of message n.
constexpr char STOREDMARK[] = ".fardel-stored-";
constexpr char ATTACHMARK[] = ".fardel-attach-";
std::string markname(const char* mark, int n, const std::string& token);

// The hidden name a new file (`file`, its own name) is written under by
// process `pid`, and what all of those begin with.
constexpr char NEWPREFIX[] = ".fardel-new-";
std::string newfilename(long pid, const std::string& file);

}  // namespace fardel

// The stored message files, the message index and the message base lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "names/names.h"

namespace fardel {

/* A stored message file: a 190-byte header, then the text up to a NUL or
 * the end of the file. Words are 16-bit little-endian, nets and nodes
 * signed.
 *
 *   offset size field
 *      0    36  fromname   NUL-terminated text
 *     36    36  toname
 *     72    72  subject
 *    144    20  datetime   "05 Mar 92  14:07:33"
 *    164     2  timesread
 *    166     2  destnode
 *    168     2  orignode
 *    170     2  cost
 *    172     2  orignet
 *    174     2  destnet
 *    176     8  fill
 *    184     2  replyto
 *    186     2  attr
 *    188     2  nextreply
 */
constexpr size_t MSGHDR_SIZE = 190;
constexpr size_t FROMNAME_LEN = 36;
constexpr size_t TONAME_LEN = 36;
constexpr size_t SUBJECT_LEN = 72;
constexpr size_t DATETIME_LEN = 20;
constexpr size_t FILL_LEN = 8;

struct msghdr {
    char fromname[FROMNAME_LEN];
    char toname[TONAME_LEN];
    char subject[SUBJECT_LEN];
    char datetime[DATETIME_LEN];
    int16_t timesread;
    int16_t destnode;
    int16_t orignode;
    int16_t cost;
    int16_t orignet;
    int16_t destnet;
    uint8_t fill[FILL_LEN];
    int16_t replyto;
    uint16_t attr;
    int16_t nextreply;
};

// Attribute bits.
constexpr uint16_t MSGPRIVATE = 0x0001;
constexpr uint16_t MSGCRASH = 0x0002;
constexpr uint16_t MSGREAD = 0x0004;
constexpr uint16_t MSGSENT = 0x0008;
constexpr uint16_t MSGFILE = 0x0010;
constexpr uint16_t MSGTRANSIT = 0x0020;
constexpr uint16_t MSGORPHAN = 0x0040;
constexpr uint16_t MSGKILL = 0x0080;
constexpr uint16_t MSGLOCAL = 0x0100;
constexpr uint16_t MSGHOLD = 0x0200;
constexpr uint16_t MSGBIT10 = 0x0400;
constexpr uint16_t MSGFREQ = 0x0800;
constexpr uint16_t MSGRRQ = 0x1000;
constexpr uint16_t MSGRRC = 0x2000;
constexpr uint16_t MSGARQ = 0x4000;
constexpr uint16_t MSGUREQ = 0x8000;

void packmsghdr(const msghdr& h, uint8_t* out);      // out: MSGHDR_SIZE bytes
void unpackmsghdr(const uint8_t* in, msghdr& h);     // in: MSGHDR_SIZE bytes

// "%s\%d.MSG"
std::string msgpath(const std::string& dir, int n);

// The highest message number: mailers that keep message numbers in 16 bits
// read no higher, and the index takes no file above it for a message.
constexpr int MAXMSGNUM = 32767;

// What became of a new message.
enum msgstatus {
    MSG_STORED,       // written whole under its number
    MSG_NO_NUMBER,    // every number up to MAXMSGNUM is taken
    MSG_NOT_WRITTEN,  // it could not be created or written: no file of it is left
};

struct newmsg {
    msgstatus status = MSG_NOT_WRITTEN;
    int num = 0;           // the number it took, else the last one tried (or the start)
    std::string path;      // the file of that number
    int passed = 0;        // numbers passed over because their names were taken
    bool marked = false;   // MSG_STORED with a mark: the file has its mark beside it
    bool writefail = false;  // MSG_NOT_WRITTEN: a write failed (a full disk?), else
                             // the file could not be created
    int err = 0;             // MSG_NOT_WRITTEN: the cause, as `lasterr` gave it (and
                             // left set)
};

// Writes `bytes` (header, text and NUL) as a new message of `dir` under the
// next free number after `after`: never replacing a name taken in any
// letter case (a file, a directory, a link that leads nowhere: each is
// passed over), never leaving a cut or empty file, even when the run is
// killed. Prints nothing; the caller words the complaint.
//
// A power cut can still keep the name of a new message and lose its data,
// until a flush covers it (flushes are per bundle or per run, never per
// message). So a job names its messages with a mark as well, `mark`
// followed by "<number>-<run's token>" (see `marktoken`): a hidden second
// name of the very file, made
// before its own, and kept until the job has flushed it. A message that a
// mark proves to be the job's own work is never another program's: the
// next run of that job may remove it when it is not whole.
//
// `durable` (without a mark): the message is on the disk, data and name,
// when it is reported stored; a power cut leaves it whole or not at all.
newmsg writenewmsg(const std::string& dir, int after, const std::string& bytes, const char* mark = nullptr,
                   bool durable = false);

// The marks of the two jobs: the inbound job's messages, the outbound job's
// file-attach messages. Each job settles and drops only its own, under the
// lock that keeps its runs apart.
constexpr const char* INMARK = STOREDMARK;
constexpr const char* OUTMARK = ATTACHMARK;

// At the start of a run, under its lock: each message of `dir` that a mark
// of this kind proves the job's own and that is not whole (shorter than a
// header, a header of nothing but NULs, or no NUL after it) is removed,
// with a line saying so; the job stores or announces its mail again. The
// marks of the whole ones are kept until `dropmarks`, marks that prove
// nothing (their message gone or another file) go.
void settlemarks(const std::string& dir, const char* mark);

// The token that tells this run's marks from those of every other run:
// the clock at its first mark and its process id. A record says which
// run's token its counts were made under.
const std::string& marktoken();

// True when `settlemarks` removed message n, marked by the run of `token`,
// in this run: a record of that run that counts it as stored counts what
// is lost. (Another run's count of the number is of another message.)
bool markremoved(int n, const std::string& token);

// The number of a whole message that a stopped run left unflushed, its
// own by a mark, holding exactly `bytes`: then taken, so that each such
// message stands for one message only. 0 when there is none.
int markedcopy(const std::string& bytes);

// Message n is counted as stored by a record: it is no copy for
// `markedcopy` to give.
void markcounted(int n);

// True while the run holds marks: made, or found by `settlemarks`.
bool marksheld();

// The messages the marks prove are on the disk (the caller has flushed
// them): the marks go.
void dropmarks();

// As `dropmarks`, after a flush of the file system of `dir`; when that
// fails the marks stay for the next run, and the result is false with the
// error set.
bool flushmarks(const std::string& dir);

// No marks held, none found (part of resetmsgbase).
void resetmarks();

// The date field of a message this system writes, for the clock reading `t`
// in local time: "05 Mar 92  14:07:33".
std::string msgdate(int64_t t);

// The highest message number among the files of `dir` (0 when it holds
// none): where a writer of new messages starts looking for a free one.
int highestmsg(const std::string& dir);

// The message directory `dir` found once: its native path where that names
// the same directory when given back as a system path, else `dir` itself.
// Message paths built on it reach the same files as those built on `dir`,
// without looking up the directory's letter case for every message.
std::string msgarea(const std::string& dir);

// Message files are opened only as regular files reached without
// following a link; anything else counts as a file that cannot be opened.
//
// True when a whole header was read; false when the file cannot be opened
// or is shorter than 190 bytes (hdr then holds what was read, its other
// bytes unchanged). With a null hdr the header is read and dropped: the
// result is the same.
bool readhdr(const std::string& dir, int16_t n, msghdr* hdr);
// As readhdr, for the message file at `path`. A file too short for a
// header leaves the error cleared (ERR_NONE): no failure of the system's.
bool readhdrpath(const std::string& path, msghdr* hdr);

// True once the existing file was opened and rewritten; false when it
// cannot be opened, or the write or its flush failed. Never creates or
// truncates a file.
bool writehdr(const std::string& dir, int16_t n, const msghdr& hdr);
// The open stream at the first byte of the text, or null. A file shorter
// than a header still gives the stream (at its end); the bytes of hdr
// beyond those read keep their contents.
FILE* msgrraw(const std::string& dir, int16_t n, msghdr& hdr);

// A message opened once for packing: the header read, the start of the
// text read with it, and the descriptor for the rest and for the header's
// rewrite. Descriptor level: a stream would cost calls of its own at every
// open, and a seek before the rewrite.
struct msgfile {
    int fd = -1;
    std::string native;     // the file opened, for its removal
    bool writable = false;  // opened for writing too: the header can be rewritten
    std::string whynot;     // else why not: the system's error text
    bool whole = false;     // a whole header was read
    bool failed = false;    // a read of the file failed: its text is not whole
    std::string readerr;    // the system's error text of that read
    int64_t size = 0;       // the file's size when it was opened
    std::unique_ptr<char[]> buf;  // bytes read (`len` of them): the text from `at` on
    size_t len = 0;
    size_t at = 0;
    int64_t off = 0;     // where in the file the next block is read
    bool kept = false;   // the descriptor counts toward `msgkeepfd`
};
// Opens message n of dir once, as a regular file reached without following
// a link: for reading and writing where the file allows it, else for
// reading only. `found`, when given, is the path of the file as the scan's
// directory search found it: tried first, it spares the case-blind lookup
// of the message path, which is taken when `found` is gone. False when it
// cannot be opened at all (m.fd -1).
bool msgopen(const std::string& dir, int16_t n, msghdr& hdr, msgfile& m, const std::string& found = std::string());
// A message file the scan kept open, and that still has its name, is
// taken from there: the header and text are read from its start again.
//
// The next block of the text (the file from byte 190 on, NULs and all):
// true with `data` and `len` set, false at the end of the file or when a
// read failed (m.failed then set).
bool msgtext(msgfile& m, const char*& data, size_t& len);
// Reads the header of a file that `msgopen` opened (and that was kept
// open) again, as it stands now: true when it is whole (else m.whole false,
// and m.failed with m.readerr when the read failed).
bool msgrehead(msgfile& m, msghdr& hdr);
// Rewrites the header at offset 0 and makes sure the write was whole;
// false when the file is not writable or the write failed.
bool msgrewrite(msgfile& m, const msghdr& hdr);
// Closes the file; one kept (m.kept) gives its place back.
void msgclose(msgfile& m);

// Whether one more message file may stay open beyond the call that opened
// it (for the packing and the mark that follow): a process may hold only
// so many descriptors, and the archiver needs some. True takes a place;
// `msgfreefd` gives it back.
bool msgkeepfd();
void msgfreefd();

// As `readhdrpath`, with the file opened as `msgopen` opens it and left
// open in m (m.fd -1 when it could not be opened); no text is read.
bool scanhdr(const std::string& path, msghdr& hdr, msgfile& m);

// The message file the scan kept open for message n, handed over (m.fd -1
// and false when there is none; the caller owns what it gets).
bool takescanned(int n, msgfile& m);
// Closes the files the scan kept that nothing took.
void dropscanned();

// The path at which the last scan found message n's file, when that is the
// file its message path reaches; "" when the scan knows none.
std::string msgfound(int n);
// The same file's name alone ("N.MSG" in the letter case found), for a
// path in the netmail area (`msgarea`); "" when the scan knows none.
std::string msgfoundname(int n);

// Ends the run through `error` (status 1) when no netmail directory is
// configured, or when it does not exist or cannot be read: without it a
// job would report an empty area, or work at the file-system root.
void checknetmail();

// The message number at the start of a file name, read as atoi reads it
// (leading blanks, a sign, digits; 0 when there are none). -1 when it is
// negative or does not fit in 16 bits: such a file has no index entry.
int msgnumber(const std::string& name);

// The message index.
struct mbent {
    int16_t net;      // the message's destination, 0/0 when its header
    int16_t node;     // could not be read
    bool present;     // while its file is in the area
    uint16_t attr;    // its attribute bits at the scan (Sent is not added)
    bool taken;       // once a packet builder has dealt with it this run
};

// Indexed by message number. scan gives it mnum + tnum + 1 entries: one
// spare per target, which nothing reads. Every number up to MAXMSGNUM has
// its entry, whatever the number of targets (an index once had to fit in
// 64K, 6,553 entries, which a busy hub keeping its Sent mail passes).
extern std::vector<mbent> mb;
extern int16_t mnum;  // highest number described, 0: no index

// Brings the index up to date with the netmail area (nothing is read again
// while the set of message files is unchanged) and reports what it found.
// Ends the run only when there is no memory for the index. With `keep`, the
// file of each message whose header it accepts stays open (as far as
// `msgkeepfd` allows) for `msgopen`, which then needs no open of its own.
void scan(const std::function<bool(const msghdr&)>& keep = nullptr);

// The message base lock on the first byte of "%s\LASTREAD": waits for it,
// turning the spinner, while another program holds it; goes on without it
// when the file cannot be opened or locked.
void ylock(const std::string& dir);
// Lets the lock go; nothing when none is held.
void yunlock();
// True while the lock is held: `ylock` took it, which it does not where
// LASTREAD cannot be opened or locked. A program that removes messages
// asks, rather than go on unguarded.
bool ylocked();

// The lock that keeps two inbound runs apart, on a hidden file of the
// current directory (the base directory, where the packets lie), made when
// missing. It is held for the whole unpacking, also while the message base
// lock is released for the /o command, during which another inbound run
// would otherwise unpack the packet this one is reading. Waits while
// another run holds it, saying so once (the other run unpacks mail into
// `netmaildir`); ends the run through `error` when the file cannot be
// opened as a regular file of its own or cannot be locked.
constexpr const char* RUNLOCK = INLOCKNAME;
void yrunlock(const std::string& netmaildir);
void yrununlock();

// The same for outbound runs: held for the whole of a `to` run, so that no
// two runs pack, hand over or complete a record of packed messages at once
// (the other run packs mail from `netmaildir`).
constexpr const char* OUTLOCK = OUTLOCKNAME;
void youtlock(const std::string& netmaildir);
void youtunlock();
// The same lock, only when no other run holds it: true when it is held,
// or when no outbound run has made its file.
bool youttrylock();

// No index and no lock, as at start (tests).
void resetmsgbase();
// Forgets where the last scan found the files and closes the files it
// kept open (part of resetmsgbase).
void resetfound();

}  // namespace fardel

// The packet unpacker: every packed message of every packet in a directory
// into a new stored message, counted in the record of the packet or of its
// bundle, each packet of the base directory removed only once all of its
// messages are durable.
#include "inbound/unpack.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/progress.h"
#include "base/record.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "msgbase/msgbase.h"
#include "packet/packet.h"
#include "packet/reader.h"
#include "platform/platform.h"

namespace fardel {

msghdr storedheader(const pmsghdr& pm, const packedtext& t) {
    msghdr h{};
    h.orignet = pm.orignet;
    h.orignode = pm.orignode;
    h.destnet = pm.destnet;
    h.destnode = pm.destnet < 0 ? 0 : pm.destnode;
    h.attr = static_cast<uint16_t>(pm.attr & ~MSGLOCAL);
    if (!isus(h.destnet, h.destnode)) h.attr = static_cast<uint16_t>(h.attr | MSGTRANSIT);
    h.cost = pm.cost;
    putfield(h.datetime, DATETIME_LEN, t.datetime);
    putfield(h.toname, TONAME_LEN, t.toname);
    putfield(h.fromname, FROMNAME_LEN, t.fromname);
    putfield(h.subject, SUBJECT_LEN, t.subject);
    return h;
}

namespace {

// The unpacking of a run. Some of it lasts from one call of `unpack` to
// the next (the area's count, the stop), some only for a call (its
// counts), some only for the packet at hand.
struct unpackrun {
    // The area's highest message number and its number of messages,
    // counted once per run (and again after the /o command has changed
    // the area), so that storing a message never costs a directory listing.
    bool numknown = false;
    int16_t lastnum = 0;
    int16_t areacount = 0;

    // Once a message could not be stored, the rest waits for a later run.
    bool stopped = false;

    // This call left a packet that does not read whole to its end mark.
    bool left = false;

    // This call: the messages stored, and those stored since its start or
    // since the /o command last ran; the directory of its packets ("" for
    // the base directory) and the record of their bundle, if any.
    int16_t count = 0;
    int16_t since = 0;
    std::string dir;
    record* bundle = nullptr;
    bool listing = true;  // a PACKET.FLI may lie beside the packets

    // The packet at hand: its reader, the message being made, its record
    // (the bundle's, or its own in `own`), and the messages that an earlier
    // run stored of it.
    pktin in;
    std::string msg;
    record own;
    record* rec = nullptr;
    long skip = 0;
    long pending = -1;  // the record's "?<n>" for the first message after the skipped

    // The lines shown while it goes.
    progresslines progress;
};

unpackrun run;

}  // namespace

bool unpackstopped() { return run.stopped; }

bool unpackleft() { return run.left; }

void stopunpack() { run.stopped = true; }

void resetunpack() {
    rclose(run.own);
    run = unpackrun();
}

namespace {

// What ends the run prints after the progress shown so far, with the
// cause of the failure kept.
void beforefatal(unpackrun& r) {
    int err = lasterr();
    showprogress(r.progress);
    seterr(err);
}

void countarea(unpackrun& r) {
    // What runs killed while writing a message left: never a message.
    xsweepnew(netmail);
    r.lastnum = 0;
    r.areacount = 0;
    for (const findent& f : xfind(netmail + "\\*.MSG")) {
        // A number that does not fit in 16 bits is no message number.
        int n = msgnumber(f.name);
        if (n > r.lastnum) r.lastnum = static_cast<int16_t>(n);
        if (r.areacount < INT16_MAX) ++r.areacount;
    }
    r.numknown = true;
}

void addtoarea(unpackrun& r, int n) {
    for (int i = 0; i < n; ++i)
        if (r.areacount < INT16_MAX) ++r.areacount;
}

// The message as a new file under the next free number: a message that
// another program wrote since the area was counted is passed over, and
// counted. A message that cannot be created ends the run.
newmsg storemsg(unpackrun& r) {
    if (!r.numknown) countarea(r);
    newmsg m = writenewmsg(netmail, r.lastnum, r.msg, INMARK);
    r.lastnum = static_cast<int16_t>(m.num);
    addtoarea(r, m.passed);
    if (m.status == MSG_NOT_WRITTEN && !m.writefail) {
        // What was stored stays, counted in its record.
        seterr(m.err);
        beforefatal(r);
        error("\nCan't create message %s", shownpath(m.path).c_str());
    }
    return m;
}

// What the packet gave next.
enum nextstatus {
    NEXT_MESSAGE,  // a message, made whole in r.msg
    NEXT_END,      // the end mark, and nothing but padding behind it
    NEXT_SHORT,    // the end of the file before the end mark, or inside a message
    NEXT_AFTER,    // the end mark, and more than padding behind it
    NEXT_FAILED,   // a read failed
};

// After the end mark, of which `got` bytes of `raw` were read: whether the
// rest is padding, which nothing else is told from.
nextstatus afterend(pktin& in, const uint8_t* raw, size_t got) {
    bool padding = true;
    for (size_t i = 2; i < got; ++i) padding = padding && pktpad(raw[i]);
    if (padding) padding = pktrestpadding(in);
    if (in.err) return NEXT_FAILED;
    return padding ? NEXT_END : NEXT_AFTER;
}

// The next packed message, made whole (header, text and NUL) before its
// file, which then takes one write. A message that the end of the file
// cuts short is none: the packet that holds it stays.
nextstatus readmsg(unpackrun& r) {
    pktin& in = r.in;
    for (;;) {
        if (in.err) return NEXT_FAILED;
        if (in.eof) return NEXT_SHORT;
        uint8_t mraw[PMSGHDR_SIZE] = {};
        size_t got = pktread(in, mraw, PMSGHDR_SIZE);
        pmsghdr pm;
        unpackpmsghdr(mraw, pm);
        if (got == 0) continue;
        if (pm.msgtype == 0) return afterend(in, mraw, got);
        if (got < PMSGHDR_SIZE) continue;

        char date[DATETIME_LEN], to[TONAME_LEN], from[FROMNAME_LEN], subject[SUBJECT_LEN];
        pktpadded(in, date, DATETIME_LEN);
        getstr(in, to, TONAME_LEN);
        getstr(in, from, FROMNAME_LEN);
        getstr(in, subject, SUBJECT_LEN);
        uint8_t hraw[MSGHDR_SIZE];
        packmsghdr(storedheader(pm, packedtext{date, to, from, subject}), hraw);
        r.msg.assign(reinterpret_cast<const char*>(hraw), MSGHDR_SIZE);
        pkttext(in, r.msg);
        r.msg += '\0';
        if (in.err) return NEXT_FAILED;
        if (in.eof) return NEXT_SHORT;
        return NEXT_MESSAGE;
    }
}

// The /o command gets the area to itself; what it does to the messages
// stored so far is its business, and the numbering starts afresh after it.
void runcommand(unpackrun& r) {
    showprogress(r.progress);
    // It may take the messages away, or unpack what lies in the inbound
    // directory: what was stored durable first, and what gave its mail gone;
    // no unarchiver at work meanwhile.
    dropahead();
    letgo();
    yunlock();
    gotodir(initdir);
    runshell(optmcmd);
    gotodir(basedir);
    ylock(netmail);
    r.since = 0;
    r.numknown = false;
}

// A message or its count could not be written (a full disk): false.
bool writefail(unpackrun& r) {
    std::string cause = errtext();
    showprogress(r.progress);
    logerrorline(cause);
    std::printf("Write fail (disk full?)\n");
    return false;
}

// When a run that stopped just after storing the message at hand (above
// number `after`) could not count it, the message above that number that
// holds its very bytes: its number, else 0.
int storedbefore(unpackrun& r, long after) {
    if (!r.numknown) countarea(r);
    for (long n = after + 1; n <= r.lastnum; ++n) {
        FILE* f = xfopenreg(msgpath(netmail, static_cast<int>(n)), false);
        if (!f) continue;
        std::string b(r.msg.size() + 1, '\0');
        size_t got = std::fread(&b[0], 1, b.size(), f);
        std::fclose(f);
        if (got == r.msg.size() && b.compare(0, got, r.msg) == 0) return static_cast<int>(n);
    }
    return 0;
}

// The message at hand counted as the stored message `num`, which holds it.
bool counted(unpackrun& r, int num) {
    if (rintent(*r.rec, num - 1) && radd(*r.rec, num)) return true;
    return writefail(r);
}

// Stores the message at hand; false when it could not be, and then the
// packet is to be kept.
bool storeone(unpackrun& r) {
    if (!r.numknown) countarea(r);
    // A whole copy that a stopped run left and could not count: it is the
    // stored message (the one a pending "?<n>" stands for, if any).
    if (int copy = markedcopy(r.msg)) {
        r.pending = -1;
        return counted(r, copy);
    }
    if (r.pending >= 0) {
        long after = r.pending;
        r.pending = -1;
        if (int n = storedbefore(r, after)) return counted(r, n);
    }
    if (!r.numknown) countarea(r);
    // A message its record cannot count would be stored again by the run
    // that goes on with the packet.
    if (!rintent(*r.rec, r.lastnum)) {
        return writefail(r);
    }
    newmsg m = storemsg(r);
    if (m.status == MSG_NO_NUMBER) {
        showprogress(r.progress);
        logerrorline();
        std::printf("No message number is left after %d!  Renumber your messages!\n", MAXMSGNUM);
        return false;
    }
    addprogress(r.progress, "  Message #" + std::to_string(m.num));
    addtoarea(r, 1);
    ++r.since;
    // A message with its mark is found by it, if the run stops before its
    // count is written: the counts of the next ones may wait. One without
    // needs its count written at once.
    if (m.status == MSG_STORED) rdefer(m.marked);
    if (m.status != MSG_STORED || !radd(*r.rec, m.num)) {
        if (m.status == MSG_STORED) xremove(m.path);
        return writefail(r);
    }
    ++r.count;
    addprogress(r.progress, "  \r");
    if (optmaxm != 0 && r.areacount >= optmaxm && r.since >= optminm) runcommand(r);
    return true;
}

// How a packet ended.
enum packetend {
    PACKET_DONE,     // read to its end mark, or a read failed
    PACKET_BAD,      // not read whole to its end mark: it stays
    PACKET_STOPPED,  // a message could not be stored: it stays, and the run stops
};

// The line that tells what is wrong with the packet, after the progress
// shown so far.
void saybad(unpackrun& r, const char* what) {
    showprogress(r.progress);
    logerrorline();
    std::printf("%s", what);
}

// The messages of a packet whose header has been read.
packetend storemessages(unpackrun& r) {
    for (;;) {
        switch (readmsg(r)) {
        case NEXT_MESSAGE:
            break;
        case NEXT_SHORT:
            saybad(r, "  Short packet          \n");
            return PACKET_BAD;
        case NEXT_AFTER:
            saybad(r, "  More than padding after the end mark\n");
            return PACKET_BAD;
        case NEXT_END:
        case NEXT_FAILED:
            return PACKET_DONE;
        }
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (!storeone(r)) return PACKET_STOPPED;
    }
}

std::string inrun(const unpackrun& r, const std::string& name) { return r.dir.empty() ? name : r.dir + "\\" + name; }

void listfiles(unpackrun& r) {
    if (!r.listing) return;
    textfile tf;
    std::string fli = inrun(r, "PACKET.FLI");
    if (!topen(fli, tf)) return;
    showprogress(r.progress);
    std::string line;
    while (tgets(tf, line, 100)) {
        std::string out = "  File " + line;
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    xremove(fli);
}

// The packet stays for a later run, which goes on from its record; nothing
// more is unpacked in this one.
void keeppacket(unpackrun& r, FILE* pkt) {
    rclose(r.own);
    if (pkt) std::fclose(pkt);
    r.stopped = true;
}

// The packet read as far as it goes; the run ends when a read of it
// failed.
void closepacket(unpackrun& r, const findent& p, FILE* pkt) {
    bool failed = r.in.err;
    if (pkt) std::fclose(pkt);
    if (failed) {
        // What could not be read may have held more mail; what was stored
        // stays counted.
        rclose(r.own);
        seterr(ERR_OTHER);
        error("Cannot read packet %s\n", p.name.c_str());
    }
}

// The packet has given all it holds. One of the base directory goes once
// its messages are durable, then its record; one of a bundle goes with its
// bundle.
void endpacket(unpackrun& r, const findent& p, FILE* pkt) {
    closepacket(r, p, pkt);
    // Left here, it would be unpacked again by the next run, which its
    // record tells what is stored of it.
    if (!r.bundle) rdone(r.own, false, p.native, p.name);
    listfiles(r);
}

// The packet does not read whole to its end mark: what it holds beyond
// what it gave may be mail, which only it holds. It stays, with its
// record (or its bundle's), so that a later run stores nothing of it
// twice; the rest of the packets are unpacked.
void leavepacket(unpackrun& r, const findent& p, FILE* pkt) {
    closepacket(r, p, pkt);
    rclose(r.own);
    r.left = true;
    if (!r.bundle) {
        logerrorline();
        std::printf("  Packet %s stays: it does not read whole to its end mark\n", p.name.c_str());
    }
    listfiles(r);
}

// The packet's name, size and CRC, read from the start of `f`, which is
// then at its start again. False when it could not be read.
bool identify(FILE* f, const std::string& native, pktid& id) {
    id = pktid();
    id.name = native;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        id.crc = crc32of(id.crc, buf, n);
        id.size += static_cast<int64_t>(n);
        // Short: the end or a failure, which asking again would only repeat.
        if (n < sizeof buf) break;
    }
    bool ok = !std::ferror(f);
    std::rewind(f);
    return ok;
}

// One packet; false when it is kept and nothing more is to be unpacked.
bool unpackone(unpackrun& r, const heldpacket& given) {
    const findent& p = given.f;
    addprogress(r.progress, "Unpacking packet " + p.name + "\n", true);
    // Read here when the caller has not: the name as stored reaches this
    // very file also when another one differs from it in nothing but case;
    // a link is no packet.
    heldpacket own;
    const heldpacket* h = &given;
    FILE* pkt = nullptr;
    pktid id;
    if (!given.held) {
        own.f = p;
        h = &own;
        bool ok = holdpacket(inrun(r, p.native), own);
        if (ok && !own.held) {
            pkt = xfopenreg(inrun(r, p.native), false);
            ok = pkt && identify(pkt, p.native, id);
            if (pkt && !ok) seterr(ERR_OTHER);
        }
        if (!ok) {
            beforefatal(r);
            error("Cannot read packet %s\n", p.name.c_str());
        }
    }
    if (h->held) {
        id.name = p.native;
        id.size = static_cast<int64_t>(h->bytes.size());
        id.crc = crc32of(0, h->bytes.data(), h->bytes.size());
        pktstartbytes(r.in, h->bytes.data(), h->bytes.size());
    } else {
        pktstart(r.in, pkt);
    }
    if (r.bundle) {
        r.rec = r.bundle;
    } else {
        packetrecord(r.own, p.native);
        r.rec = &r.own;
    }
    r.skip = rstored(*r.rec, id);  // stored by a run that ended in this packet
    r.pending = rpending(*r.rec, id);
    rstart(*r.rec, id);

    uint8_t raw[PKTHDR_SIZE] = {};
    pktread(r.in, raw, PKTHDR_SIZE);
    pkthdr ph;
    unpackpkthdr(raw, ph);

    packetend how = PACKET_BAD;
    if (ph.pkttype != 2) {
        logerrorline();
        std::printf("  Invalid packet version (%d)\n", ph.pkttype);
    } else {
        if (ph.destnet != ournet || ph.destnode != ournode)
            std::printf("  Misrouted packet; meant for %d/%d\n", ph.destnet, ph.destnode);
        how = storemessages(r);
    }
    showprogress(r.progress);
    // What the packet's record counts, written before anything that it
    // protects may go: a record that cannot say it keeps its packet, and
    // the run stops (the marks of its messages stay for the next).
    if (!rsave(*r.rec) && how != PACKET_STOPPED) {
        writefail(r);
        how = PACKET_STOPPED;
    }
    if (how == PACKET_STOPPED) {
        keeppacket(r, pkt);
        return false;
    }
    if (how == PACKET_BAD)
        leavepacket(r, p, pkt);
    else
        endpacket(r, p, pkt);
    return true;
}

// The rest of the descriptor `fd`, which holds `size` bytes by its
// status, into `out`: false when a read failed. One read does it: a read
// that gives less than it was asked for has come to the end.
bool readwhole(int fd, int64_t size, std::string& out) {
    out.assign(static_cast<size_t>(size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        size_t asked = out.size() - have;
        long got = xreadfd(fd, &out[have], asked);
        if (got < 0) return false;
        have += static_cast<size_t>(got);
        if (static_cast<size_t>(got) < asked) break;
        // It has grown since.
        out.resize(out.size() * 2);
    }
    out.resize(have);
    return true;
}

}  // namespace

bool holdpacket(const std::string& syspath, heldpacket& p, int64_t most) {
    p.held = false;
    p.bytes.clear();
    int64_t size = 0;
    int fd = xopenreg(syspath, false, nullptr, &size);
    if (fd < 0) return false;
    p.f.size = size;
    bool ok = true;
    if (size <= most) {
        ok = readwhole(fd, size, p.bytes);
        if (ok) {
            p.held = true;
        } else {
            p.bytes.clear();
            seterr(ERR_OTHER);
        }
    }
    int err = lasterr();
    xclosefd(fd);
    seterr(err);
    return ok;
}

int16_t unpack(const std::string& dir, record* bundle, const std::vector<heldpacket>* packets, bool listing) {
    unpackrun& r = run;
    r.count = 0;
    r.since = 0;
    r.left = false;
    r.dir = dir;
    r.bundle = bundle;
    r.listing = listing;
    if (r.stopped) return 0;
    std::vector<heldpacket> found;
    if (!packets) {
        std::vector<findent> all = xfind(inrun(r, "*.PKT"));
        // Asked after the search: a run of `to` makes its hidden packet and
        // record before it gives the packet its own name.
        outgoings theirs = dir.empty() ? outgoingnow() : outgoings();
        for (findent& f : all) {
            // Outgoing mail that a run of `to` stopped with, or one at
            // work, gave its own name for its archiver.
            if (dir.empty() && outgoing(theirs, f.native)) {
                std::printf("Left packet %s alone: it is outgoing mail that fardel to has yet to hand over\n",
                            f.name.c_str());
                continue;
            }
            found.emplace_back();
            found.back().f = std::move(f);
        }
        packets = &found;
    }
    for (const heldpacket& p : *packets)
        if (!unpackone(r, p)) break;
    return r.count;
}

}  // namespace fardel

// The packet unpacker: every packed message of every packet in the current
// directory into a new stored message, each packet removed only once all of
// its messages are safely on disk.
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

    // This call: the messages stored, and those stored since its start or
    // since the /o command last ran.
    int16_t count = 0;
    int16_t since = 0;

    // The packet at hand: its reader, the message being made, its record,
    // the messages a run that ended in it stored already, and those stored
    // from it since the lock was last taken: what is taken back when the
    // packet has to be kept, so that the later run that unpacks the packet
    // again stores each of its messages once.
    pktin in;
    std::string msg;
    journal current;
    long skip = 0;
    std::vector<std::string> fresh;

    // The lines shown while it goes.
    progresslines progress;
};

unpackrun run;

}  // namespace

bool unpackstopped() { return run.stopped; }

void resetunpack() {
    jclose(run.current);
    run = unpackrun();
}

namespace {

// Takes back the messages of the packet at hand; the count they made. The
// record of the packet is lowered first.
int16_t takeback(unpackrun& r) {
    jlower(r.current, static_cast<long>(r.fresh.size()));
    int16_t n = 0;
    for (const std::string& path : r.fresh) {
        xremove(path);
        ++n;
    }
    r.fresh.clear();
    return n;
}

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
    newmsg m = writenewmsg(netmail, r.lastnum, r.msg);
    r.lastnum = static_cast<int16_t>(m.num);
    addtoarea(r, m.passed);
    if (m.status == MSG_NOT_WRITTEN && !m.writefail) {
        takeback(r);
        seterr(m.err);
        beforefatal(r);
        error("\nCan't create message %s", m.path.c_str());
    }
    return m;
}

// What the packet gave next.
enum nextstatus {
    NEXT_MESSAGE,  // a message, made whole in r.msg
    NEXT_END,      // the end mark
    NEXT_SHORT,    // the end of the file before the end mark
    NEXT_FAILED,   // a read failed
};

// The next packed message, made whole (header, text and NUL) before its
// file, which then takes one write.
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
        if (pm.msgtype == 0) return NEXT_END;
        if (got < PMSGHDR_SIZE) continue;

        char date[DATETIME_LEN], to[TONAME_LEN], from[FROMNAME_LEN], subject[SUBJECT_LEN];
        pktstr(in, date, DATETIME_LEN);
        pktstr(in, to, TONAME_LEN);
        pktstr(in, from, FROMNAME_LEN);
        pktstr(in, subject, SUBJECT_LEN);
        uint8_t hraw[MSGHDR_SIZE];
        packmsghdr(storedheader(pm, packedtext{date, to, from, subject}), hraw);
        r.msg.assign(reinterpret_cast<const char*>(hraw), MSGHDR_SIZE);
        pkttext(in, r.msg);
        r.msg += '\0';
        return NEXT_MESSAGE;
    }
}

// The /o command gets the area to itself; what it does to the messages
// stored so far is its business, and the numbering starts afresh after it.
void runcommand(unpackrun& r) {
    showprogress(r.progress);
    yunlock();
    gotodir(initdir);
    runshell(optmcmd);
    gotodir(basedir);
    ylock(netmail);
    r.since = 0;
    r.numknown = false;
    r.fresh.clear();
}

// Stores the message at hand; false when it could not be, and then the
// packet is to be kept.
bool storeone(unpackrun& r) {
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
    if (m.status != MSG_STORED) {
        showprogress(r.progress);
        logerrorline();
        std::printf("Write fail (disk full?)\n");
        return false;
    }
    r.fresh.push_back(m.path);
    jadd(r.current);
    ++r.count;
    addprogress(r.progress, "  \r");
    if (optmaxm != 0 && r.areacount >= optmaxm && r.since >= optminm) runcommand(r);
    return true;
}

// The messages of a packet whose header has been read; false when the
// packet is to be kept.
bool storemessages(unpackrun& r) {
    for (;;) {
        switch (readmsg(r)) {
        case NEXT_MESSAGE:
            break;
        case NEXT_SHORT:
            showprogress(r.progress);
            std::printf("  Short packet          \n");
            return true;
        case NEXT_END:
        case NEXT_FAILED:
            return true;
        }
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (!storeone(r)) return false;
    }
}

void listfiles(unpackrun& r) {
    textfile tf;
    if (!topen("PACKET.FLI", tf)) return;
    showprogress(r.progress);
    std::string line;
    while (tgets(tf, line, 100)) {
        std::string out = "  File " + line;
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    xremove("PACKET.FLI");
}

// The packet stays whole for a later run: the messages it gave since the
// lock was taken go, and nothing more is unpacked.
void keeppacket(unpackrun& r, FILE* pkt) {
    r.count = static_cast<int16_t>(r.count - takeback(r));
    jclose(r.current);
    std::fclose(pkt);
    r.stopped = true;
    gotodir(basedir);
}

// The packet has given all it holds: it goes, and its record first.
void endpacket(unpackrun& r, const findent& p, FILE* pkt) {
    const char* name = p.name.c_str();
    bool bad = r.in.err;
    std::fclose(pkt);
    if (bad) {
        // What could not be read may have held more mail.
        takeback(r);
        jclose(r.current);
        seterr(ERR_OTHER);
        error("Cannot read packet %s\n", name);
    }
    // The record goes first: a run that ends between the two stores the
    // packet again, which is better than believing a stale record.
    jremove(r.current);
    if (xremove(p.native) != 0) {
        xsetattrnone(p.native);
        if (xremove(p.native) != 0) {
            // A packet left here would be unpacked again by the next pass.
            int err = lasterr();
            takeback(r);
            seterr(err);
            error("Cannot remove packet %s\n", name);
        }
    }
    r.fresh.clear();
    listfiles(r);
    gotodir(basedir);
}

// One packet; false when it is kept and nothing more is to be unpacked.
bool unpackone(unpackrun& r, const findent& p) {
    addprogress(r.progress, "Unpacking packet " + p.name + "\n", true);
    // The name as stored reaches this very file also when another one
    // differs from it in nothing but case.
    FILE* pkt = xfopen(p.native, "rb");
    if (!pkt) {
        beforefatal(r);
        error("Cannot read packet %s\n", p.name.c_str());
    }
    pktstart(r.in, pkt);
    r.fresh.clear();
    jopen(r.current, p);
    r.skip = r.current.done;  // stored by a run that ended in this packet

    uint8_t raw[PKTHDR_SIZE] = {};
    pktread(r.in, raw, PKTHDR_SIZE);
    pkthdr ph;
    unpackpkthdr(raw, ph);

    bool kept = false;
    if (ph.pkttype != 2) {
        std::printf("  Invalid packet version (%d)\n", ph.pkttype);
    } else {
        if (ph.destnet != ournet || ph.destnode != ournode)
            std::printf("  Misrouted packet; meant for %d/%d\n", ph.destnet, ph.destnode);
        kept = !storemessages(r);
    }
    showprogress(r.progress);
    if (kept) {
        keeppacket(r, pkt);
        return false;
    }
    endpacket(r, p, pkt);
    return true;
}

}  // namespace

int16_t unpack() {
    unpackrun& r = run;
    r.count = 0;
    r.since = 0;
    if (r.stopped) return 0;
    for (const findent& p : xfind("*.PKT"))
        if (!unpackone(r, p)) break;
    return r.count;
}

}  // namespace fardel

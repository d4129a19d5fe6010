// The packet unpacker: every packed message of every packet in the current
// directory into a new stored message, each packet removed only once all of
// its messages are safely on disk.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "msgbase/msgbase.h"
#include "packet/packet.h"
#include "packet/reader.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The area's highest message number and its number of messages, counted
// once per run (and again after the /o command has changed the area), so
// that storing a message never costs a directory listing.
bool numknown = false;
int16_t lastnum = 0;
int16_t areacount = 0;

// Once a message could not be stored, the rest waits for a later run.
bool stopped = false;

// Stored from the packet at hand since the lock was last taken: what is
// taken back when the packet has to be kept, so that the later run that
// unpacks the packet again stores each of its messages once.
std::vector<std::string> fresh;

// The record of the packet at hand.
journal current;

// Takes back the messages of the packet at hand; the count they made. The
// record of the packet is lowered first.
int16_t takeback() {
    jlower(current, static_cast<long>(fresh.size()));
    int16_t n = 0;
    for (const std::string& path : fresh) {
        xremove(path);
        ++n;
    }
    fresh.clear();
    return n;
}

// The progress lines go out together, at most ten times a second, and
// always before anything else is printed: the console gets the same bytes
// in the same order, without two writes for every message.
std::string shown;
std::chrono::steady_clock::time_point lastshown;

void showprogress() {
    if (shown.empty()) return;
    std::fflush(stdout);
    std::fwrite(shown.data(), 1, shown.size(), stderr);
    shown.clear();
    lastshown = std::chrono::steady_clock::now();
}

void progress(const std::string& text, bool now = false) {
    shown += text;
    if (now || std::chrono::steady_clock::now() - lastshown >= std::chrono::milliseconds(100)) showprogress();
}

// What ends the run prints after the progress shown so far, with the
// cause of the failure kept.
void beforefatal() {
    int err = lasterr();
    showprogress();
    seterr(err);
}

void countarea() {
    // What runs killed while writing a message left: never a message.
    xsweepnew(netmail);
    lastnum = 0;
    areacount = 0;
    for (const findent& f : xfind(netmail + "\\*.MSG")) {
        // A number that does not fit in 16 bits is no message number.
        int n = msgnumber(f.name);
        if (n > lastnum) lastnum = static_cast<int16_t>(n);
        if (areacount < INT16_MAX) ++areacount;
    }
    numknown = true;
}

// The message (header, text and NUL) as a new file under the next free
// number: a message that another program wrote since the area was counted
// is passed over, and counted. A message that cannot be created ends the
// run.
newmsg storemsg(const std::string& msg) {
    if (!numknown) countarea();
    newmsg r = writenewmsg(netmail, lastnum, msg);
    lastnum = static_cast<int16_t>(r.num);
    for (int i = 0; i < r.passed; ++i)
        if (areacount < INT16_MAX) ++areacount;
    if (r.status == MSG_NOT_WRITTEN && !r.writefail) {
        takeback();
        seterr(r.err);
        beforefatal();
        error("\nCan't create message %s", r.path.c_str());
    }
    return r;
}

void listfiles() {
    textfile tf;
    if (!topen("PACKET.FLI", tf)) return;
    showprogress();
    std::string line;
    while (tgets(tf, line, 100)) {
        std::string out = "  File " + line;
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    std::fflush(stdout);
    xremove("PACKET.FLI");
}

}  // namespace

bool unpackstopped() { return stopped; }

void resetunpack() {
    numknown = false;
    lastnum = 0;
    areacount = 0;
    stopped = false;
    fresh.clear();
    jclose(current);
    current = journal();
    shown.clear();
    lastshown = std::chrono::steady_clock::time_point();
}

int16_t unpack() {
    int16_t count = 0;
    int16_t since = 0;
    if (stopped) return 0;
    pktin in;
    std::string msg;
    for (const findent& p : xfind("*.PKT")) {
        const char* name = p.name.c_str();
        progress("Unpacking packet " + p.name + "\n", true);
        // The name as stored reaches this very file also when another one
        // differs from it in nothing but case.
        FILE* pkt = xfopen(p.native, "rb");
        if (!pkt) {
            beforefatal();
            error("Cannot read packet %s\n", name);
        }
        pktstart(in, pkt);
        fresh.clear();
        jopen(current, p);
        long skip = current.done;  // stored by a run that ended in this packet

        uint8_t raw[PKTHDR_SIZE] = {};
        pktread(in, raw, PKTHDR_SIZE);
        pkthdr ph;
        unpackpkthdr(raw, ph);

        bool kept = false;
        if (ph.pkttype != 2) {
            std::printf("  Invalid packet version (%d)\n", ph.pkttype);
        } else {
            if (ph.destnet != ournet || ph.destnode != ournode)
                std::printf("  Misrouted packet; meant for %d/%d\n", ph.destnet, ph.destnode);
            for (;;) {
                if (in.err) break;
                if (in.eof) {
                    showprogress();
                    std::printf("  Short packet          \n");
                    break;
                }
                uint8_t mraw[PMSGHDR_SIZE] = {};
                size_t got = pktread(in, mraw, PMSGHDR_SIZE);
                pmsghdr pm;
                unpackpmsghdr(mraw, pm);
                if (got == 0) continue;
                if (pm.msgtype == 0) break;
                if (got < PMSGHDR_SIZE) continue;

                msghdr h{};
                h.orignet = pm.orignet;
                h.orignode = pm.orignode;
                h.destnet = pm.destnet;
                h.destnode = pm.destnet < 0 ? 0 : pm.destnode;
                h.attr = static_cast<uint16_t>(pm.attr & ~MSGLOCAL);
                if (!isus(h.destnet, h.destnode)) h.attr = static_cast<uint16_t>(h.attr | MSGTRANSIT);
                h.cost = pm.cost;
                pktstr(in, h.datetime, DATETIME_LEN);
                pktstr(in, h.toname, TONAME_LEN);
                pktstr(in, h.fromname, FROMNAME_LEN);
                pktstr(in, h.subject, SUBJECT_LEN);

                // The whole message is made before its file, which then
                // takes one write.
                uint8_t hraw[MSGHDR_SIZE];
                packmsghdr(h, hraw);
                msg.assign(reinterpret_cast<const char*>(hraw), MSGHDR_SIZE);
                pkttext(in, msg);
                msg += '\0';
                if (skip > 0) {
                    --skip;
                    continue;
                }

                newmsg r = storemsg(msg);
                if (r.status == MSG_NO_NUMBER) {
                    showprogress();
                    logerrorline();
                    std::printf("No message number is left after %d!  Renumber your messages!\n", MAXMSGNUM);
                    kept = true;
                    break;
                }
                progress("  Message #" + std::to_string(r.num));
                if (areacount < INT16_MAX) ++areacount;
                ++since;
                if (r.status != MSG_STORED) {
                    showprogress();
                    logerrorline();
                    std::printf("Write fail (disk full?)\n");
                    kept = true;
                    break;
                }
                fresh.push_back(r.path);
                jadd(current);
                ++count;
                progress("  \r");

                if (optmaxm != 0 && areacount >= optmaxm && since >= optminm) {
                    // The command gets the area to itself; what it does to
                    // the messages stored so far is its business, and the
                    // numbering starts afresh after it.
                    showprogress();
                    yunlock();
                    gotodir(initdir);
                    runshell(optmcmd);
                    gotodir(basedir);
                    ylock(netmail);
                    since = 0;
                    numknown = false;
                    fresh.clear();
                }
            }
        }
        showprogress();

        if (kept) {
            // The packet stays whole for a later run: the messages it gave
            // since the lock was taken go, and nothing more is unpacked.
            count = static_cast<int16_t>(count - takeback());
            jclose(current);
            std::fclose(pkt);
            stopped = true;
            gotodir(basedir);
            return count;
        }
        bool bad = in.err;
        std::fclose(pkt);
        if (bad) {
            // What could not be read may have held more mail.
            takeback();
            jclose(current);
            seterr(ERR_OTHER);
            error("Cannot read packet %s\n", name);
        }
        // The record goes first: a run that ends between the two stores the
        // packet again, which is better than believing a stale record.
        jremove(current);
        if (xremove(p.native) != 0) {
            xsetattrnone(p.native);
            if (xremove(p.native) != 0) {
                // A packet left here would be unpacked again by the next pass.
                int err = lasterr();
                takeback();
                seterr(err);
                error("Cannot remove packet %s\n", name);
            }
        }
        fresh.clear();
        listfiles();
        gotodir(basedir);
    }
    return count;
}

}  // namespace fardel

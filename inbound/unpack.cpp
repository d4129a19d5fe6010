// The packet unpacker: every packed message of every packet in the current
// directory into a new stored message, each packet removed only once all of
// its messages are safely on disk.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "msgbase/msgbase.h"
#include "outbound/packet.h"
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

constexpr int16_t MAXMSGNUM = 32767;

void progress(const std::string& text) {
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

void countarea() {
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

// Takes back the messages of the packet at hand; the count they made.
int16_t takeback() {
    int16_t n = 0;
    for (const std::string& path : fresh) {
        xremove(path);
        ++n;
    }
    fresh.clear();
    return n;
}

// A new message file under the next free number: a message that another
// program wrote since the area was counted, in any letter case, is never
// replaced. Null when the numbers are used up.
FILE* newmsg(std::string& path, int16_t& num) {
    if (!numknown) countarea();
    for (;;) {
        if (lastnum >= MAXMSGNUM) return nullptr;
        ++lastnum;
        path = msgpath(netmail, lastnum);
        FILE* f = xcreate(path);
        if (f) {
            num = lastnum;
            return f;
        }
        int err = lasterr();
        if (!xexists(path)) {
            takeback();
            seterr(err);
            error("\nCan't create message %s", path.c_str());
        }
        if (areacount < INT16_MAX) ++areacount;
    }
}

// Header, text up to its NUL (or the end of the packet) and the NUL: true
// only when every write and the close succeeded. Closes the file.
bool writemsg(FILE* f, const msghdr& h, FILE* pkt) {
    uint8_t raw[MSGHDR_SIZE];
    packmsghdr(h, raw);
    bool ok = std::fwrite(raw, 1, MSGHDR_SIZE, f) == MSGHDR_SIZE;
    int c;
    while (ok && (c = std::getc(pkt)) != EOF && c != '\0')
        if (std::putc(c, f) == EOF) ok = false;
    if (ok && std::putc('\0', f) == EOF) ok = false;
    if (std::fflush(f) != 0 || std::ferror(f)) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

void listfiles() {
    textfile tf;
    if (!topen("PACKET.FLI", tf)) return;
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
}

int16_t unpack() {
    int16_t count = 0;
    int16_t since = 0;
    if (stopped) return 0;
    for (const findent& p : xfind("*.PKT")) {
        const char* name = p.name.c_str();
        progress("Unpacking packet " + p.name + "\n");
        // The name as stored reaches this very file also when another one
        // differs from it in nothing but case.
        FILE* pkt = xfopen(p.native, "rb");
        if (!pkt) error("Cannot read packet %s\n", name);
        fresh.clear();

        uint8_t raw[PKTHDR_SIZE] = {};
        std::fread(raw, 1, PKTHDR_SIZE, pkt);
        pkthdr ph;
        unpackpkthdr(raw, ph);

        bool kept = false;
        if (ph.pkttype != 2) {
            std::printf("  Invalid packet version (%d)\n", ph.pkttype);
        } else {
            if (ph.destnet != ournet || ph.destnode != ournode)
                std::printf("  Misrouted packet; meant for %d/%d\n", ph.destnet, ph.destnode);
            for (;;) {
                if (std::ferror(pkt)) break;
                if (std::feof(pkt)) {
                    std::printf("  Short packet          \n");
                    break;
                }
                uint8_t mraw[PMSGHDR_SIZE] = {};
                size_t got = std::fread(mraw, 1, PMSGHDR_SIZE, pkt);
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
                getstr(pkt, h.datetime, DATETIME_LEN);
                getstr(pkt, h.toname, TONAME_LEN);
                getstr(pkt, h.fromname, FROMNAME_LEN);
                getstr(pkt, h.subject, SUBJECT_LEN);

                std::string path;
                int16_t num = 0;
                FILE* m = newmsg(path, num);
                if (!m) {
                    std::printf("No message number is left after %d!  Renumber your messages!\n", MAXMSGNUM);
                    kept = true;
                    break;
                }
                progress("  Message #" + std::to_string(num));
                if (areacount < INT16_MAX) ++areacount;
                ++since;
                if (!writemsg(m, h, pkt)) {
                    xremove(path);
                    std::printf("Write fail (disk full?)\n");
                    kept = true;
                    break;
                }
                fresh.push_back(path);
                ++count;
                progress("  \r");

                if (optmaxm != 0 && areacount >= optmaxm && since >= optminm) {
                    // The command gets the area to itself; what it does to
                    // the messages stored so far is its business, and the
                    // numbering starts afresh after it.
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

        if (kept) {
            // The packet stays whole for a later run: the messages it gave
            // since the lock was taken go, and nothing more is unpacked.
            count = static_cast<int16_t>(count - takeback());
            std::fclose(pkt);
            stopped = true;
            gotodir(basedir);
            return count;
        }
        bool bad = std::ferror(pkt) != 0;
        std::fclose(pkt);
        if (bad) {
            // What could not be read may have held more mail.
            takeback();
            seterr(ERR_OTHER);
            error("Cannot read packet %s\n", name);
        }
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

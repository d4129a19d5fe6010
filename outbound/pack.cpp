// The packet builder: every eligible message for one destination into one
// new type-2 packet, recorded for its hand-over (see handover.cpp), which
// archives it once the run's packing is done and then marks each packed
// message Sent or deletes it.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/progress.h"
#include "base/record.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "names/names.h"
#include "outbound/handover.h"
#include "outbound/outbound.h"
#include "outbound/pack.h"
#include "outbound/select.h"
#include "packet/packet.h"
#include "packet/writer.h"
#include "platform/platform.h"

namespace fardel {

namespace {

constexpr uint16_t PKTMASK = 0x7413;  // the attribute bits a packet carries
constexpr uint16_t KILLMASK = MSGTRANSIT | MSGKILL | MSGFREQ | MSGRRC | MSGUREQ;

// One call of `pack`: the destination, the one clock reading, the packet
// once it is open, and the progress lines not yet written.
struct packrun {
    int16_t net = 0, node = 0;
    int64_t now = 0;
    localtm tm{};
    std::string packet;  // its name; it is written under packetname(packet)
    FILE* pkt = nullptr;
    int64_t size = 0;  // bytes in the packet: where the next message begins
    int16_t count = 0;
    std::string area;    // the netmail directory, found once when needed
    bool areafound = false;
    int removable = -1;  // whether messages may be deleted, once asked
    std::string unremovable;  // why not, when they may not
    std::vector<packedmsg> packed;  // the copies in the packet, in order
    progresslines progress;
};

void showprogress(packrun& r) { showprogress(r.progress); }

void progress(packrun& r, int i) {
    char line[32];
    std::snprintf(line, sizeof line, "Packing message #%d\r", i);
    addprogress(r.progress, line);
}

void say(packrun& r, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(packrun& r, const char* format, ...) {
    showprogress(r);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

// A failure the run goes on after: the log gets the line as "!" with its
// cause, which the console line does not give.
void sayfailed(packrun& r, const std::string& cause, const char* format, ...) __attribute__((format(printf, 3, 4)));
void sayfailed(packrun& r, const std::string& cause, const char* format, ...) {
    showprogress(r);
    logerrorline(cause);
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

[[noreturn]] void writefail(packrun& r) {
    showprogress(r);
    error("Write fail (disk full?)");
}

// No message is marked before its packet is in a bundle on the disk, so a
// packet that the disk has no room for holds nothing that is not still
// waiting here: it goes.
[[noreturn]] void cutfail(packrun& r) {
    xcutclose(r.pkt, packetname(r.net, r.node, r.packet), 0);
    r.pkt = nullptr;
    writefail(r);
}

void openpacket(packrun& r) {
    // Nothing of the clock has been written yet, so a wait here still
    // leaves every time value of the packet from one reading.
    showprogress(r);
    r.now = pktclock(r.now, r.net, r.node);
    r.tm = xlocal(r.now);
    r.packet = pktname(r.now);
    r.pkt = xcreatehere(packetname(r.net, r.node, r.packet));
    if (!r.pkt) error("Cannot create packet file %s", shownpath(r.packet).c_str());
    pkthdr ph{};
    ph.orignode = ournode;
    ph.destnode = r.node;
    ph.year = static_cast<int16_t>(r.tm.year);
    ph.month = static_cast<int16_t>(r.tm.mon);
    ph.day = static_cast<int16_t>(r.tm.mday);
    ph.hour = static_cast<int16_t>(r.tm.hour);
    ph.minute = static_cast<int16_t>(r.tm.min);
    ph.second = static_cast<int16_t>(r.tm.sec);
    ph.pkttype = 2;
    ph.orignet = ournet;
    ph.destnet = r.net;
    uint8_t raw[PKTHDR_SIZE];
    packpkthdr(ph, raw);
    std::fwrite(raw, 1, sizeof raw, r.pkt);
    r.size = PKTHDR_SIZE;
}

// The words of a text's FLAGS control lines ("\x01FLAGS DIR IMM"), read
// block by block: a line may run across two blocks.
struct flagreader {
    std::string words;
    std::string line;       // the control line so far, without its \x01
    bool atstart = true;    // the next byte begins a line
    bool inctl = false;     // within a control line
    void read(const char* data, size_t n) {
        for (size_t i = 0; i < n; i++) {
            char c = data[i];
            if (c == '\r' || c == '\n') {
                end();
                atstart = true;
                continue;
            }
            if (atstart && c == '\x01') {
                inctl = true;
                line.clear();
            } else if (inctl && line.size() < 256) {
                line += c;
            }
            atstart = false;
        }
    }
    void end() {
        if (inctl && line.compare(0, 6, "FLAGS ") == 0) words += line.substr(5);
        inctl = false;
        line.clear();
    }
};

// The text up to its NUL or the end of the file, in the blocks the message
// file was read in (mostly one, read with the header). A text without a
// NUL is read on to the end. The number of bytes written.
// `sum` is carried on over the bytes written; `last` is the text's last
// byte, or 0 for an empty text; `flags` gets the words of its FLAGS lines.
size_t copytext(packrun& r, msgfile& m, uint64_t& sum, char& last, std::string& flags) {
    size_t total = 0;
    const char* data;
    size_t n;
    last = 0;
    flagreader fr;
    while (msgtext(m, data, n)) {
        const void* nul = std::memchr(data, 0, n);
        size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : n;
        std::fwrite(data, 1, len, r.pkt);
        sum = textsum(sum, data, len);
        fr.read(data, len);
        total += len;
        if (len > 0) last = data[len - 1];
        if (nul) break;
    }
    fr.end();
    flags = fr.words;
    return total;
}

// Writes the packed copy and makes sure it is in the file. The number of
// bytes it took, so that a copy can be taken out again without asking the
// file where it stands. `sum` becomes the checksum of header and text.
int64_t writemsg(packrun& r, int i, const msghdr& h, msgfile& m, uint64_t& sum, std::string& flags) {
    bool gateway = (unet != 0 || unode != 0) && h.destnet != ournet;
    pmsghdr pm{};
    pm.msgtype = 2;
    pm.orignode = gateway ? unode : h.orignode;
    pm.orignet = gateway ? unet : h.orignet;
    pm.destnode = h.destnode;
    pm.destnet = h.destnet;
    pm.cost = h.cost;
    pm.attr = static_cast<uint16_t>(h.attr & PKTMASK);
    if ((h.attr & MSGFILE) && !(h.attr & MSGLOCAL)) {
        say(r, "Message #%d in transit has file attached!\n", i);
        pm.attr = static_cast<uint16_t>(pm.attr & ~MSGFILE);
    }
    uint8_t raw[PMSGHDR_SIZE];
    packpmsghdr(pm, raw);
    std::fwrite(raw, 1, sizeof raw, r.pkt);
    // The date takes its whole field, however short: the layout gives it
    // a fixed width, which some readers take whole and others read to its
    // NUL.
    putwhole(r.pkt, h.datetime, DATETIME_LEN);
    putstr(r.pkt, h.toname, TONAME_LEN);
    putstr(r.pkt, h.fromname, FROMNAME_LEN);
    putstr(r.pkt, h.subject, SUBJECT_LEN);
    sum = hdrsum(h);
    char last = 0;
    int64_t bytes = static_cast<int64_t>(PMSGHDR_SIZE + DATETIME_LEN +
                                         strbytes(h.toname, TONAME_LEN) + strbytes(h.fromname, FROMNAME_LEN) +
                                         strbytes(h.subject, SUBJECT_LEN) + copytext(r, m, sum, last, flags));

    int ctl = 0;
    // A control line starts a line of its own: after a text whose last
    // line has no line end, it would be read as part of that line.
    if ((gateway || !isus(h.orignet, h.orignode)) && last != 0 && last != '\r' && last != '\n')
        ctl += std::fprintf(r.pkt, "\r");
    if (gateway) ctl += std::fprintf(r.pkt, "\x01" "FMPT %d\r\n", ournode);
    if (!isus(h.orignet, h.orignode)) {
        if (ournet != 0)
            ctl += std::fprintf(r.pkt, "\x01Via Node %d/%d", ournet, ournode);
        else
            ctl += std::fprintf(r.pkt, "\x01Via Node %d", ournode);
        ctl += std::fprintf(r.pkt, ", %02d:%02d %d/%d Fardel\r\n", r.tm.hour, r.tm.min, r.tm.mon + 1, r.tm.mday);
    }
    std::fputc(0, r.pkt);
    // A full disk must be found out while the copy can still be taken out.
    if (std::fflush(r.pkt) != 0 || std::ferror(r.pkt) || ctl < 0) cutfail(r);
    return bytes + ctl + 1;
}

bool killed(const msghdr& h) { return (h.attr & KILLMASK) || isus(h.destnet, h.destnode); }

void notpacked(packrun& r, int i, const msghdr& h, const std::string& cause) {
    sayfailed(r, cause,
              killed(h) ? "Message #%d cannot be deleted; not packed\n" : "Message #%d cannot be marked Sent; not packed\n",
              i);
}

// A message that cannot be marked Sent or deleted afterwards would travel
// again with every run: it is not packed. The checks that can be made
// beforehand are made here; the hand-over reports what they cannot foresee.
const std::string& area(packrun& r) {
    if (!r.areafound) r.area = msgarea(netmail);
    r.areafound = true;
    return r.area;
}

bool candispose(packrun& r, int i, const msghdr& h, const msgfile& m) {
    bool can;
    std::string cause;
    if (killed(h)) {
        if (r.removable < 0) {
            r.removable = xcanremovein(area(r)) ? 1 : 0;
            if (!r.removable) r.unremovable = errtext();
        }
        can = r.removable != 0;
        cause = r.unremovable;
    } else {
        can = m.writable;
        cause = m.whynot;
    }
    if (!can) notpacked(r, i, h, cause);
    return can;
}

// The copy of a message whose text could not be read whole comes out of
// the packet again; should even that fail, the packet must not be archived.
void untake(packrun& r, int i, int64_t at) {
    if (xftruncate(r.pkt, at) != 0) {
        showprogress(r);
        error("Cannot take message #%d out of packet %s", i, shownpath(r.packet).c_str());
    }
    r.size = at;
    --r.count;
}

// Entry i, once the index has chosen it: the header read under the lock
// decides again, since another program (or another run of ours) may have
// changed the message since the scan.
void packone(packrun& r, int i) {
    msghdr h{};
    msgfile m;
    // A file too short for its header would be packed with a header made
    // of nothing, and then marked as sent: leave it alone instead.
    // Mostly the scan found the file, and the directory is not looked up
    // at all: should the file have gone since, the message path is looked
    // up from the netmail directory as configured.
    const std::string& found = msgfound(i);
    if (!msgopen(found.empty() ? area(r) : netmail, static_cast<int16_t>(i), h, m, found) || !m.whole) {
        std::string cause = m.fd < 0 ? errtext() : m.failed ? m.readerr : std::string("shorter than a message header");
        msgclose(m);
        sayfailed(r, cause, "Cannot read message #%d\n", i);
        return;
    }
    if (!fordest(h.destnet, h.destnode, r.net, r.node) || !packable(h.attr, h.destnet, h.destnode) ||
        ownattach(h) || !candispose(r, i, h, m)) {
        msgclose(m);
        return;
    }
    progress(r, i);
    ++r.count;
    if (!r.pkt) openpacket(r);
    int64_t at = r.size;
    uint64_t sum = 0;
    std::string flags;
    r.size += writemsg(r, i, h, m, sum, flags);
    if (m.failed) {
        // A read that failed half way through the text: the copy is not the
        // message, and the message must wait for a run that can read it.
        untake(r, i, at);
        sayfailed(r, m.readerr, "Cannot read message #%d\n", i);
    } else {
        packedmsg p;
        p.num = i;
        p.sum = sum;
        p.kill = killed(h);
        p.found = msgfoundname(i);
        p.fl = msgflavour(h.attr, flags);
        r.packed.push_back(p);
    }
    msgclose(m);
}

// Still under the lock, which the packet's messages were read under.
void closepacket(packrun& r) {
    showprogress(r);
    if (!r.pkt) return;
    if (r.count == 0) {
        // Every copy came out again: there is nothing to send.
        std::fclose(r.pkt);
        xremove(packetname(r.net, r.node, r.packet));
        return;
    }
    std::fputc(0, r.pkt);
    std::fputc(0, r.pkt);
    if (std::fflush(r.pkt) != 0 || std::ferror(r.pkt)) cutfail(r);
    if (std::fclose(r.pkt) != 0) {
        r.pkt = nullptr;
        xremove(packetname(r.net, r.node, r.packet));
        writefail(r);
    }
    r.pkt = nullptr;
    packedset set;
    set.packet = r.packet;
    set.net = r.net;
    set.node = r.node;
    set.msgs = r.packed;
    handover(set);
}

void summary(int16_t count, int16_t net, int16_t node) {
    if (count == 0)
        std::printf("No messages packed");
    else if (count == 1)
        std::printf("One message packed");
    else
        std::printf("%d messages packed", count);
    std::printf(" for node %s\n\n", nodetext(net, node).c_str());
}

}  // namespace

// Each message is dealt with once a run: an entry taken by an earlier call
// (through the destination list, say) is not packed again.
int16_t pack(int16_t net, int16_t node) {
    ylock(netmail);
    std::printf("Packing mail to node %s\n", nodetext(net, node).c_str());

    packrun r;
    r.net = net;
    r.node = node;
    r.now = xclock();
    r.tm = xlocal(r.now);

    for (int i = 1; i <= mnum; ++i) {
        mbent& e = mb[static_cast<size_t>(i)];
        if (!e.present || e.taken || !fordest(e.net, e.node, net, node)) continue;
        e.taken = true;
        if (packable(e.attr, e.net, e.node)) packone(r, i);
    }

    closepacket(r);
    // The messages are chosen and read: other programs may have the area
    // again. The marks, made once the run's bundles are on the disk, take
    // the lock again (mailto).
    yunlock();
    summary(r.count, net, node);
    return r.count;
}

}  // namespace fardel

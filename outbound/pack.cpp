// The packet builder: every eligible message for one destination into one
// new type-2 packet, each packed message marked Sent or deleted, the packet
// handed to arcpkt.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/base.h"
#include "base/record.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "outbound/pack.h"
#include "outbound/packet.h"
#include "platform/platform.h"

namespace fardel {

namespace {

constexpr uint16_t PKTMASK = 0x7413;  // the attribute bits a packet carries
constexpr uint16_t KILLMASK = MSGTRANSIT | MSGKILL | MSGFREQ | MSGRRC | MSGUREQ;

[[noreturn]] void writefail() { error("Write fail (disk full?)"); }

// A copy cut short by a full disk must not stay in the packet left behind:
// whoever reads that packet later would take it for a message, and the
// message itself is still waiting here. Only the complete copies stay; a
// packet without one holds nothing at all and goes.
[[noreturn]] void cutfail(FILE* pkt, const std::string& packet, int64_t complete) {
    xcutclose(pkt, packet, complete > static_cast<int64_t>(PKTHDR_SIZE) ? complete : 0);
    writefail();
}

}  // namespace

int16_t pack(int16_t net, int16_t node) {
    ylock(netmail);
    if (net != 0)
        std::printf("Packing mail to node %d/%d\n", net, node);
    else
        std::printf("Packing mail to node %d\n", node);

    int64_t now = xclock();
    localtm tm = xlocal(now);
    std::string packet;
    FILE* pkt = nullptr;
    int64_t complete = 0;  // bytes of the packet up to its last complete copy
    int16_t count = 0;

    for (int i = 1; i <= mnum; ++i) {
        mbent& e = mb[static_cast<size_t>(i)];
        if (!e.present) continue;
        bool match = false;
        for (int j = 0; j < dnum && !match; ++j)
            match = testaddr(e.net, e.node, dnet[static_cast<size_t>(j)], dnode[static_cast<size_t>(j)]);
        if (!match) match = testaddr(e.net, e.node, net, node);
        if (!match) continue;
        e.taken = 1;
        if ((e.attr & (MSGFREQ | MSGUREQ)) || ((e.attr & MSGCRASH) && !optcrsh) ||
            ((e.attr & MSGFILE) && !optfile) || (e.attr & MSGSENT) || e.net < 0)
            continue;

        msghdr h{};
        FILE* m = msgrraw(netmail, static_cast<int16_t>(i), h);
        // A file too short for its header would be packed with a header made
        // of nothing, and then marked as sent: leave it alone instead.
        if (m && std::ftell(m) < static_cast<long>(MSGHDR_SIZE)) {
            std::fclose(m);
            m = nullptr;
        }
        if (!m) {
            std::printf("Cannot read message #%d\n", i);
            continue;
        }
        std::fflush(stdout);
        std::fprintf(stderr, "Packing message #%d\r", i);
        ++count;

        if (!pkt) {
            // Nothing of the clock has been written yet, so a wait here
            // still leaves every time value of the packet from one reading.
            now = pktclock(now, net, node);
            tm = xlocal(now);
            packet = pktname(now);
            pkt = xcreate(packet);
            if (!pkt) error("Cannot create packet file %s", packet.c_str());
            pkthdr ph{};
            ph.orignode = ournode;
            ph.destnode = node;
            ph.year = static_cast<int16_t>(tm.year);
            ph.month = static_cast<int16_t>(tm.mon);
            ph.day = static_cast<int16_t>(tm.mday);
            ph.hour = static_cast<int16_t>(tm.hour);
            ph.minute = static_cast<int16_t>(tm.min);
            ph.second = static_cast<int16_t>(tm.sec);
            ph.pkttype = 2;
            ph.orignet = ournet;
            ph.destnet = net;
            uint8_t raw[PKTHDR_SIZE];
            packpkthdr(ph, raw);
            std::fwrite(raw, 1, sizeof raw, pkt);
            complete = static_cast<int64_t>(PKTHDR_SIZE);
        }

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
            std::printf("Message #%d in transit has file attached!\n", i);
            pm.attr = static_cast<uint16_t>(pm.attr & ~MSGFILE);
        }
        uint8_t raw[PMSGHDR_SIZE];
        packpmsghdr(pm, raw);
        std::fwrite(raw, 1, sizeof raw, pkt);
        putstr(pkt, h.datetime, DATETIME_LEN);
        putstr(pkt, h.toname, TONAME_LEN);
        putstr(pkt, h.fromname, FROMNAME_LEN);
        putstr(pkt, h.subject, SUBJECT_LEN);
        int c;
        while ((c = std::fgetc(m)) != EOF && c != 0) std::fputc(c, pkt);
        std::fclose(m);

        if (gateway) std::fprintf(pkt, "\x01" "FMPT %d\r\n", ournode);
        if (!isus(h.orignet, h.orignode)) {
            if (ournet != 0)
                std::fprintf(pkt, "\x01Via Node %d/%d", ournet, ournode);
            else
                std::fprintf(pkt, "\x01Via Node %d", ournode);
            std::fprintf(pkt, ", %02d:%02d %d/%d Fardel\r\n", tm.hour, tm.min, tm.mon + 1, tm.mday);
        }
        std::fputc(0, pkt);
        // The message is disposed of below, so its packed copy has to be in
        // the file first, not in a buffer a full disk may still refuse.
        if (std::fflush(pkt) != 0 || std::ferror(pkt)) cutfail(pkt, packet, complete);
        complete = static_cast<int64_t>(std::ftell(pkt));

        if ((h.attr & KILLMASK) || isus(h.destnet, h.destnode)) {
            std::string path = msgpath(netmail, i);
            if (xremove(path) != 0) {
                xsetattrnone(path);
                xremove(path);
            }
            e.present = 0;
        } else {
            h.attr = static_cast<uint16_t>(h.attr | MSGSENT);
            writehdr(netmail, static_cast<int16_t>(i), h);
        }
    }

    if (pkt) {
        std::fputc(0, pkt);
        std::fputc(0, pkt);
        if (std::fflush(pkt) != 0 || std::ferror(pkt)) cutfail(pkt, packet, complete);
        if (std::fclose(pkt) != 0) writefail();
        std::fflush(stderr);
        std::fflush(stdout);
        // Still under the lock: an inbound run must not take the packet
        // lying here for mail that arrived, and the attach message's number
        // must not race with messages other programs create.
        arcpkt(packet, net, node);
    }
    yunlock();

    if (count == 0)
        std::printf("No messages packed");
    else if (count == 1)
        std::printf("One message packed");
    else
        std::printf("%d messages packed", count);
    if (net != 0)
        std::printf(" for node %d/%d\n\n", net, node);
    else
        std::printf(" for node %d\n\n", node);
    return count;
}

}  // namespace fardel

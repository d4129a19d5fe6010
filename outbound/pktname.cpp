// Packet names: one a clock reading, never one that is taken.
#include <cstdint>
#include <cstdio>
#include <string>

#include "bundles/name.h"
#include "config/config.h"
#include "outbound/outbound.h"
#include "outbound/pack.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// A bundle's time may be up to a second behind its last write (file
// systems that keep two-second steps round down), and that write came
// after its last packet was named: so every packet in a bundle written at
// m is named m + 1 at the latest.
constexpr int64_t BUNDLE_STEP = 2;

// A name this little ahead of the clock is waited for, so that the packet
// is named by the clock reading it is dated with; further ahead, the clock
// has been set back, and waiting for it would hang the run.
constexpr int64_t MAXWAIT = 3;

}  // namespace

std::string pktname(int64_t t) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.PKT", static_cast<unsigned>(static_cast<uint32_t>(t)));
    return name;
}

int64_t pktreading(const std::string& packet) {
    if (packet.size() != 12 || (packet.compare(8, 4, ".PKT") != 0 && packet.compare(8, 4, ".pkt") != 0))
        return -1;
    int64_t t = 0;
    for (size_t i = 0; i < 8; ++i) {
        char c = packet[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return -1;
        t = t * 16 + d;
    }
    return t;
}

int64_t pktclock(int64_t now, int16_t net, int16_t node) {
    int64_t t = now;
    // An empty bundle holds no packet: the mailer has sent it.
    for (const findent& f : xfind(fardeldir + "\\" + bundlebase(net, node) + ".*"))
        if (f.size > 0 && f.mtime + BUNDLE_STEP > t) t = f.mtime + BUNDLE_STEP;
    for (;;) {
        if (t > now && t - now <= MAXWAIT) {
            sleepuntil(t);
            now = xclock();
            if (now > t) t = now;
        }
        if (!xexists(pktname(t))) return t;
        ++t;
    }
}

}  // namespace fardel

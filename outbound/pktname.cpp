// Packet names: one a clock reading, never one that is taken.
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config.h"
#include "outbound/outbound.h"
#include "outbound/pack.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// A bundle stamped a little ahead of our clock was most likely written in
// this very second by a file system that rounds up, or by a clock a moment
// ahead; one further ahead means our clock was set back, and waiting for
// it to catch up would hang the run.
constexpr int64_t BUNDLE_SKEW = 2;

// True when a packet named after clock reading t could clash: a file of
// that name is in the way, or the node's bundle was written during this
// second and may hold a packet of the same name already.
bool pktbusy(int64_t t, int16_t net, int16_t node) {
    if (xexists(pktname(t))) return true;
    for (const findent& f : xfind(fardeldir + "\\" + bundlebase(net, node) + ".*"))
        if (f.mtime >= t && f.mtime <= t + BUNDLE_SKEW) return true;
    return false;
}

}  // namespace

std::string pktname(int64_t t) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.PKT", static_cast<unsigned>(static_cast<uint32_t>(t)));
    return name;
}

int64_t pktclock(int64_t now, int16_t net, int16_t node) {
    while (pktbusy(now, net, node)) {
        sleepuntil(now + 1);
        now = xclock();
    }
    return now;
}

}  // namespace fardel

// The table of the bundles waiting in one direction, and the inbound ones
// set aside.
#include <cstdio>
#include <string>

#include "bundles/bundles.h"
#include "bundles/name.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

int16_t who(int16_t inbound, const flowlisting& listing) {
    const std::string& dir = inbound ? netsafer : fardeldir;
    std::printf("Looking for %sbound mail archives.\n", inbound ? "in" : "out");
    int16_t count = 0;
    long long total = 0;
    for (const char* name = arcfind(dir.c_str()); name; name = arcfind(nullptr)) {
        xstatinfo st;
        // A bundle gone since the search (sent, or unpacked by another
        // run) no longer waits: it is not listed.
        if (xstat(dir + "\\" + name, st) != 0 || st.isdir) continue;
        int16_t net = 0, node = 0;
        if (inbound)
            bundlefrom(name, net, node);
        else if (!ourbundle(name, net, node))
            continue;
        if (count == 0 && listing) {
            std::printf("\n   archive   |   size   |      created      |    to     | flow file\n");
            std::printf("-------------+----------+-------------------+-----------+--------------\n");
        } else if (count == 0) {
            std::printf("\n   archive   |   size   |      created      |   %s\n", inbound ? "from" : " to ");
            std::printf("-------------+----------+-------------------+----------\n");
        }
        localtm t = xlocal(st.mtime);
        std::printf("%12s |%9lld ", name, static_cast<long long>(st.size));
        std::printf("| %02d/%02d/%02d", t.mon + 1, t.mday, t.year - 1900);
        std::printf(" %02d:%02d:%02d", t.hour, t.min, t.sec);
        char to[32];
        if (net != 0)
            std::snprintf(to, sizeof to, "%4d/%-4d", net, node);
        else
            std::snprintf(to, sizeof to, "%7d", node);
        if (listing) {
            std::string flow = listing(dir + "\\" + name, net, node);
            std::printf(" | %-9s | %s\n", to, flow.empty() ? "-" : flow.c_str());
        } else {
            std::printf(" | %s\n", to);
        }
        total += st.size;
        count++;
    }
    if (count > 0) std::printf("Total         %9lld\n", total);
    if (count == 0)
        std::printf("No mail archives found.\n");
    else if (count == 1)
        std::printf("\nOne mail archive found\n");
    else
        std::printf("\n%d mail archives found\n", count);
    // What a run of `from` set aside no longer waits, and is not counted;
    // it lies there until the sysop takes it away.
    if (inbound) {
        bool first = true;
        for (const findent& f : xfind(dir + "\\*.*")) {
            std::string name;
            if (!parseasidename(f.native, name)) continue;
            int16_t net = 0, node = 0;
            bundlefrom(name, net, node);
            std::printf("%sSet aside as no mail archive: %s from %s (%lld bytes)\n", first ? "\n" : "",
                        f.native.c_str(), nodetext(net, node).c_str(), static_cast<long long>(f.size));
            first = false;
        }
    }
    return count;
}

}  // namespace fardel

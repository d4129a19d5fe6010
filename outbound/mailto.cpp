// The outbound driver: one packet per concrete target, one per destination
// under a wildcard target, then the summary.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/base.h"
#include "bundles/bundles.h"
#include "config/config.h"
#include "mailer/attach.h"
#include "mailer/flow.h"
#include "msgbase/msgbase.h"
#include "outbound/arcpkt.h"
#include "outbound/handover.h"
#include "outbound/outbound.h"
#include "outbound/select.h"
#include "platform/platform.h"

namespace fardel {

namespace {

int16_t archives = 0;  // packets put into bundles during this run (see `bundled`)

bool matches(const mbent& e, int t) {
    return fordest(e.net, e.node, tnet[static_cast<size_t>(t)], tnode[static_cast<size_t>(t)]);
}

// The subject of an attach message holds 71 characters; a bundle path that
// does not fit would be cut and name no file, so the bundle would never be
// sent while its messages stand marked Sent. Refuse before packing.
void checkbundlepath() {
    if (!wantsattach()) return;
    size_t room = SUBJECT_LEN - 1 - (1 + 8 + 1 + 3) - std::strlen(attachprefix());
    if (fardeldir.size() <= room) return;
    // Whatever failed last has nothing to do with this.
    nosyserr();
    error("Outbound directory %s is too long for file-attach messages (%zu characters at most)",
          fardeldir.c_str(), room);
}

}  // namespace

void resetoutbound() {
    archives = 0;
    resethandover();
    resetchain();
    resetattach();
    flowreset();
}

// Only a destination under the wildcard gets a packet of its own: mail for
// the destination list goes into the first of them, which `pack` fills from
// the list, never into a bundle for a node nobody asked for. A destination
// with a negative half is no node at all; such a message is left alone.
int16_t packeach(int t) {
    int16_t total = 0;
    for (int i = 1; i <= mnum; ++i) {
        const mbent& e = mb[static_cast<size_t>(i)];
        if (!e.present || e.taken || (e.net == 0 && e.node == 0)) continue;
        if (e.net < 0 || e.node < 0) continue;
        if (!testaddr(e.net, e.node, tnet[static_cast<size_t>(t)], tnode[static_cast<size_t>(t)])) continue;
        int16_t n = pack(e.net, e.node);
        total = static_cast<int16_t>(total + n);
    }
    return total;
}

int16_t mailto() {
    int16_t total = 0;
    if (tnum != 0) {
        checkbundlepath();
        checknetmail();
        // Before the message files are kept open for their marks.
        xstarter(true, archiversatonce());
        youtlock(netmail);
        // A file-attach message a power cut left without its data: its
        // bundle is announced again below, like any that nothing names.
        settlemarks(netmail, OUTMARK);
        settlepacked();
        // The file of a message some target may take stays open from the
        // scan to its packing.
        scan([](const msghdr& h) {
            if (!packable(h.attr, h.destnet, h.destnode)) return false;
            for (int t = 0; t < tnum; ++t)
                if (fordest(h.destnet, h.destnode, tnet[static_cast<size_t>(t)], tnode[static_cast<size_t>(t)]))
                    return true;
            return false;
        });
    }
    for (int t = 0; t < tnum; ++t) {
        int16_t net = tnet[static_cast<size_t>(t)];
        int16_t node = tnode[static_cast<size_t>(t)];
        std::printf("Looking for mail to %s\n", targettext(net, node).c_str());
        bool wild = net < 0 || node < 0;
        for (int i = 1; i <= mnum; ++i) {
            const mbent& e = mb[static_cast<size_t>(i)];
            if (!e.present || e.taken) continue;
            if (!matches(e, t)) continue;
            int16_t n;
            if (wild) {
                n = packeach(t);
            } else {
                n = pack(net, node);
            }
            total = static_cast<int16_t>(total + n);
        }
        dnum = 0;
    }
    if (tnum != 0) {
        dropscanned();
        // The archivers and the announcements work without the message
        // base lock (an attach message never takes a number in use); the
        // marks take it again, each made only while its message is the
        // one packed.
        archivequeued();
        if (markswaiting()) ylock(netmail);
        finishpacked(true);
        yunlock();
        saypacked();
        // Every packet the run put into a bundle counts, also one that a
        // stopped run had packed and this one archived.
        int msgs = 0;
        archives = static_cast<int16_t>(bundled(msgs));
        total = static_cast<int16_t>(msgs);
        if (total == 0)
            std::printf("No messages packed.\n");
        else if (total == 1)
            std::printf("One message packed.\n");
        else if (archives == 1)
            std::printf("%d messages packed in one archive.\n", total);
        else
            std::printf("%d messages packed in %d archives.\n", total, archives);
    }
    if (optsqdr) {
        std::fflush(stdout);
        std::fflush(stderr);
        runprog("KOMPACT.EXE", {"KOMPACT.EXE", nativepath(netmail)});
    }
    if (tnum != 0) announceleft();
    announceall();
    // The attach messages of the closing sweep: one the disk may not hold
    // keeps its mark, and the next run looks at it again.
    if (!flushmarks(netmail)) error("Cannot flush the attach messages to the disk");
    youtunlock();
    xstarter(false);
    if (saywho) return usesflow() ? who(0, listedin) : who(0);
    return archives;
}

}  // namespace fardel

// The inbound driver: leftover packets first, then the bundles of every
// target node, all under the message base lock; the follow-up commands and
// the summary.
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/base.h"
#include "bundles/bundles.h"
#include "bundles/name.h"
#include "config/config.h"
#include "inbound/bso.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

void lookingfor(int16_t net, int16_t node) {
    std::fflush(stdout);
    std::fprintf(stderr, "Looking for mail from %s\n", targettext(net, node).c_str());
}

// The programs that run afterwards start in the start directory, where a
// path relative to the base directory would name something else.
std::string absnative(const std::string& syspath) {
    std::string n = nativepath(syspath);
    if (!n.empty() && n[0] != '/') n = xgetcwd() + "/" + n;
    return n;
}

// The unarchivers of this bundle (from net/node) and of those after it in
// the pass that the same pattern takes start side by side, as many as may
// be at work at once; each is looked at in its turn.
void startahead(int16_t pnet, int16_t pnode, int16_t net, int16_t node) {
    int room = fromroom();
    if (room < 2) return;
    if (!fromahead(net, node, arcnative())) return;
    std::string name, native;
    for (size_t k = 1; k <= static_cast<size_t>(2 * room) && arcpeek(k, name, native); ++k) {
        if (rwaiting(native)) continue;
        int16_t n = 0, f = 0;
        bundlefrom(name.c_str(), n, f);
        if (!testaddr(pnet, pnode, n, f)) continue;
        if (!fromahead(n, f, native.c_str())) return;
    }
}

}  // namespace

void resetinbound() {
    resetunpack();
    resetfromone();
    resetjournal();
}

int16_t mailfrom() {
    if (saywho) return who(1);

    checknetmail();
    // The unarchivers start through the helper, which goes into each
    // private directory for them: the run itself never moves.
    xstarter(true, archiversatonce());
    // Taken before the message base lock, never while holding it: a run
    // waiting here must not keep the other from taking that lock again
    // after its /o command.
    yrunlock(netmail);
    ylock(netmail);

    // A run that ends on an error still lets go of what gave its mail.
    static bool hooked = false;
    if (!hooked) onexit(letgo);
    hooked = true;
    // What a run stopped in the middle left.
    settlerecords();
    // Before any record is read: a record counts nothing from a message
    // it names that went here.
    settlemarks(netmail, INMARK);
    // A Binkley-style mailer's bare packets join those lying here.
    movepackets();
    // Packets left by an interrupted run are older than any bundle.
    int total = unpack();

    int bundles = 0;
    for (int t = 0; t < tnum && !unpackstopped(); ++t) {
        int16_t pnet = tnet[static_cast<size_t>(t)];
        int16_t pnode = tnode[static_cast<size_t>(t)];
        lookingfor(pnet, pnode);
        for (const char* name = arcfind(netsafer.c_str()); name; name = arcfind(netsafer.c_str())) {
            // Once a message could not be stored, the pass only runs out:
            // an unarchiver could overwrite the packet that was kept.
            if (unpackstopped()) continue;
            // Found again by a later pattern: its mail is out of it.
            if (arcnative() && rwaiting(arcnative())) continue;
            int16_t net = 0, node = 0;
            bundlefrom(name, net, node);
            if (!testaddr(pnet, pnode, net, node)) continue;
            startahead(pnet, pnode, net, node);
            total += fromone(name, net, node, arcnative());
            ++bundles;
        }
        // Those of bundles the pass then passed by.
        dropahead();
    }

    // One flush for all that the run stored, before anything that could
    // take it away may run; then what a bundle that stays gave goes too.
    dropahead();
    letgo();
    dropextract();
    yunlock();
    yrununlock();
    xstarter(false);

    if (total == 0) {
        // A run that had to stop has said why, and mail is waiting; the
        // summary says what it stored all the same.
        std::printf("\nNo messages unpacked.\n");
        return static_cast<int16_t>(bundles);
    }
    if (optsqdr || !optmcmd.empty()) {
        std::string inbound = absnative(netsafer);
        gotodir(initdir);
        if (!optmcmd.empty()) runshell(optmcmd);
        if (optsqdr) runprog("KOMPACT.EXE", {"KOMPACT.EXE", inbound});
        gotodir(basedir);
    }
    if (total == 1)
        std::printf("\nOne message");
    else
        std::printf("\n%d messages", total);
    std::printf(" unpacked from ");
    if (bundles == 0)
        std::printf("no archives.\n");
    else if (bundles == 1)
        std::printf("one archive.\n");
    else
        std::printf("%d archives.\n", bundles);
    return static_cast<int16_t>(bundles);
}

}  // namespace fardel

// The message base lock: the first byte of LASTREAD in the netmail
// directory, the convention every program on the area honours. Best effort:
// where the file cannot be opened or the platform cannot lock, the work goes
// on without the lock and nothing is said. A LASTREAD that is not a regular
// file counts as one that cannot be opened: a link would have the lock file
// created elsewhere, and opening a FIFO would wait for ever.
//
// The run locks are no such convention but a must: two inbound runs at once
// remove the packets each other is reading, and two outbound runs would
// complete each other's hand-over records; a run that cannot have its lock
// ends rather than going on unguarded. Every program a run starts holds its
// run lock with it (`xhandon`): an archiver that outlives a killed run
// still writes the bundles, and the next run waits for it as for a run.
#include <cstdio>
#include <string>

#include "base/base.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

int lockfile = -1;
std::string lockdir;  // the directory whose LASTREAD lockfile holds
int runfile = -1;
int outfile = -1;

const unsigned char spinner[] = {0xB1, 0xB0, 0xB1, 0xB2, 0xDB, 0xB2};
constexpr int SPINLEN = sizeof spinner;

}  // namespace

void ylock(const std::string& dir) {
    if (lockfile >= 0 && dir == lockdir) {
        // Held already (a run keeps it from one packet to the next): taken
        // again at once, as the console shows.
        std::fflush(stdout);
        std::fputs("  \b\b", stderr);
        return;
    }
    if (lockfile >= 0) yunlock();
    int h = lockopenreg(dir + "\\LASTREAD");
    if (h < 0) return;
    // Whatever the report lines said so far must stand before the spinner
    // when both streams go to one place.
    std::fflush(stdout);
    int pos = 0;
    for (;;) {
        int r = lockbyte(h);
        if (r == LOCK_OK) {
            std::fputs("  \b\b", stderr);
            lockfile = h;
            lockdir = dir;
            return;
        }
        if (r != LOCK_HELD) {
            lockclose(h);
            return;
        }
        if (++pos >= SPINLEN) pos = 0;
        putcp437(spinner[pos]);
        putcp437(spinner[pos]);
        std::fputs("\b\b", stderr);
        sleepuntil(xclock() + 1);
        xstopcheck();
    }
}

void yunlock() {
    if (lockfile < 0) return;
    lockclose(lockfile);
    lockfile = -1;
}

bool ylocked() { return lockfile >= 0; }

namespace {

// A run lock on the hidden file `name` of the current directory, held in
// `held`; `job` and `doing` word the complaint and the wait.
void runlock(int& held, const char* name, const char* job, const char* doing, const std::string& dir) {
    if (held >= 0) {
        xhandon(held, false);
        lockclose(held);
        held = -1;
    }
    int h = lockopenreg(name);
    if (h < 0) error("Cannot lock %s, which keeps two %s runs apart", name, job);
    bool said = false;
    for (;;) {
        int r = lockbyte(h);
        if (r == LOCK_OK) {
            held = h;
            xhandon(h, true);
            return;
        }
        if (r != LOCK_HELD) {
            lockclose(h);
            error("Cannot lock %s, which keeps two %s runs apart", name, job);
        }
        if (!said) {
            std::printf("Waiting for the other run that %s %s\n", doing, shownpath(dir).c_str());
            std::fflush(stdout);
            said = true;
        }
        sleepuntil(xclock() + 1);
        xstopcheck();
    }
}

void rununlock(int& held) {
    if (held < 0) return;
    xhandon(held, false);
    lockclose(held);
    held = -1;
}

}  // namespace

void yrunlock(const std::string& netmaildir) {
    runlock(runfile, RUNLOCK, "inbound", "unpacks mail into", netmaildir);
}

void yrununlock() { rununlock(runfile); }

void youtlock(const std::string& netmaildir) {
    runlock(outfile, OUTLOCK, "outbound", "packs mail from", netmaildir);
}

void youtunlock() { rununlock(outfile); }

bool youttrylock() {
    if (outfile >= 0) return true;
    // No outbound run has been here: none is at work (nor is the file made).
    if (!xexists(OUTLOCK)) return true;
    int h = lockopenreg(OUTLOCK);
    if (h < 0) return false;
    if (lockbyte(h) != LOCK_OK) {
        lockclose(h);
        return false;
    }
    outfile = h;
    xhandon(h, true);
    return true;
}

void resetmsgbase() {
    yrununlock();
    youtunlock();
    yunlock();
    mb.clear();
    mnum = 0;
    resetfound();
    resetmarks();
}

}  // namespace fardel

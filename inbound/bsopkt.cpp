// Bare packets from the mailer's inbound into the base directory.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/config.h"
#include "inbound/bso.h"
#include "inbound/inbound.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// Names to try, one after another, for a packet whose own name is taken.
constexpr unsigned long RENAME_TRIES = 65536;

std::string othername(const std::string& name, unsigned long i) {
    size_t dot = name.rfind('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "PKT" : name.substr(dot + 1);
    unsigned long n = i - 1;
    if (base.size() == 8 && base.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        n = std::stoul(base, nullptr, 16) + i;
    char b[16];
    std::snprintf(b, sizeof b, "%08lx", n & 0xFFFFFFFFUL);
    return std::string(b) + "." + ext;
}

// True when both files hold the same bytes.
bool samebytes(const std::string& a, const std::string& b) {
    FILE* fa = xfopen(a, "rb");
    FILE* fb = fa ? xfopen(b, "rb") : nullptr;
    bool same = fa && fb;
    char ba[65536], bb[65536];
    while (same) {
        size_t na = std::fread(ba, 1, sizeof ba, fa), nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0 || std::ferror(fa) || std::ferror(fb)) same = false;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

// A copy for when the two directories lie on different file systems: the
// original goes only once the copy is whole and on the disk with its name.
// A power cut in between leaves both; the next run finds the copy under
// the packet's own name and lets the original go (samebytes above).
bool copymove(const std::string& from, const std::string& to) {
    if (!xcopyfile(from, to) || xfsyncpath(to) != 0 || xfsyncdir(".") != 0) {
        int err = lasterr();
        xremove(to);
        seterr(err == ERR_NONE ? ERR_OTHER : err);
        return false;
    }
    if (xremove(from) == 0) return true;
    // Two copies would be unpacked twice; none must be lost.
    int err = lasterr();
    xremove(to);
    seterr(err == ERR_NONE ? ERR_OTHER : err);
    return false;
}

}  // namespace

int16_t movepackets() {
    if (!usesflow() || netsafer.empty() || xsamefile(netsafer, ".")) return 0;
    int16_t moved = 0;
    for (const findent& f : xfind(netsafer + "\\*.PKT")) {
        std::string from = netsafer + "\\" + f.native;
        std::string to = f.native;
        if (xexists(to) && samebytes(from, to)) {
            // What a move cut short by a power cut left: the copy here is
            // whole and flushed, so the original is the one too many.
            if (xremove(from) == 0) continue;
        }
        unsigned long i = 0;
        // Nor a name that would pass for outgoing mail of `to`.
        while ((xexists(to) || outgoingname(to)) && ++i < RENAME_TRIES) to = othername(f.native, i);
        if (i >= RENAME_TRIES) {
            logerrorline();
            std::printf("Inbound packet %s stays in %s: no free name for it here\n", f.native.c_str(),
                        shownpath(netsafer).c_str());
            continue;
        }
        if (xrename(from, to) != 0 && (xexists(to) || !copymove(from, to))) {
            logerrorline();
            std::printf("Cannot move inbound packet %s: %s\n", f.native.c_str(), errtext().c_str());
            continue;
        }
        if (to != f.native)
            std::printf("Inbound packet %s taken as %s: its name is taken here\n", f.native.c_str(), to.c_str());
        moved++;
    }
    return moved;
}

}  // namespace fardel

// One inbound bundle: its sender from its name, its packets extracted by
// the node's unarchiver (or the fallback chain), unpacked, and the bundle
// removed once its mail is out of it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "bundles/archiver.h"
#include "bundles/name.h"
#include "bundles/ziplist.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// ZUBE.COM, then ZUB.EXE. ZUBE.COM is given up for the rest of the run
// once it failed without leaving a packet.
arcchain chain(1);

// The directory the bundle at hand is extracted into.
std::string xdir;

std::string inextract(const std::string& name) { return xdir + "\\" + name; }

// What came out of the bundle at hand goes, when it gave no mail.
void dropout() { xremovetree(xdir); }

// The search reads the directory as it is now, whatever the programs run
// meanwhile did to it.
bool packetshere() { return !xfind(inextract("*.PKT")).empty(); }

// A per-node unarchiver must run; a DEFAULT one that cannot start leaves
// nothing to unpack. True when it ran, whatever it said of its work.
bool runtemplate(const std::string& tmpl, const std::string& arc, bool must, int16_t net, int16_t node) {
    std::vector<std::string> args = arcargs(arcwords(tmpl), arc);
    arcrun r = runarcin(xdir, args);
    if (r == arcrun::done || r == arcrun::failed) return true;
    if (!must) return false;
    if (r == arcrun::nocommand) nocommand("unarchiver", net, node);
    cannotstart(args[0], lasterr());
}

// True when one of the chain's programs ran, whatever it said of its work.
bool runchain(const std::string& arc) {
    bool ran = false;
    if (chain.first() == 0) {
        arcrun r = runarcin(xdir, {"ZUBE.COM", arc, "*.PKT", "/R"});
        if (r == arcrun::done) return true;
        ran = r == arcrun::failed;
        if (!packetshere()) chain.giveup(0);
    }
    arcrun r = runarcin(xdir, {"ZUB.EXE", "XO" + optgarb, arc, "*.PKT"});
    if (r != arcrun::nostart) return true;
    int err = lasterr();
    if (packetshere()) return ran;
    zubfailed(r, err);
}

// A packet is a regular file of a name that is not hidden and matches
// *.PKT; PACKET.FLI is the listing that may come with one. Whatever else
// the unarchiver left goes, a link as itself, with a line for each. What
// stays, which nothing changes before it is unpacked.
std::vector<xentry> judge() {
    std::vector<xentry> kept;
    for (xentry& e : xentrykinds(xdir)) {
        if (e.kind == entkind::file && e.name[0] != '.' &&
            (wildmatch("*.PKT", e.name) || wildmatch("PACKET.FLI", e.name))) {
            kept.push_back(std::move(e));
            continue;
        }
        // By the name it is stored under: one that reads as a path
        // ("..\\FARDEL.CFG") must reach nothing outside.
        xremoveentry(xdir, e.name);
        std::printf("  Removed %s: not a packet\n", e.name.c_str());
    }
    return kept;
}

// What the packets of a bundle may hold in memory at once, from their
// reading to their unpacking.
constexpr int64_t HOLDROOM = 2 * HOLDMOST;

// The packets among what stays, in the order of a search of the directory,
// each read here once: its size for the check of the bundle's listing, and
// its bytes, while they fit, for the unpacking.
std::vector<heldpacket> packetsof(const std::vector<xentry>& kept) {
    std::vector<heldpacket> v;
    for (const xentry& e : kept) {
        if (!wildmatch("*.PKT", e.name)) continue;
        heldpacket p;
        p.f.name = upcase(e.name);
        p.f.native = e.name;
        v.push_back(std::move(p));
    }
    std::sort(v.begin(), v.end(), [](const heldpacket& a, const heldpacket& b) {
        return a.f.name != b.f.name ? a.f.name < b.f.name : a.f.native < b.f.native;
    });
    int64_t room = HOLDROOM;
    for (heldpacket& p : v) {
        int err = lasterr();
        if (holdpacket(inextract(p.f.native), p, std::min(room, HOLDMOST))) {
            if (p.held) room -= p.f.size;
        } else {
            // Its unpacking, which opens it again, says why it cannot be read.
            xstatinfo st;
            if (xstat(inextract(p.f.native), st) == 0) p.f.size = st.size;
        }
        seterr(err);
    }
    return v;
}

// What the unarchiver must have given: the packets the zip listing names.
enum class listed {
    none,   // no listing (no zip archive): the unarchiver's word counts
    whole,  // every listed packet came out, at its size
    cut,    // one did not, or came out at another size
    twice,  // two members give one packet name
};

listed checklisting(const std::string& arc, const std::vector<heldpacket>& out, std::string& twice) {
    std::vector<zipmember> ms;
    if (!ziplisting(arc, ms)) return listed::none;
    std::vector<std::string> seen;
    listed result = listed::whole;
    for (const zipmember& m : ms) {
        std::string base = zipbasename(m.name);
        if (!m.regular || base.empty() || base[0] == '.' || !wildmatch("*.PKT", base)) continue;
        std::string up = upcase(base);
        for (const std::string& s : seen)
            if (s == up) {
                twice = base;
                return listed::twice;
            }
        seen.push_back(up);
        bool found = false;
        for (const heldpacket& p : out)
            if (p.f.name == up && (m.size < 0 || p.f.size == m.size)) found = true;
        if (!found) result = listed::cut;
    }
    return result;
}

// Whether the disk that the bundle `arc` is extracted to has room for the
// bundle's size again and a file more: where nothing came out of a bundle
// that is no zip, only that says that a full disk did not stop its
// unarchiver short.
bool roomfor(const std::string& arc) {
    xstatinfo st;
    int64_t room = 0;
    bool files = false;
    int err = lasterr();
    bool sure = xstat(arc, st) == 0 && xroom(xdir, room, files) == 0 && files && room >= st.size;
    seterr(err);
    return sure;
}

// The bundle `arc` (`shown` as the run names it), which can never give
// mail, set aside beside it under a name that no later run takes, never
// over a file, and the new name on the disk before it is told.
void setaside(const std::string& arc, const std::string& shown) {
    size_t slash = arc.rfind('/');
    std::string dir = slash == 0 ? "/" : arc.substr(0, slash), file = arc.substr(slash + 1);
    std::string showndir = shown.substr(0, shown.rfind('/') + 1);
    std::string why = "every name for it is taken";
    for (int k = 0; k < 1000; ++k) {
        std::string as = asidename(file, k), to = arc.substr(0, slash + 1) + as;
        if (xtaken(to)) continue;
        if (xrename(arc, to) == 0) {
            flushdir(dir);
            std::printf("Set aside as %s%s; no later run takes it\n", showndir.c_str(), as.c_str());
            return;
        }
        // Taken since it was looked at: the next name.
        if (xtaken(to)) continue;
        why = errtext();
        break;
    }
    // It stays, and the next run says so again.
    std::printf("Cannot set aside %s: %s\n", shown.c_str(), why.c_str());
}

record rec;

// The inbound directory's absolute native path, found once a run: the
// bundles in it are known by the names they are stored under.
std::string indir, indirfor;

std::string inbounddir() {
    if (indir.empty() || indirfor != netsafer) {
        indir = xabspath(netsafer);
        while (indir.size() > 1 && indir.back() == '/') indir.pop_back();
        if (indir == "/") indir.clear();  // the root: as a whole path
        indirfor = netsafer;
    }
    return indir;
}

// Unarchivers side by side: while a bundle is looked at and stored, the
// unarchivers of the bundles after it in the pass run, each into a private
// directory of its own, through `xspawn`; what each prints is kept and
// printed in its bundle's place. Nothing but that directory is touched
// before the bundle's turn: its record is made then, before anything that
// came out is looked at or stored (a run stopped before that leaves only
// the directory, which the next run sweeps). Whatever may change what an
// unarchiver would find (the flush that frees room, a /o command) first
// has those at work end and their work dropped: each bundle after it is
// extracted again at its turn.
struct early {
    std::string arc;  // the bundle, its absolute native path
    std::string dir;  // its private directory
    std::string seen;  // the bundle's size and time before it started
    std::vector<std::string> args;
    bool must = false;
    int job = -1;
    bool ended = false;
    int result = -1, err = 0;
};
std::vector<early> ahead;  // in the order of the bundles

// Waits until one more of them has ended; false when none is at work.
bool waitahead() {
    int r = -1;
    int job = xwaitjob(r);
    if (job < 0) return false;
    int err = lasterr();
    for (early& e : ahead)
        if (e.job == job && !e.ended) {
            e.ended = true;
            e.result = r;
            e.err = err;
        }
    return true;
}

// Until the first of them has ended, then out of the list.
early takefirst() {
    while (!ahead.front().ended && waitahead()) {
    }
    early e = ahead.front();
    ahead.erase(ahead.begin());
    return e;
}

// One whose work is not wanted: nothing of it is said, and what it left
// goes.
void unwanted(const early& e) {
    xjobunprinted(e.job);
    xremovetree(e.dir);
}

// The unarchiver template of a bundle from net/node, and whether it must
// run; false for the fallback chain, which runs at the bundle's turn.
bool templatefor(int16_t net, int16_t node, std::string& tmpl, bool& must) {
    int target = targetof(net, node);
    if (target >= 0) {
        tmpl = unarc_cmd_line[static_cast<size_t>(his_unarc[static_cast<size_t>(target)])];
        must = true;
        return true;
    }
    if (default_unarc == -1) return false;
    tmpl = unarc_cmd_line[static_cast<size_t>(default_unarc)];
    must = false;
    return true;
}

}  // namespace

int fromroom() {
    int n = archiversatonce();
    int helpers = xjobroom();
    return n < helpers ? n : helpers;
}

bool fromahead(int16_t net, int16_t node, const char* native) {
    // A stand-in runs at once, where it is started: at the bundle's turn.
    if (!native || unpackstopped() || runhook) return false;
    std::string dirpath = inbounddir();
    if (dirpath.empty()) return false;
    std::string arc = dirpath + "/" + native;
    for (const early& e : ahead)
        if (e.arc == arc) return true;
    if (static_cast<int>(ahead.size()) >= fromroom()) return false;
    early e;
    std::string tmpl;
    if (!templatefor(net, node, tmpl, e.must)) return false;
    e.arc = arc;
    e.args = arcargs(arcwords(tmpl), arc);
    if (e.args.empty()) return false;
    int err = lasterr();
    e.seen = bundleid(arc);
    if (e.seen.empty() || !newextract(e.dir)) {
        // Said at the bundle's turn, when it is made again.
        seterr(err);
        return false;
    }
    // What it prints is kept for its turn.
    bool held = consoleheld();
    if (!held) holdconsole(0);
    e.job = xspawn(e.dir, e.args[0], e.args);
    if (!held) {
        // One that had to run at once, for want of its helper, has said
        // what it said.
        holdconsole(-1);
        replayconsole(0);
    }
    seterr(err);
    ahead.push_back(std::move(e));
    return true;
}

void dropahead() {
    if (ahead.empty()) return;
    int err = lasterr();
    while (!ahead.empty()) unwanted(takefirst());
    seterr(err);
}

void resetfromone() {
    ahead.clear();
    chain.reset();
    rclose(rec);
    indir.clear();
    indirfor.clear();
}

int16_t fromone(const char* name, int16_t net, int16_t node, const char* native) {
    int target = targetof(net, node);

    // One piece, so that the blank lines go out with the line they open.
    std::string head = "\n\nUnpacking mail archive " + std::string(name) + " from " + nodetext(net, node) + "\n";
    std::fputs(head.c_str(), stdout);

    std::string bundle = netsafer + "\\" + name;

    std::string arc = native ? inbounddir() : std::string();
    arc = !arc.empty() ? arc + "/" + native : xabspath(bundle);
    if (arc.empty()) error("Could not find %s\n", shownpath(netsafer).c_str());
    std::string file = arc.substr(arc.rfind('/') + 1);
    // The bundle as the directory holds it, for what is said of it.
    std::string shown = shownin(netsafer, file);
    // Its unarchiver may be at work already, beside those before it; those
    // of bundles passed by since they started are not wanted.
    bool started = false;
    for (const early& e : ahead) started = started || e.arc == arc;
    while (started && ahead.front().arc != arc) unwanted(takefirst());
    if (started)
        xdir = ahead.front().dir;
    else if (!newextract(xdir))
        error("Cannot make directory %s\n", shownpath(extractname(1)).c_str());
    if (!bundlerecord(rec, file, arc)) {
        // Without its record, a run stopped in it would store it again.
        int err = lasterr();
        std::string cause = errtext();
        // Nothing of it is looked at, nor said.
        if (started) xjobunprinted(takefirst().job);
        dropahead();
        dropout();
        logerrorline(cause);
        seterr(err);
        std::printf("Write fail (disk full?)\n");
        stopunpack();
        return 0;
    }
    // What the unarchiver says of its work does not count: what it gave does.
    bool ran = false;
    if (started) {
        early e = takefirst();
        // Only what it extracted from the very file the record is had for
        // counts: one that changed since (another file under its name) is
        // extracted again.
        if (e.seen == bundleid(arc) && rsamebundle(rec, arc)) {
            xjobprinted(e.job);
            ran = e.result != -1;
            if (!ran && e.must) cannotstart(e.args[0], e.err);
        } else {
            unwanted(e);
            started = false;
            if (!newextract(xdir)) error("Cannot make directory %s\n", shownpath(extractname(1)).c_str());
        }
    }
    if (!started) {
        if (target >= 0)
            ran = runtemplate(unarc_cmd_line[static_cast<size_t>(his_unarc[static_cast<size_t>(target)])], arc,
                              true, net, node);
        else if (default_unarc != -1)
            ran = runtemplate(unarc_cmd_line[static_cast<size_t>(default_unarc)], arc, false, net, node);
        else
            ran = runchain(arc);
    }
    // The listings that lookups keep need no dropping here: change notices
    // have kept them current while the unarchiver ran, and those that no
    // notices keep were dropped when it ended.
    std::vector<xentry> kept = judge();
    std::vector<heldpacket> packets = packetsof(kept);

    std::string twice;
    listed l = checklisting(arc, packets, twice);
    if (l == listed::twice) {
        // Extracted into one directory, one of the two took the other's
        // place: what came out is not all the bundle holds.
        dropout();
        if (rtotal(rec) == 0) rremove(rec);
        rclose(rec);
        logerrorline();
        std::printf("Mail archive %s holds two packets named %s; it stays\n", shown.c_str(), twice.c_str());
        return 0;
    }
    // A packet the unarchiver cut short (a full disk), unpacked, would
    // give a damaged message and lose the rest with the bundle. Judged by
    // the listing where there is one; where there is none, by the packets
    // themselves, whatever the unarchiver's status (many say a warning
    // with it): one cut short does not read to its end mark and keeps the
    // bundle (see `unpackleft`). One whose listing names packets of which
    // none came out is kept all the same: the disk may be full, or the
    // unarchiver's command wrong. One whose unarchiver did not start at
    // all gave nothing, and waits for it.
    if (l == listed::cut && (ran || packetshere())) {
        dropout();
        if (rtotal(rec) == 0) rremove(rec);
        rclose(rec);
        // Most likely the disk is full: what the bundles before it gave
        // makes room for the rest once it is stored for good.
        dropahead();
        letgo();
        logerrorline();
        std::printf("Mail archive %s could not be extracted whole; it stays for a later run\n", shown.c_str());
        return 0;
    }

    bool listing = false;
    for (const xentry& e : kept) listing = listing || wildmatch("PACKET.FLI", e.name);
    int16_t count = unpack(xdir, &rec, &packets, listing);
    if (unpackstopped()) {
        // The rest waits in the bundle; its record says what is stored.
        rclose(rec);
        return count;
    }
    if (unpackleft()) {
        // The bundle holds the only copy of what that packet did not give;
        // its record tells a later run what is stored of it.
        if (rtotal(rec) == 0) rremove(rec);
        rclose(rec);
        logerrorline();
        std::printf("Mail archive %s holds a packet that does not read whole to its end mark; it stays\n",
                    shown.c_str());
        return count;
    }
    if (rtotal(rec) == 0) {
        // It never will when its unarchiver ran and what came out is sure:
        // packets that read whole, all of them empty, or a zip listing that
        // names no packet. Judged before anything goes, and only for the
        // file that was extracted.
        bool full = ran && packets.empty() && l == listed::none && !roomfor(arc);
        bool bad = ran && !full && rsamebundle(rec, arc);
        dropout();
        rremove(rec);
        if (full) {
            // As for a bundle extracted in part: room may come.
            dropahead();
        letgo();
            logerrorline();
            std::printf("Mail archive %s gave no packet, and its disk is full; it stays for a later run\n",
                        shown.c_str());
            return 0;
        }
        logerrorline();
        std::printf("%s does not appear to be a mail archive!\n", shown.c_str());
        if (bad) setaside(arc, shown);
        return 0;
    }
    // The bundle goes once the messages it gave are durable, with those of
    // the other bundles of the run; its record once it is gone for good.
    std::vector<std::string> inside;
    for (const heldpacket& p : packets) inside.push_back(p.f.native);
    rdone(rec, true, arc, shown, xdir, inside);
    return count;
}

}  // namespace fardel

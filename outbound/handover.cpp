// The hand-over of a run's packets, in the order that keeps every message
// safe across a kill or a power cut, and sends none twice. Each packet of
// the run is at one stage (`stage`): packed, archived, committed, marked.
//
//   1. packed: each packet is written under its hidden name
//      (`packetname`, names/names.h), and its record (`packedname`)
//      beside it;
//      its messages are untouched. So for every node of the run, before
//      any archiver runs;
//   2. archived: for each packet in turn its bundle is chosen (the node's
//      busy file held from then until the last round ends), a working
//      copy of the bundle is made in the outbound directory
//      (`buildingname`: a copy of the bundle when it grows,
//      nothing when it is fresh), the packet takes its own name beside the
//      hidden one, the archiver moves it into the copy, and that name goes
//      whatever became of it. No announced bundle is ever written by an
//      archiver;
//   3. the note of the round (`archivingname`: each copy and the records
//      of its packets) is written, and one flush puts the packets, records,
//      copies and note on the disk; then the note takes its name
//      `archivedname`;
//   4. committed: each copy takes its bundle's place in one rename (a fresh
//      one without replacing a file, a grown one only while the bundle is
//      still the file copied: the same file, size and time). A bundle that
//      the mailer took meanwhile keeps its copy out: its packets go back to
//      1 for another round, into a new bundle;
//   5. each bundle that took a copy is announced (attach message or flow
//      line), and one flush puts the bundles and announcements on the
//      disk; then the hidden packets of the committed packets go, then the
//      note, then the copies that were kept out;
//   6. marked: the messages of all the packets are deleted or marked Sent,
//      each only while the file under its name is the message packed, and
//      the records go once the marks are on the disk (see `finishpacked`).
//
// What a stop leaves, and what the next run does with it (`settlepacked`,
// one walk of the notes and records):
//   - before the flush of 3: records that may not be whole, hidden packets,
//     copies and a note under `archivingname` at most. A record cut
//     short goes with its packet (its messages wait, unmarked, to be
//     packed again); the note and every copy go; each whole record's
//     packet is archived again, into the bundle as it is now (never
//     touched);
//   - between 3 and the end of 5: a note under `archivedname`. A copy it
//     names that is gone took its bundle's place: its packets are in the bundle
//     (which the mailer may have sent already) and are never archived
//     again; their hidden packets go and only their marks are made. A copy
//     still there is unfinished work: it goes, and its packets are
//     archived again. The closing sweep of the run (see mailto) announces
//     each bundle with content that nothing announces;
//   - after 5: records whose packets are gone: only their marks are made
//     again; a message already marked, or deleted, is left alone, and one
//     that no longer matches the record (changed, or another message that
//     took its number) is never touched.
// A run that ends early (through `error`) leaves the records of its
// packets, and the next run completes them. A copy that took its bundle's
// place is told from one never made only by a note under `archivedname`,
// which takes that name after the flush that put the copies on the disk. The
// hidden packets of a round go before its note, with no flush between:
// renames and removals on one file system reach its disk in the order
// made (its journal keeps them so). Where the base directory and the
// outbound directory lie on two file systems, the base directory is
// flushed first (`hiddengone`): else a power cut just then could keep a
// hidden packet whose note went, and that packet would be archived again.
//
// A record is text in lines ending LF:
//
//   fardel packed 2                    the format's version
//   <packet name>                      as the bundle holds it: 5f3a1b2c.PKT
//   <net> <node>                       the destination
//   <number> <checksum> <S or D> [<f>] one line per packed message: marked
//   ...                                Sent (S) or deleted (D) once the
//                                      bundle is on the disk; <f> its
//                                      flavour's letter (h, d, c, i), for
//                                      one that is not normal
//   .                                  the end mark
//
// A note of a round is text in lines ending LF: "fardel archived 1", then
// for each copy "W <its name in the outbound directory>" and the lines
// "R <record>" of its packets, then the end mark ".".
//
// An earlier version grew the bundle itself, with its former self copied
// to GROWNCOPY in the outbound directory and GROWINGNOTE beside the
// records saying "<size> <bundle>", the bundle a file of the outbound
// directory. Such a pair is put back only when the copy is a file of that
// size (one that the run was stopped in the middle of is no copy), and the
// bundle is still there (a mailer that took it sent what the copy holds);
// then the pair goes. A note that names another file is set aside.
//
// The checksum is 64-bit FNV-1a, as 16 lower-case hexadecimal digits, of
// the message's 190-byte header with the Sent bit cleared, then its text
// up to its NUL (the end of the file without one): a message is marked
// or deleted only while the file under its name holds what was packed. A
// message to be deleted is first claimed: renamed (never over a file) to
// `claimname` in the netmail area, checked there, and removed; one that
// proves another message gets its name back, and so does a claimed one
// that a stopped run left and no record takes. A record without its end
// mark was cut short before step 2 was flushed. A record of an earlier
// version says "fardel packed" alone, and its checksums are of the header
// only; it is completed all the same.
//
// An earlier version kept one packet at a time, under OLDPACKET and
// OLDPACKED; a record of that kind is completed in the same way.
//
// Every record and note is read through base/recfile.h: what lies under
// one of their names that is no record (a link, a directory, a FIFO, a
// file far too big) is set aside with a line, never read, and counts as no
// record: a packet without its whole record goes, and its messages wait,
// unmarked, to be packed again. What lies under a hidden packet's name and
// is no regular file is set aside too, and its record goes unless a note
// proves the packet in its bundle.
#include "outbound/handover.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>

#include "base/base.h"
#include "base/recfile.h"
#include "config/config.h"
#include "mailer/attach.h"
#include "mailer/flow.h"
#include "msgbase/msgbase.h"
#include "names/names.h"
#include "outbound/arcpkt.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The first line of a record: with the version, whose checksums cover the
// text too; without, as an earlier version wrote it.
const char HEAD[] = "fardel packed 2";
const char HEAD1[] = "fardel packed";
const char MARKHEAD[] = "fardel marked";
const char NOTEHEAD[] = "fardel archived 1";

// The records whose packets are in their bundles on the disk, waiting for
// the end of the run; and the messages of theirs still to be marked Sent.
// The marks are made together at the end: a mark rewrites a block of the
// message file, and blocks rewritten in between would be written out, a
// few at a time, by the flush of every later packet.
std::vector<std::string> marked;
// A message to be marked, and the console's slot where what its mark
// makes the run say is printed (see `slotof`), -1 for none.
struct markwait {
    packedmsg msg;
    int slot = -1;
};
// A deque: a hub's run waits to mark tens of thousands, and a vector's
// growth would hold them twice over at its every step.
std::deque<markwait> unmarked;
// What the run put into bundles, for its summary and exit status: packets
// of its own and those of a stopped run that it archived again.
int bundledpackets = 0, bundledmsgs = 0;

// Whether a record or note may name `name` as a packet's record.
bool recordlike(const std::string& name) {
    hidden k = parsename(name).kind;
    return k == hidden::packed || k == hidden::oldpacked;
}

// Where a packet and its record lie.
struct handplace {
    std::string packing, record;
};

handplace placeof(const packedset& s) {
    return {packetname(s.net, s.node, s.packet), packedname(s.net, s.node, s.packet)};
}

std::string recordtext(const packedset& s) {
    std::string text = std::string(HEAD) + "\n" + s.packet + "\n";
    char line[64];
    std::snprintf(line, sizeof line, "%d %d\n", s.net, s.node);
    text += line;
    for (const packedmsg& m : s.msgs) {
        std::snprintf(line, sizeof line, "%d %016" PRIx64 " %c", m.num, m.sum, m.kill ? 'D' : 'S');
        text += line;
        // A reader of an earlier version reads the line as far as it knows.
        if (m.fl != flavour::normal) text += std::string(" ") + flavourletter(m.fl);
        text += "\n";
    }
    return text + ".\n";
}

// The whole lines (each ended by LF) of the record or note `name` of the
// directory `dir`, read as a record: false when there is none, or when
// what lay under its name is no record (it is then set aside).
bool recordlines(const std::string& dir, const std::string& name, std::vector<std::string>& ls) {
    ls.clear();
    std::string text;
    if (readrecord(dir, name, OUTRECORDMOST, text) != recstate::read) return false;
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        ls.push_back(text.substr(at, nl - at));
    return true;
}

// The packet's record `lines` read into `s`; false for one cut short or
// not of the form the top of this file gives.
bool parserecord(const std::vector<std::string>& lines, packedset& s) {
    if (lines.size() < 4 || (lines[0] != HEAD && lines[0] != HEAD1) || lines.back() != ".") return false;
    bool withtext = lines[0] == HEAD;
    size_t end = lines.size() - 1;
    s.packet = lines[1];
    if (!entryname(s.packet)) return false;
    int net = 0, node = 0;
    if (std::sscanf(lines[2].c_str(), "%d %d", &net, &node) != 2) return false;
    s.net = static_cast<int16_t>(net);
    s.node = static_cast<int16_t>(node);
    for (size_t i = 3; i < end; i++) {
        packedmsg m;
        char how = 0, fl = 0;
        int n = std::sscanf(lines[i].c_str(), "%d %" SCNx64 " %c %c", &m.num, &m.sum, &how, &fl);
        if (n < 3) return false;
        if (m.num < 1 || m.num > MAXMSGNUM || (how != 'S' && how != 'D')) return false;
        if (n == 4 && !flavourof(fl, m.fl)) return false;
        m.kill = how == 'D';
        m.withtext = withtext;
        s.msgs.push_back(m);
    }
    return true;
}

void flushed(const std::vector<std::string>& paths, const char* what, const std::string& name) {
    if (xsyncfsall(paths) != 0) error("Cannot flush %s %s to the disk", what, shownpath(name).c_str());
}

void unindex(int num) {
    if (num >= 0 && static_cast<size_t>(num) < mb.size()) mb[static_cast<size_t>(num)].present = false;
}

std::string claimpath(const std::string& area, int num) { return area + "\\" + claimname(num); }

std::string lastpart(const std::string& path) {
    size_t sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Whether the records being completed are a stopped run's.
bool settling = false;

// Where the scan found the file of message `p` in `area`; "" for nowhere.
std::string foundpath(const std::string& area, const packedmsg& p) {
    return p.found.empty() ? std::string() : area + "/" + p.found;
}

// Message `p` as its file stands now: opened (by name, or from `claim`
// when given), its header and text read, and whether it is the message
// packed. False when it cannot be read; `cause` then says why.
bool openpacked(const std::string& area, const packedmsg& p, const std::string& claim, msghdr& h, msgfile& m,
                bool& same, std::string& cause) {
    bool open = msgopen(area, static_cast<int16_t>(p.num), h, m, claim.empty() ? foundpath(area, p) : claim);
    // Only the claimed file itself counts, never one under the message's
    // name (which `msgopen` falls back on).
    if (open && !claim.empty() && lastpart(m.native) != lastpart(claim)) {
        msgclose(m);
        seterr(ERR_NOTFOUND);
        open = false;
        m.fd = -1;
    }
    uint64_t sum = open && m.whole ? hdrsum(h) : 0;
    const char* data;
    size_t n;
    bool nul = false;
    while (open && m.whole && p.withtext && !nul && msgtext(m, data, n)) {
        const void* end = std::memchr(data, 0, n);
        nul = end != nullptr;
        sum = textsum(sum, data, nul ? static_cast<size_t>(static_cast<const char*>(end) - data) : n);
    }
    if (!open || !m.whole || m.failed) {
        cause = m.fd < 0 ? errtext() : m.failed ? m.readerr : std::string("shorter than a message header");
        msgclose(m);
        return false;
    }
    same = sum == p.sum;
    return true;
}

void changed(int num) {
    logerrorline();
    std::printf("Message #%d was changed once packed; it is not marked and goes again\n", num);
}

// A message to be deleted: claimed under its hidden name (or found claimed
// by a run that was stopped), checked there to be the message packed, and
// removed. One that proves not to be is given its name back. True when
// the message is dealt with; false to mark it Sent instead, with `cause`.
bool deleteone(const std::string& area, const packedmsg& p, std::string& cause) {
    std::string claim = claimpath(area, p.num);
    std::string back = msgpath(area, p.num);
    // Only a run that completes a stopped one's records can find a claim:
    // every run ends with none.
    if (!settling || !xthere(claim)) {
        std::string found = foundpath(area, p);
        bool claimed = !found.empty() && xrename(found, claim) == 0;
        if (claimed) back = found;
        if (!claimed && xrename(back, claim) != 0) {
            // Gone since (or deleted by the run that made the record).
            if (!xexists(back)) return true;
            cause = errtext();
            return false;
        }
    }
    msghdr h{};
    msgfile m;
    bool same = false;
    std::string why;
    bool read = openpacked(area, p, claim, h, m, same, why);
    if (!read || !same) {
        if (read) msgclose(m);
        // Not the message packed (put under its name since), or not to be
        // read: it has its name back.
        if (xrename(claim, back) != 0) {
            logerrorline();
            std::printf("Message #%d was changed once packed and could not have its name back; it waits as %s\n",
                        p.num, shownpath(claim).c_str());
            return true;
        }
        if (read) {
            changed(p.num);
        } else {
            logerrorline(why);
            std::printf("Message #%d could not be read once packed; it is not marked and goes again\n", p.num);
        }
        return true;
    }
    msgclose(m);
    bool gone = xremove(claim) == 0;
    if (!gone) {
        xsetattrnone(claim);
        gone = xremove(claim) == 0;
    }
    if (gone) {
        unindex(p.num);
        return true;
    }
    cause = errtext();
    if (xrename(claim, back) != 0) {
        logerrorline(cause);
        std::printf("Message #%d could not be deleted once packed, nor have its name back; it waits as %s\n",
                    p.num, shownpath(claim).c_str());
        return true;
    }
    return false;
}

// The packet's bundle holds the message's copy on the disk: the message is
// deleted or marked Sent, but only while the file under its name is the
// message packed, header and text. Said when that cannot be done, since
// the message then travels again.
void markone(const std::string& area, const packedmsg& p) {
    std::string cause;
    if (p.kill && deleteone(area, p, cause)) return;
    msghdr h{};
    msgfile m;
    bool same = false;
    std::string why;
    if (!openpacked(area, p, "", h, m, same, why)) {
        if (!xexists(msgpath(area, p.num))) return;
        logerrorline(why);
        std::printf("Message #%d could not be read once packed; it is not marked and goes again\n", p.num);
        return;
    }
    if (!same) {
        msgclose(m);
        changed(p.num);
        return;
    }
    bool sent = (h.attr & MSGSENT) != 0;
    if (!sent) {
        h.attr = static_cast<uint16_t>(h.attr | MSGSENT);
        sent = msgrewrite(m, h);
        if (!sent && cause.empty()) cause = m.writable ? errtext() : m.whynot;
    }
    msgclose(m);
    if (p.kill || !sent) logerrorline(cause);
    if (p.kill && sent)
        std::printf("Message #%d could not be deleted once packed; marked Sent instead\n", p.num);
    else if (p.kill)
        std::printf("Message #%d could neither be deleted nor marked Sent once packed; it goes again\n", p.num);
    else if (!sent)
        std::printf("Message #%d could not be marked Sent once packed; it goes again\n", p.num);
}

// A message that a stopped run had claimed for its deletion, and that no
// record's completion took: it has its name back.
void unclaim() {
    std::string area = msgarea(netmail);
    for (const xentry& e : xentries(area, CLAIMPREFIX)) {
        hiddenname h = parsename(e.name);
        if (e.kind != entkind::file || h.kind != hidden::claim || h.n > MAXMSGNUM) continue;
        int num = static_cast<int>(h.n);
        std::string claim = claimpath(area, num);
        if (xrename(claim, msgpath(area, num)) != 0)
            std::printf("Message #%d waits as %s: its name is taken\n", num, shownpath(claim).c_str());
    }
}

// The file `visible` is the hidden packet `hidden` under a second name, or
// a copy of it byte for byte.
bool samepacket(const std::string& hidden, const std::string& visible) {
    if (xsamefile(hidden, visible)) return true;
    // Only regular files are read: a link is not followed, a FIFO never
    // waited on.
    FILE* a = xfopenreg(hidden, false);
    FILE* b = a ? xfopenreg(visible, false) : nullptr;
    if (!a || !b) {
        if (a) std::fclose(a);
        return false;
    }
    std::string x, y;
    bool ra = xreadall(a, x);
    bool rb = xreadall(b, y);
    return ra && rb && x == y;
}

// A bundle that an earlier version was growing when its run stopped: put
// back from the copy it kept, but only while the bundle is still there (a
// mailer that took it has sent what the copy holds). The note names the
// bundle as a file of the outbound directory, and the copy is put back
// only as the file it was made: a note that names anything else is set
// aside, and a copy that is no file is never put anywhere.
void putback() {
    std::string grown = fardeldir + "\\" + GROWNCOPY;
    std::vector<std::string> ls;
    bool noted = recordlines(".", GROWINGNOTE, ls);
    // Whether the copy is there as a file: asked only when there is a note.
    bool copied = false;
    if (noted && !ls.empty() && xtaken(grown))
        for (const xentry& e : xentries(fardeldir, GROWNCOPY))
            copied = copied || (e.name == GROWNCOPY && e.kind == entkind::file);
    if (copied) {
        const char* line = ls[0].c_str();
        char* after = nullptr;
        long long size = std::strtoll(line, &after, 10);
        std::string bundle = size >= 0 && after != line && *after == ' ' ? std::string(after + 1) : std::string();
        size_t sep = bundle.find_last_of("\\/");
        std::string file = sep == std::string::npos ? std::string() : bundle.substr(sep + 1);
        if (!bundle.empty() && (bundle.substr(0, sep) != fardeldir || !entryname(file))) {
            if (!setaside(".", GROWINGNOTE, "it names " + bundle + ", not a bundle of the outbound directory"))
                error("Cannot set aside %s, which names %s", GROWINGNOTE, bundle.c_str());
            noted = false;
            bundle.clear();
        }
        // A bundle there but empty may be what a power cut left of the
        // grown one: the copy goes back all the same.
        xstatinfo st, now;
        if (!bundle.empty() && xstat(grown, st) == 0 && st.size == size && xstat(bundle, now) == 0 &&
            !xsamefile(grown, bundle) && xreplace(grown, bundle) != 0)
            error("Cannot put bundle %s back from %s", shownpath(bundle).c_str(), shownpath(grown).c_str());
    }
    if (xtaken(grown)) xremove(grown);
    if (noted && xtaken(GROWINGNOTE)) xremove(GROWINGNOTE);
}

// Each packet of a run goes through these stages in turn; the hidden files
// tell a later run where a stopped one was (see the top of this file).
enum class stage {
    packed,     // the packet and its record lie in the base directory
    archived,   // in the working copy of its bundle
    committed,  // in its bundle (announced or not): never archived again
    marked,     // its messages' marks are made, the records wait to go
};

struct runpacket {
    packedset set;
    handplace at;
    stage now = stage::packed;
    size_t building = 0;  // the working copy it went into
};

// A bundle being built in this run: the working copy in the outbound
// directory that the archiver writes instead of the bundle, and what the
// bundle was when copied (absent for a fresh one), which it must still be
// when the copy takes its place.
struct buildingcopy {
    std::string bundle, work;
    bool fresh = false;
    xfileid before;
    int16_t net = 0, node = 0;
    int round = 0;
    bool committed = false;
    flavour fl = flavour::hold;  // the most urgent of its packets'
    bool noted = false;          // its flavour is noted beside it
};

std::vector<runpacket> run;         // the packets of the run, in order
std::vector<buildingcopy> copies;   // the working copies of the run
int round = 0;                      // the round of the run
// Copies that did not take their bundle's place: they go once the notes
// that name them have gone (a note that names a copy that is gone says
// that its packets are in the bundle).
std::vector<std::string> orphans;
std::string roundnote;  // the note of the round, once under its name
// The console of a run with packets to hand over is held (`holdconsole`)
// from the first packet's record to the end of the marks, in three slots
// for each packet, so that it reads as if each packet were archived as
// soon as it was made, and its messages marked then: what its bundle's
// choice, its archiver (and what that program prints itself) and its
// failures make the run say (`ARCHIVING`), what its messages' marks say
// (`MARKS`), and what the run prints from its record to the next packet's
// (`AFTER`: the packet's summary line, the next targets' lines). The slot
// before the first packet's (`slotof(-1, AFTER)`) takes what is said of
// the packets a stopped run left complete; the one after the last
// (`tailslot`) what is said of the run's packets together (the flushes).
// A run that ends prints what it held up to where it stood, and nothing of
// the nodes after one whose packet cannot be archived; one that ends while
// packing prints all it held.
enum { ARCHIVING, MARKS, AFTER };
int slotof(long packet, int part) { return static_cast<int>(3 * (packet + 1) + part); }
int tailslot() { return slotof(static_cast<long>(run.size()), ARCHIVING); }

// A packet waits for its archiver.
void queued(const runpacket& p) {
    run.push_back(p);
    holdconsole(slotof(static_cast<long>(run.size()) - 1, AFTER));
}

// The busy files held from a bundle's choice to the end of the run's
// rounds: a mailer must not take a bundle while its copy grows.
struct nodehold {
    int16_t net, node;
    std::unique_ptr<bsohold> hold;
};
std::vector<nodehold> holds;

std::vector<std::string> bundleplaces() {
    std::vector<std::string> where{fardeldir};
    if (wantsattach()) where.push_back(netmail);
    return where;
}

// The packet's bundle is on the disk: its messages are deleted or marked
// Sent at the end of the run. They move over: nothing else needs them now.
// `slot` is where their marks are said (see `slotof`).
void handedover(packedset& s, const std::string& record, int slot) {
    for (packedmsg& m : s.msgs) unmarked.push_back({std::move(m), slot});
    std::vector<packedmsg>().swap(s.msgs);
    marked.push_back(record);
}

// The copies that the notes now gone named.
void dropothers() {
    for (const std::string& w : orphans)
        if (xtaken(w)) xremove(w);
    orphans.clear();
}

// The packet's own name, linked to its hidden one for the archiver: it
// goes once the archiver is done, whatever became of it, and when the run
// ends through `error` on the way. Left in the base directory, it would be
// a second copy of the packet, which `from` would take for mail in transit.
std::string visiblename, visiblehidden;
bool visiblehook = false;

void dropvisible() {
    if (visiblename.empty()) return;
    if (xthere(visiblename) && xsamefile(visiblehidden, visiblename)) xremove(visiblename);
    visiblename.clear();
    visiblehidden.clear();
}

const bsohold& holdfor(int16_t net, int16_t node) {
    for (const nodehold& h : holds)
        if (h.net == net && h.node == node) return *h.hold;
    holds.push_back({net, node, std::unique_ptr<bsohold>(new bsohold(net, node))});
    return *holds.back().hold;
}

// The working copy of the bundle the packet goes into: made at the round's
// first packet for that bundle, named after the round (`id`) and the
// bundle.
const size_t NOCOPY = static_cast<size_t>(-1);

size_t copyfor(const runpacket& p, const std::string& id) {
    flavour fl = packetflavour(p.set);
    bundlechoice c = choosebundle(p.set.net, p.set.node, holdfor(p.set.net, p.set.node), fl);
    for (size_t i = 0; i < copies.size(); i++)
        if (copies[i].round == round && copies[i].bundle == c.bundle) {
            copies[i].fl = morerush(copies[i].fl, fl);
            return i;
        }
    buildingcopy b;
    b.fl = fl;
    b.bundle = c.bundle;
    b.work = fardeldir + "\\" + buildingname(id, lastpart(c.bundle));
    b.fresh = c.fresh;
    b.net = p.set.net;
    b.node = p.set.node;
    b.round = round;
    if (!b.fresh && (xidentity(b.bundle, b.before) != 0 || !xcopyfile(b.bundle, b.work)))
        error("Cannot copy bundle %s to %s", shownpath(b.bundle).c_str(), shownpath(b.work).c_str());
    copies.push_back(b);
    return copies.size() - 1;
}

// The name of this round, from its first packet's and a number that no
// note or copy left in the outbound directory has.
std::string roundid(const runpacket& first) {
    std::string node = nodekey(first.set.net, first.set.node), stem = packetstem(first.set.packet);
    std::vector<xentry> here = xentries(fardeldir, ".fardel-");
    for (int k = 0;; k++) {
        bool used = false;
        for (const xentry& e : here) {
            hiddenname h = parsename(e.name);
            used = used || ((h.kind == hidden::building || h.kind == hidden::archiving || h.kind == hidden::archived) &&
                            h.node == node && h.stem == stem && h.n == k);
        }
        if (!used) return roundname(first.set.net, first.set.node, first.set.packet, k);
    }
}

// The note of a round: the working copies made and the records of the
// packets in each. Written under `archivingname`, it takes its name
// `archivedname` only after the flush that puts the copies and itself on
// the disk, so that a note under that name proves every copy it names was
// made: a copy it names that is gone has taken its bundle's place.
std::string writenote(const std::vector<size_t>& mine, const std::string& id) {
    std::string text = std::string(NOTEHEAD) + "\n";
    for (size_t i : mine) {
        text += "W " + lastpart(copies[i].work) + "\n";
        for (const runpacket& p : run)
            if (p.building == i && p.now == stage::archived) text += "R " + p.at.record + "\n";
    }
    text += ".\n";
    std::string name = fardeldir + "\\" + archivingname(id);
    FILE* f = xcreate(name);
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok) error("Cannot write %s, the note of the bundles being built", shownpath(name).c_str());
    return name;
}

// Steps 3 and 4 of a round for the copies `mine` (of the packets at
// `archived`): the note and the copies go to the disk, and each copy takes
// its bundle's place, unless the bundle is no longer the file copied (the
// mailer took it meanwhile): its packets are then at `packed` again, for
// the next round, into a new bundle.
void commitround(const std::vector<size_t>& mine, const std::string& id, const std::string& firstpacket) {
    if (mine.empty()) return;
    std::string note = writenote(mine, id);
    // A bundle that waits to be listed (its node busy, or this run stopped
    // before it lists it) is listed later as its mail asks: its flavour is
    // on the disk with it.
    for (size_t i : mine) copies[i].noted = noteflavour(copies[i].bundle, copies[i].net, copies[i].node, copies[i].fl);
    std::vector<std::string> where = bundleplaces();
    where.insert(where.begin(), ".");
    flushed(where, "packet", firstpacket);
    std::string done = fardeldir + "\\" + archivedname(id);
    if (xrename(note, done) != 0) error("Cannot rename %s to %s", shownpath(note).c_str(), shownpath(done).c_str());
    roundnote = done;
    for (size_t i : mine) {
        buildingcopy& b = copies[i];
        // A fresh bundle's name is taken without replacing a file that
        // came meanwhile; a grown one is replaced while it is the file
        // copied.
        xfileid now;
        bool same = b.fresh || (xidentity(b.bundle, now) == 0 && now == b.before);
        if (same && (b.fresh ? xrename(b.work, b.bundle) : xreplace(b.work, b.bundle)) != 0) {
            if (!b.fresh || !xtaken(b.bundle) || !xtaken(b.work))
                error("Cannot rename %s to %s", shownpath(b.work).c_str(), shownpath(b.bundle).c_str());
            same = false;
        }
        b.committed = same;
        if (!same) orphans.push_back(b.work);
        // The name went to another file: the note is not of it.
        if (!same && b.fresh && b.noted) dropflavour(b.bundle);
        for (runpacket& p : run)
            if (p.building == i && p.now == stage::archived) p.now = same ? stage::committed : stage::packed;
    }
}

void endround();

// Step 2 for one packet, first part: its bundle is chosen and the working
// copy made (`mine` gathers the round's copies). True when the packet is
// the round's first for that copy.
bool prepareone(runpacket& p, std::string& id, std::string& firstpacket, std::vector<size_t>& mine) {
    if (id.empty()) {
        id = roundid(p);
        firstpacket = p.set.packet;
    }
    p.building = copyfor(p, id);
    bool first = std::find(mine.begin(), mine.end(), p.building) == mine.end();
    if (first) mine.push_back(p.building);
    return first;
}

// Once the packet is in its copy: a busy node's bundle is announced at a
// later run, said here, with the packet's other lines.
void archivedone(runpacket& p, bool first) {
    p.now = stage::archived;
    if (first) holdfor(p.set.net, p.set.node).saybusy(copies[p.building].bundle);
}

// The rest of step 2, one archiver at a time: the packet's own name beside
// the hidden one in the base directory, the archiver, and that name gone.
void archiveone(runpacket& p, bool first) {
    const buildingcopy& b = copies[p.building];
    // A stopped run may have left the second name already.
    if (!visiblehook) onexit(dropvisible);
    visiblehook = true;
    visiblename = p.set.packet;
    visiblehidden = p.at.packing;
    if (xlinkhere(p.at.packing, p.set.packet) != 0 && !(xthere(p.set.packet) && xsamefile(p.at.packing, p.set.packet)))
        error("Cannot create packet file %s", shownpath(p.set.packet).c_str());
    archivepacket(b.work, p.set.packet, p.set.net, p.set.node);
    dropvisible();
    archivedone(p, first);
}

// Archivers side by side: each packet's archiver runs in a private
// directory of the base directory (`besidename`), where the packet has its
// own name beside the hidden one, so that packets of one name for two
// nodes never meet; they end in any order, and each is looked at, its
// output printed into its packet's place, in the order of the packets. Two
// packets of one copy never go at once.
struct besidejob {
    size_t packet = 0;  // in `run`
    int job = -1;       // `xspawn`'s number
    int dir = 0;        // the private directory's number
    std::vector<std::string> args;
    std::string given;  // the packet's name there
    bool first = false;
    bool ended = false;
    int result = -1, err = 0;
    progend end;        // how its archiver ended
};
std::vector<besidejob> going;  // in the order of the packets
std::vector<bool> dirbusy;     // by number, from 1
bool besideused = false;       // a private directory was made this round
// The packet being looked at, and whether at the end of its archiver at
// work beside others: the one a failure is of.
size_t lookat = 0;
bool lookedatjob = false;

// The packet's second name in its private directory goes (at the end of
// its archiver, and when the run ends on the way).
void dropbeside(const besidejob& j) {
    const runpacket& p = run[j.packet];
    if (xthere(j.given) && xsamefile(p.at.packing, j.given)) xremove(j.given);
}

bool besidehook = false;
void dropallbeside() {
    for (const besidejob& j : going) dropbeside(j);
}

// How many archivers may be at work at once in this run.
int besideroom() {
    int n = archiversatonce();
    int helpers = xjobroom();
    return n < helpers ? n : helpers;
}

// A private directory free now: made when it is not there yet.
int freedir() {
    for (size_t d = 1; d < dirbusy.size(); d++)
        if (!dirbusy[d]) {
            dirbusy[d] = true;
            return static_cast<int>(d);
        }
    if (dirbusy.empty()) dirbusy.push_back(true);
    int d = static_cast<int>(dirbusy.size());
    dirbusy.push_back(true);
    besideused = true;
    std::string dir = besidename(d);
    if (xmkdirhere(dir) != 0 && !(xthere(dir) && xremovetree(dir) == 0 && xmkdirhere(dir) == 0))
        error("Cannot make directory %s", shownpath(dir).c_str());
    return d;
}

// Starts the packet's archiver with `args` in a private directory.
void startbeside(size_t k, bool first, const std::vector<std::string>& args) {
    runpacket& p = run[k];
    besidejob j;
    j.packet = k;
    j.first = first;
    j.args = args;
    j.dir = freedir();
    j.given = besidename(j.dir) + "\\" + p.set.packet;
    if (!besidehook) onexit(dropallbeside);
    besidehook = true;
    if (xlink(p.at.packing, j.given) != 0 && !(xthere(j.given) && xsamefile(p.at.packing, j.given))) {
        dirbusy[static_cast<size_t>(j.dir)] = false;
        error("Cannot create packet file %s", shownpath(j.given).c_str());
    }
    going.push_back(j);
    going.back().job = xspawn(besidename(j.dir), args[0], args);
}

// Waits until one more archiver has ended; false when none is at work.
bool waitbeside() {
    int r = -1;
    int job = xwaitjob(r);
    if (job < 0) return false;
    int err = lasterr();
    for (besidejob& j : going)
        if (j.job == job && !j.ended) {
            j.ended = true;
            j.result = r;
            j.err = err;
            j.end = lastprogend();
        }
    return true;
}

// The first archiver of `going`, once it has ended: its output goes into
// its packet's place, and the packet is in its copy (or the run ends for
// it, under the caller's trap).
bool finishfirst() {
    if (going.empty() || !going.front().ended) return false;
    besidejob j = going.front();
    runpacket& p = run[j.packet];
    lookat = j.packet;
    lookedatjob = true;
    holdconsole(slotof(static_cast<long>(j.packet), ARCHIVING));
    xjobprinted(j.job);
    going.erase(going.begin());
    dirbusy[static_cast<size_t>(j.dir)] = false;
    // Whatever came of it, the second name goes: a packet still there is
    // the archiver's failure, told by the name it was given.
    bool left = xexists(j.given);
    dropbeside(j);
    arcbesideended(j.result, j.err, j.end, j.args, copies[p.building].work, left ? p.at.packing : j.given, p.set.packet);
    archivedone(p, j.first);
    lookedatjob = false;
    return true;
}

// Until every archiver has ended and been looked at, in order.
void drainbeside() {
    for (;;) {
        while (finishfirst()) {
        }
        if (going.empty() || !waitbeside()) break;
    }
}

// After a failure: the archivers still at work end (their copies are never
// committed), and nothing of them is looked at.
void abandonbeside() {
    while (waitbeside()) {
    }
    dropallbeside();
    going.clear();
    dirbusy.clear();
}

// The private directories: empty once the round's archivers have ended;
// what a stopped run left in them (second names of hidden packets, what
// its archivers made there) goes.
void dropbesidedirs() {
    for (const xentry& e : xentries(".", BESIDEPREFIX))
        if (parsename(e.name).kind == hidden::beside) xremoveentry(".", e.name);
    dirbusy.clear();
    besideused = false;
}

// The packet `failed` of the round could not be archived, and the run
// ends with `f`, said in the packet's place. What the round archived
// before it goes into its bundles and is announced first, as a run that
// archived each packet as it was made would have left them: but never a
// copy that the failed archiver, or one started after it, may have
// touched, whose packets wait for the next run with the failed one and
// those after it. Their records stay, and so do the records of the packets
// bundled now: the next run makes their marks.
[[noreturn]] void failedround(const fatal& f, size_t failed, std::vector<size_t> mine, const std::string& id,
                              const std::string& firstpacket) {
    dropvisible();
    abandonbeside();
    holdconsole(slotof(static_cast<long>(failed), ARCHIVING));
    sayfatal(f);
    std::vector<size_t> touched;
    for (size_t k = failed; k < run.size(); k++)
        if (run[k].building != NOCOPY) touched.push_back(run[k].building);
    for (size_t t : touched) {
        mine.erase(std::remove(mine.begin(), mine.end(), t), mine.end());
        for (runpacket& p : run)
            if (p.building == t && p.now == stage::archived) p.now = stage::packed;
        // No note names it: what the archivers put there goes.
        if (xtaken(copies[t].work)) xremove(copies[t].work);
    }
    if (!mine.empty()) {
        commitround(mine, id, firstpacket);
        endround();
    }
    fatalend();
}

// One round of steps 2 to 4 for the packets still at `packed`: each is
// archived into its bundle's working copy, the copies and the note go to
// the disk, and each copy takes its bundle's place (see `commitround`).
// Up to `besideroom` archivers work at once; every bundle's choice, and
// every look at what an archiver did, goes in the order of the packets.
void archiveround() {
    round++;
    std::vector<size_t> mine;
    std::string id, firstpacket;
    for (runpacket& p : run)
        if (p.now == stage::packed) p.building = NOCOPY;
    size_t room = static_cast<size_t>(besideroom());
    size_t k = 0;
    try {
        errortrap trap;
        for (; k < run.size(); k++) {
            runpacket& p = run[k];
            if (p.now != stage::packed) continue;
            holdconsole(slotof(static_cast<long>(k), ARCHIVING));
            lookat = k;
            bool first = prepareone(p, id, firstpacket, mine);
            std::vector<std::string> args;
            if (room > 1 && arcbeside(copies[p.building].work, p.set.packet, p.set.net, p.set.node, args)) {
                // A free place, and no archiver at work on the same copy.
                for (;;) {
                    while (finishfirst()) {
                    }
                    bool shared = false;
                    for (const besidejob& j : going) shared = shared || run[j.packet].building == p.building;
                    if (going.size() < room && !shared) break;
                    waitbeside();
                }
                holdconsole(slotof(static_cast<long>(k), ARCHIVING));
                startbeside(k, first, args);
                continue;
            }
            drainbeside();
            holdconsole(slotof(static_cast<long>(k), ARCHIVING));
            lookat = k;
            archiveone(p, first);
        }
        drainbeside();
    } catch (const fatal& f) {
        size_t failed = lookat;
        fatal why = f;
        // A packet's own choice or archiver failed: those started before
        // it come first, and one of them may fail first.
        if (!lookedatjob) {
            try {
                errortrap again;
                drainbeside();
            } catch (const fatal& g) {
                why = g;
                failed = lookat;
            }
        }
        lookedatjob = false;
        failedround(why, failed, mine, id, firstpacket);
    }
    if (besideused) dropbesidedirs();
    holdconsole(tailslot());
    commitround(mine, id, firstpacket);
}

// The hidden packets just removed are on the disk before a note that
// proves them done goes. On one file system its journal keeps removals in
// the order made; where the base directory lies on another than the
// outbound directory, it is flushed. False when that flush failed: the
// note then stays, and the next run finds the packets in their bundles.
bool hiddengone() {
    xfileid base, out;
    if (xidentity(".", base) == 0 && xidentity(fardeldir, out) == 0 && base.dev == out.dev) return true;
    return xfsyncdir(".") == 0;
}

// Once the bundles of the committed packets are on the disk with their
// announcements: their hidden packets go, and their marks wait for the
// end of the run.
void endround() {
    bool any = false;
    for (const buildingcopy& b : copies) {
        if (!b.committed || b.round != round) continue;
        announcebundle(b.bundle, b.fresh, b.net, b.node, holdfor(b.net, b.node), b.fl);
        any = true;
    }
    if (any) {
        flushed(bundleplaces(), "the bundle of packet", run.back().set.packet);
        // The attach messages written so far are on the disk with them: the
        // hidden names that prove them ours have done their work; so have
        // the notes of the flavours of the bundles listed.
        dropmarks();
        for (const buildingcopy& b : copies)
            if (b.committed && b.round == round && b.noted && !holdfor(b.net, b.node).busy()) dropflavour(b.bundle);
    }
    for (size_t k = 0; k < run.size(); k++) {
        runpacket& p = run[k];
        if (p.now != stage::committed) continue;
        bundledpackets++;
        bundledmsgs += static_cast<int>(p.set.msgs.size());
        xremove(p.at.packing);
        handedover(p.set, p.at.record, slotof(static_cast<long>(k), MARKS));
        p.now = stage::marked;
    }
    // No packet of the round is left to be archived again by mistake: the
    // note goes, and then the copies that did not take their bundle's place.
    if (!roundnote.empty() && hiddengone()) xremove(roundnote);
    roundnote.clear();
    dropothers();
}

// The note of a run that made its marks and left them for the disk to
// take in its own time: under the same boot they are in memory or on the
// disk, and one flush puts them there before the records go. After a
// reboot (a power cut, say) they may be lost: the records stay, and their
// marks are made again.
void settlemarked() {
    std::vector<std::string> ls;
    if (!recordlines(".", MARKEDNOTE, ls)) return;
    std::string boot = xbootid();
    bool same = ls.size() >= 3 && ls[0] == MARKHEAD && ls.back() == "." && !boot.empty() && ls[1] == boot;
    if (!same) {
        xremove(MARKEDNOTE);
        return;
    }
    if (xsyncfsall({msgarea(netmail), "."}) != 0) {
        // The disk did not take the marks, or may have lost some: nothing
        // of them is trusted. The records stay, and the next run makes
        // their marks again.
        int err = lasterr();
        xremove(MARKEDNOTE);
        seterr(err);
        error("Cannot flush the marks of the packed messages to the disk");
    }
    for (size_t i = 2; i + 1 < ls.size(); i++)
        if (recordlike(ls[i]) && xtaken(ls[i])) xremove(ls[i]);
    xremove(MARKEDNOTE);
}

}  // namespace

flavour packetflavour(const packedset& s) {
    flavour fl = flavour::hold;
    for (const packedmsg& m : s.msgs) fl = morerush(fl, m.fl);
    return s.msgs.empty() ? flavour::normal : fl;
}

uint64_t hdrsum(const msghdr& h) {
    msghdr c = h;
    c.attr = static_cast<uint16_t>(c.attr & ~MSGSENT);
    uint8_t raw[MSGHDR_SIZE];
    packmsghdr(c, raw);
    return textsum(0xcbf29ce484222325ULL, reinterpret_cast<const char*>(raw), sizeof raw);
}

uint64_t textsum(uint64_t sum, const char* data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        sum ^= static_cast<uint8_t>(data[i]);
        sum *= 0x100000001b3ULL;
    }
    return sum;
}

void handover(const packedset& s) {
    handplace at = placeof(s);
    FILE* f = xcreatehere(at.record);
    bool ok = f != nullptr;
    if (ok) {
        std::string text = recordtext(s);
        ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) {
        // Nothing was handed over: the messages wait, unmarked.
        int err = lasterr();
        if (f) xremove(at.record);
        xremove(at.packing);
        seterr(err);
        error("Cannot write %s, the record of packet %s", shownpath(at.record).c_str(), shownpath(s.packet).c_str());
    }
    runpacket p;
    p.set = s;
    p.at = at;
    queued(p);
}

void archivequeued() {
    if (run.empty()) return;
    // A bundle that the mailer takes while its copy grows costs a round;
    // after a few the run gives up, and the next one goes on from there.
    for (int tries = 0;; tries++) {
        archiveround();
        endround();
        bool left = false;
        for (const runpacket& p : run) left = left || p.now == stage::packed;
        if (!left) break;
        if (tries == 3) {
            holdconsole(tailslot());
            nosyserr();
            error("The bundles of node %s keep changing while packets go into them",
                  nodetext(run[0].set.net, run[0].set.node).c_str());
        }
    }
    // What is said from here to the marks is said of the run's packets
    // together.
    holdconsole(tailslot());
    run.clear();
    copies.clear();
    holds.clear();
}

namespace {

struct notedcopy {
    std::string work;  // the working copy's path
    std::vector<std::string> records;
};

// The notes of earlier rounds, each whole one with the copies it names.
std::vector<notedcopy> readnotes(std::vector<std::string>& notes) {
    std::vector<notedcopy> got;
    for (const xentry& e : xentries(fardeldir, NOTEPREFIX)) {
        hidden k = parsename(e.name).kind;
        if (k == hidden::archiving) {
            // Never renamed: no copy it names has taken a bundle's place.
            // Only a file is ours to remove.
            if (!judgerecord(fardeldir, e.name, OUTRECORDMOST)) xremove(fardeldir + "\\" + e.name);
            continue;
        }
        std::vector<std::string> ls;
        if (k != hidden::archived || !recordlines(fardeldir, e.name, ls)) continue;
        notes.push_back(fardeldir + "\\" + e.name);
        if (ls.size() < 2 || ls[0] != NOTEHEAD || ls.back() != ".") continue;
        // A note names copies of the outbound directory and records of the
        // base directory, by their hidden names, and nothing else.
        for (size_t i = 1; i + 1 < ls.size(); i++) {
            const std::string& l = ls[i];
            if (l.size() < 3 || l[1] != ' ') continue;
            std::string name = l.substr(2);
            if (l[0] == 'W' && parsename(name).kind == hidden::building) got.push_back({fardeldir + "\\" + name, {}});
            if (l[0] == 'R' && recordlike(name) && !got.empty()) got.back().records.push_back(name);
        }
    }
    return got;
}

}  // namespace

void settlepacked() {
    settlemarked();
    // What a stopped run's archivers had in their private directories.
    dropbesidedirs();
    // A bundle that an earlier version was growing when its run stopped.
    putback();
    // The notes of rounds that a stopped run wrote: a packet in a copy that
    // has since gone is in its bundle (which the mailer may have sent): it
    // is never archived again. A copy still there is unfinished work: the
    // bundle it stood for was never touched. It stays while a note names
    // it, and goes with the note; a copy that no note names goes now.
    std::vector<std::string> notes;
    std::vector<notedcopy> noted = readnotes(notes);
    std::vector<std::string> inbundle;
    for (const notedcopy& c : noted)
        if (!xtaken(c.work)) inbundle.insert(inbundle.end(), c.records.begin(), c.records.end());
    // Records by their packets' names, which follow the clock: the order in
    // which the stopped run made them.
    std::vector<std::string> records, packings, foreign;
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hidden k = parsename(e.name).kind;
        // What is no file under a hidden packet's name is not ours: it is
        // set aside, never read or given to an archiver, and counts as no
        // packet.
        if ((k == hidden::packet || k == hidden::oldpacket) && e.kind != entkind::file) {
            std::string what = e.kind == entkind::link  ? "it is a symbolic link, not a packet"
                               : e.kind == entkind::dir ? "it is a directory, not a packet"
                                                        : "it is a FIFO or a device, not a packet";
            if (!setaside(".", e.name, what)) error("Cannot set aside %s (%s)", e.name.c_str(), what.c_str());
            foreign.push_back(e.name);
            continue;
        }
        if (k == hidden::packed || k == hidden::oldpacked) records.push_back(e.name);
        if (k == hidden::packet || k == hidden::oldpacket) packings.push_back(e.name);
    }
    std::sort(records.begin(), records.end());
    std::vector<std::pair<packedset, handplace>> whole;
    for (const std::string& record : records) {
        packedset s;
        bool legacy = record == OLDPACKED;
        std::vector<std::string> ls;
        // What is no record is set aside: its packet, if any, has none.
        if (!recordlines(".", record, ls)) continue;
        if (!parserecord(ls, s) || (!legacy && record != packedname(s.net, s.node, s.packet))) {
            // Stopped before the record was on the disk: nothing went anywhere.
            xremove(record);
            continue;
        }
        whole.push_back({s, legacy ? handplace{OLDPACKET, OLDPACKED} : placeof(s)});
    }
    // A packet lying under its own name is the second name that the stopped
    // run gave a hidden packet for its archiver (or a copy of it that a
    // restore made). It goes before any packet is archived again: packets of
    // two nodes may have one name, and each is archived under it in turn.
    for (const auto& w : whole)
        if (xthere(w.first.packet) && xtaken(w.second.packing) && samepacket(w.second.packing, w.first.packet))
            xremove(w.first.packet);
    bool locked = false;
    std::vector<std::string> kept;
    for (auto& w : whole) {
        packedset& s = w.first;
        const handplace& at = w.second;
        locked = true;
        kept.push_back(at.packing);
        bool done = std::find(inbundle.begin(), inbundle.end(), at.record) != inbundle.end();
        // A packet whose name held what is not ours may never have reached
        // a bundle: its messages wait, unmarked, to be packed again.
        if (!done && std::find(foreign.begin(), foreign.end(), at.packing) != foreign.end()) {
            xremove(at.record);
            continue;
        }
        std::printf("Completing packet %s for node %s, left by a run that was stopped\n", shownpath(s.packet).c_str(),
                    nodetext(s.net, s.node).c_str());
        // Only the hidden packet tells that it is still to be archived: a
        // file of its own name may be the packet of another node that had
        // the same name.
        if (!done && xtaken(at.packing)) {
            runpacket p;
            p.set = s;
            p.at = at;
            queued(p);
            continue;
        }
        // In its bundle already: the hidden packet has done its work. Its
        // marks are said where its line is.
        if (xtaken(at.packing)) xremove(at.packing);
        handedover(s, at.record, slotof(static_cast<long>(run.size()) - 1, AFTER));
    }
    for (const std::string& p : packings) {
        if (std::find(kept.begin(), kept.end(), p) != kept.end() || !xtaken(p)) continue;
        // A power cut may keep the second name its archiver had, and not
        // the whole record: that name goes too.
        hiddenname h = parsename(p);
        std::string own = h.stem + ".PKT";
        if (h.kind == hidden::packet && xthere(own) && xsamefile(p, own)) xremove(own);
        xremove(p);
    }
    // No hidden packet is left of a packet in its bundle: the notes have
    // done their work, and then so have the copies.
    if (!notes.empty() && hiddengone())
        for (const std::string& n : notes) xremove(n);
    for (const xentry& e : xentries(fardeldir, BUILDINGPREFIX)) {
        if (parsename(e.name).kind != hidden::building) continue;
        // A directory is none of ours to remove: it is set aside, and the
        // name is free for a copy.
        const char* what = "it is a directory, not a working copy";
        if (e.kind != entkind::dir)
            xremove(fardeldir + "\\" + e.name);
        else if (!setaside(fardeldir, e.name, what))
            error("Cannot set aside %s (%s)", shownin(fardeldir, e.name).c_str(), what);
    }
    if (!run.empty()) archivequeued();
    // A message is claimed only while its record is there: without records
    // there is nothing to look for. The archivers ran without the message
    // base lock; the marks take it.
    if (locked) {
        ylock(netmail);
        settling = true;
        finishpacked(false);
        settling = false;
        unclaim();
        yunlock();
    }
    saypacked();
}

void finishpacked(bool later) {
    if (marked.empty()) return;
    std::string area = msgarea(netmail);
    // Each packet's marks are said in its place of the console held.
    bool held = consoleheld();
    int after = held ? consoleslot() : -1;
    for (const markwait& w : unmarked) {
        if (held && w.slot >= 0) holdconsole(w.slot);
        markone(area, w.msg);
    }
    if (held) holdconsole(after);
    unmarked.clear();
    std::string boot = later ? xbootid() : std::string();
    if (!boot.empty()) {
        // The marks are made; the disk takes them in its own time.
        std::string text = std::string(MARKHEAD) + "\n" + boot + "\n";
        for (const std::string& record : marked) text += record + "\n";
        text += ".\n";
        FILE* f = xcreate(MARKEDNOTE);
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = f && std::fclose(f) == 0 && ok;
        if (ok) {
            marked.clear();
            return;
        }
        if (f) xremove(MARKEDNOTE);
    }
    if (xsyncfsall({area, "."}) != 0) {
        marked.clear();
        error("Cannot flush the marks of the packed messages to the disk");
    }
    for (const std::string& record : marked) xremove(record);
    marked.clear();
}

void saypacked() { replayheld(); }

bool markswaiting() { return !unmarked.empty() || !marked.empty(); }

int bundled(int& messages) {
    messages = bundledmsgs;
    return bundledpackets;
}

void resethandover() {
    dropconsole();
    settling = false;
    bundledpackets = 0;
    bundledmsgs = 0;
    run.clear();
    copies.clear();
    holds.clear();
    orphans.clear();
    round = 0;
    marked.clear();
    unmarked.clear();
}

}  // namespace fardel

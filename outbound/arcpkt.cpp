// Putting a finished packet into its node's mail bundle.
#include <cstdio>

#include "base/base.h"
#include "base/words.h"
#include "bundles/archiver.h"
#include "bundles/name.h"
#include "config/config.h"
#include "mailer/attach.h"
#include "mailer/flow.h"
#include "outbound/arcpkt.h"
#include "outbound/outbound.h"
#include "outbound/pack.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// ZUBA.COM, then QZUB.EXE, then ZUB.EXE: a step that fails once is not
// tried again in this run.
arcchain chain(2);

// The program run last, whose outcome says why a packet stayed.
std::string ranlast;

// `arc` is the bundle's native path. The archiver's own verdict does not
// count: whether the packet has gone does.
void runtemplate(const std::string& tmpl, const std::string& arc, const std::string& packet, int16_t net,
                 int16_t node) {
    std::vector<std::string> args = arcargs(arcwords(tmpl), arc, packet);
    if (!args.empty()) ranlast = args[0];
    arcrun r = runarc(args);
    if (r == arcrun::nocommand) nocommand("archiver", net, node);
    if (r == arcrun::nostart) cannotstart(args[0], lasterr());
}

void runchain(const std::string& arc, const std::string& packet) {
    const std::vector<std::string> steps[] = {{"ZUBA.COM", arc, packet, "/D"},
                                              {"QZUB.EXE", "M", arc, packet}};
    for (int i = chain.first(); i < 2; i++) {
        ranlast = steps[i][0];
        if (runarc(steps[i]) == arcrun::done) return;
        chain.giveup(i);
    }
    ranlast = "ZUB.EXE";
    arcrun r = runarc({"ZUB.EXE", "M" + optgarb, arc, packet});
    if (r != arcrun::done) zubfailed(r, lasterr());
}

// True when no file of the bundle's name holds anything, so that the
// archiver makes it new. Mailers truncate a bundle they have sent, and an
// archiver refuses to add to an empty file: that one is removed first.
bool startsafresh(const std::string& bundle) {
    xstatinfo st;
    if (xstat(bundle, st) != 0) return true;
    if (st.isdir || st.size > 0) return false;
    if (xremove(bundle) != 0) error("Could not remove the empty bundle %s\n", shownpath(bundle).c_str());
    return true;
}

// The next packet for the node is named above the bundle's time (see
// pktclock); one named ahead of a clock that was set back must leave the
// bundle's time no further behind it than a write at that reading would.
void keepahead(const std::string& bundle, const std::string& packet) {
    int64_t t = pktreading(packet);
    xstatinfo st;
    if (t < 0 || xstat(bundle, st) != 0 || st.mtime + 1 >= t) return;
    if (xsetmtime(bundle, t) != 0) error("Could not set the time of bundle %s\n", shownpath(bundle).c_str());
}

}  // namespace

void resetchain() { chain.reset(); }

bundlechoice choosebundle(int16_t net, int16_t node, const bsohold& bso, flavour fl) {
    int target = targetof(net, node);
    std::string base = bundlebase(net, node);
    // Every run makes the default outbound directory and removes it again
    // when it is empty, without the message base lock: another run that
    // ends just now may have removed it under our feet.
    if (sameword(fardeldir, "FARDEL")) xmkdir("FARDEL");

    // The bundle path names the file as it is stored, so that a bundle
    // started afresh keeps its name and an announcement names the file.
    bundlechoice c;
    bool found = false;
    for (const findent& f : xfind(fardeldir + "\\" + base + ".*")) {
        if (bso.passover(f, fl)) continue;
        if (f.size < optsmax) {
            c.bundle = fardeldir + "\\" + f.native;
            found = true;
            break;
        }
    }
    if (!found) {
        localtm t = xlocal(xclock());
        if (default_extension == 1) optzero = 1;
        if (default_extension == 0) optzero = 0;
        bool day = target >= 0 ? his_extension[target] == 1 : optzero != 0;
        std::string ext = bso.freeext(base, day ? dayext(t) : base36ext(t), day);
        c.bundle = fardeldir + "\\" + bundlename(net, node, ext);
    }
    c.fresh = startsafresh(c.bundle);
    // A drive that no map names has no native path, and an archiver must
    // not be handed an empty name for the bundle.
    if (nativepath(c.bundle).empty()) error("Could not find %s\n", shownpath(fardeldir).c_str());
    return c;
}

void archivepacket(const std::string& into, const std::string& packet, int16_t net, int16_t node) {
    int target = targetof(net, node);
    bool managed = sameword(fardeldir, "FARDEL");
    std::string arc = nativepath(into);
    if (arc.empty()) error("Could not find %s\n", shownpath(fardeldir).c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    bool left = true;  // the packet is still there after the archiver
    for (int tries = 0;; tries++) {
        if (target >= 0)
            runtemplate(arc_cmd_line[his_arc[target]], arc, packet, net, node);
        else if (default_arc != -1)
            runtemplate(arc_cmd_line[default_arc], arc, packet, net, node);
        else
            runchain(arc, packet);
        // The directory went while the archiver ran, so it could not make
        // the bundle: make the directory again and archive once more.
        left = xexists(packet);
        if (!managed || tries >= 3 || !left || xexists("FARDEL")) break;
        xmkdir("FARDEL");
    }

    // No system call failed: the archiver's own end is the only cause
    // there is, and an error number left over from earlier is none.
    if (left) errorwhy(arcended("archiver", ranlast), "Mail packet failed to be archived!\n");
    keepahead(into, packet);
}

bool arcbeside(const std::string& into, const std::string& packet, int16_t net, int16_t node,
               std::vector<std::string>& args) {
    int target = targetof(net, node);
    if (target < 0 && default_arc == -1) return false;
    std::vector<std::string> words = arcwords(target >= 0 ? arc_cmd_line[his_arc[target]] : arc_cmd_line[default_arc]);
    if (words.empty()) return false;
    for (size_t i = 1; i < words.size(); i++) {
        const std::string& w = words[i];
        bool subst = w.size() == 2 && w[0] == '%' && (w[1] == 'A' || w[1] == 'a' || w[1] == 'P' || w[1] == 'p');
        if (!subst && xexists(w)) return false;
    }
    std::string arc = nativepath(into);
    if (arc.empty()) return false;
    if (arc[0] != '/') arc = "../" + arc;
    args = arcargs(words, arc, packet);
    return true;
}

void arcbesideended(int r, int err, const progend& end, const std::vector<std::string>& args, const std::string& into,
                    const std::string& given, const std::string& packet) {
    if (r == -1) cannotstart(args[0], err);
    // As for one at a time: the archiver's own end is the cause.
    if (xexists(given)) errorwhy(arcended("archiver", args[0], end), "Mail packet failed to be archived!\n");
    keepahead(into, packet);
}

void announcebundle(const std::string& bundle, bool fresh, int16_t net, int16_t node, const bsohold& bso,
                    flavour fl) {
    // A bundle with content that no waiting attach message names has not
    // gone out (a mailer deletes or truncates what it has sent): a run
    // stopped before its attach message was written. It is announced as a
    // new one is, or it would be filled for ever and never sent.
    if (wantsattach() && (fresh || !announced(bundle))) attachmsg(bundle, net, node);
    dealtwith(bundle);
    bso.announce(bundle, fl);
}

void arcpkt(const std::string& packet, int16_t net, int16_t node, flavour fl) {
    bsohold bso(net, node);
    bundlechoice c = choosebundle(net, node, bso, fl);
    bool attach = wantsattach() && (c.fresh || !announced(c.bundle));
    archivepacket(c.bundle, packet, net, node);
    if (attach) attachmsg(c.bundle, net, node);
    dealtwith(c.bundle);
    bso.announce(c.bundle, fl);
}

}  // namespace fardel

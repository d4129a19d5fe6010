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
#include "config/config.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// ZUBE.COM, then ZUB.EXE. ZUBE.COM is given up for the rest of the run
// once it failed without leaving a packet.
arcchain chain(1);

// The search reads the directory as it is now, whatever the programs run
// meanwhile did to it.
bool packetshere() { return !xfind("*.PKT").empty(); }

// A per-node unarchiver must run; a DEFAULT one that cannot start leaves
// whatever packets lie here to be unpacked. True when it ran and said that
// it succeeded.
bool runtemplate(const std::string& tmpl, const std::string& arc, bool must, int16_t net, int16_t node) {
    std::vector<std::string> args = arcargs(arcwords(tmpl), arc);
    arcrun r = runarc(args);
    if (r == arcrun::done) return true;
    if (!must || r == arcrun::failed) return false;
    if (r == arcrun::nocommand) nocommand("unarchiver", net, node);
    cannotstart(args[0], lasterr());
}

// True when the program that extracted the packets said that it succeeded.
bool runchain(const std::string& arc) {
    if (chain.first() == 0) {
        if (runarc({"ZUBE.COM", arc, "*.PKT", "/R"}) == arcrun::done) return true;
        if (!packetshere()) chain.giveup(0);
    }
    arcrun r = runarc({"ZUB.EXE", "XO" + optgarb, arc, "*.PKT"});
    if (r != arcrun::nostart) return r == arcrun::done;
    int err = lasterr();
    if (packetshere()) return false;
    zubfailed(r, err);
}

std::vector<std::string> packetnames() {
    std::vector<std::string> v;
    for (const findent& f : xfind("*.PKT")) v.push_back(f.native);
    return v;
}

// The file that the unarchiver was given goes, found again by its stored
// name; `bundle` is the path as the messages show it. `before`, when
// given, names the packets that lay here before the unarchiver ran: the
// others came out of the bundle and nothing of them is unpacked yet, so
// when the bundle cannot go they go instead, and the bundle alone keeps
// its mail.
void removebundle(const std::string& bundle, const std::string& arc,
                  const std::vector<std::string>* before = nullptr) {
    if (xremove(arc) == 0) return;
    xsetattrnone(arc);
    if (xremove(arc) == 0) return;
    // A bundle left in place would be extracted, and its mail stored,
    // once more by the next pass.
    int err = lasterr();
    if (before) {
        for (const findent& p : xfind("*.PKT"))
            if (std::find(before->begin(), before->end(), p.native) == before->end()) xremove(p.native);
    }
    seterr(err);
    error("Cannot remove mail archive %s\n", bundle.c_str());
}

}  // namespace

void resetfromone() { chain.reset(); }

int16_t fromone(const char* name, int16_t net, int16_t node, const char* native) {
    int target = targetof(net, node);

    std::printf("\n\nUnpacking mail archive %s from %s\n", name, nodetext(net, node).c_str());

    std::string bundle = netsafer + "\\" + name;

    std::string arc = nativepath(native ? netsafer + "\\" + native : bundle);
    if (arc.empty()) error("Could not find %s\n", netsafer.c_str());
    std::vector<std::string> before;
    for (const findent& p : xfind("*.PKT")) before.push_back(p.native);
    markextract(arc, before);
    bool whole;
    if (target >= 0)
        whole = runtemplate(unarc_cmd_line[static_cast<size_t>(his_unarc[static_cast<size_t>(target)])], arc,
                            true, net, node);
    else if (default_unarc != -1)
        whole = runtemplate(unarc_cmd_line[static_cast<size_t>(default_unarc)], arc, false, net, node);
    else
        whole = runchain(arc);
    // The listings that lookups keep need no dropping here: change notices
    // have kept them current while the unarchiver ran, and those that no
    // notices keep were dropped when it ended.

    if (!whole && (target >= 0 || default_unarc != -1)) {
        // An unarchiver that failed may have cut its packets short (a full
        // disk): unpacked, such a packet would give a damaged message and
        // lose the rest with the bundle. What it left goes; the bundle
        // stays whole for a later run.
        bool left = false;
        for (const std::string& p : packetnames()) {
            if (std::find(before.begin(), before.end(), p) != before.end()) continue;
            xremove(p);
            left = true;
        }
        if (left) {
            unmarkextract();
            std::printf("Mail archive %s could not be extracted whole; it stays for a later run\n",
                        bundle.c_str());
            return 0;
        }
    }

    // Once the whole bundle lies here in packets, the packets carry its
    // mail: the bundle goes before they are unpacked, so that a run ending
    // at any moment from here on leaves only packets, which the next run
    // unpacks first. Were the bundle kept, that run would extract it again
    // and store the mail of the packets already unpacked a second time.
    bool gone = whole && packetshere();
    if (gone) removebundle(bundle, arc, &before);
    // Gone, its packets are whole; kept, it is extracted again, as before
    // the record.
    unmarkextract();

    int16_t count = unpack();
    if (gone) {
        if (count == 0 && !unpackstopped())
            std::printf("%s does not appear to be a mail archive!\n", bundle.c_str());
        return count;
    }
    if (unpackstopped()) {
        // Packets of this bundle were kept for a later run, which unpacks
        // them first: the bundle's mail is in them now, and extracting the
        // bundle again would store it twice.
        if (packetshere()) removebundle(bundle, arc);
        return count;
    }
    if (count != 0)
        removebundle(bundle, arc);
    else
        std::printf("%s does not appear to be a mail archive!\n", bundle.c_str());
    return count;
}

}  // namespace fardel

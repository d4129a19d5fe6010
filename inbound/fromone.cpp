// One inbound bundle: its sender from its name, its packets extracted by
// the node's unarchiver (or the fallback chain), unpacked, and the bundle
// removed once its mail is out of it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "inbound/inbound.h"
#include "inbound/journal.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// Whether the fallback chain starts with ZUBE.COM: decided at the first
// bundle of the run, and given up for good once ZUBE.COM failed without
// leaving a packet.
bool zubeset = false;
bool tryzube = false;

// The search reads the directory as it is now, whatever the programs run
// meanwhile did to it.
bool packetshere() { return !xfind("*.PKT").empty(); }

std::vector<std::string> unarcargs(const std::string& tmpl, const std::string& arc) {
    std::vector<std::string> args = splitwords(tmpl, " ,\t\n");
    for (size_t i = 1; i < args.size(); ++i)
        if (sameword(args[i], "%A")) args[i] = arc;
    return args;
}

// A per-node unarchiver must run; a DEFAULT one that cannot start leaves
// whatever packets lie here to be unpacked. True when it ran and said that
// it succeeded.
bool runtemplate(const std::string& tmpl, const std::string& arc, bool must, int16_t net, int16_t node) {
    std::vector<std::string> args = unarcargs(tmpl, arc);
    if (args.empty()) {
        if (!must) return false;
        // An UNARCHIVE line with a name and no command: nothing to run.
        seterr(ERR_NOTFOUND);
        error("No unarchiver command for node %d/%d\n", net, node);
    }
    int status = runprog(args[0], args);
    if (status != -1 || !must) return status == 0;
    int err = lasterr();
    seterr(err);
    if (err == ERR_NOTFOUND) error("Could not find %s\n", args[0].c_str());
    if (err == ERR_NOMEM) error("Not enough memory to run %s\n", args[0].c_str());
    error("Could not run %s\n", args[0].c_str());
}

// True when the program that extracted the packets said that it succeeded.
bool runchain(const std::string& arc) {
    if (tryzube) {
        if (runprog("ZUBE.COM", {"ZUBE.COM", arc, "*.PKT", "/R"}) == 0) return true;
        if (!packetshere()) tryzube = false;
    }
    int status = runprog("ZUB.EXE", {"ZUB.EXE", "XO" + optgarb, arc, "*.PKT"});
    if (status != -1) return status == 0;
    int err = lasterr();
    if (packetshere()) return false;
    seterr(err);
    if (err == ERR_NOTFOUND) error("Could not find ZUB.EXE\n");
    if (err == ERR_NOMEM) error("Insufficient memory to run ZUB\n");
    error("Could not run ZUB\n");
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

void resetfromone() {
    zubeset = false;
    tryzube = false;
}

int16_t fromone(const char* name, int16_t net, int16_t node, const char* native) {
    int target = -1;
    for (int i = 0; i < nodecount; ++i) {
        if (his_net[static_cast<size_t>(i)] == net && his_node[static_cast<size_t>(i)] == node) {
            target = i;
            break;
        }
    }

    std::printf("\n\nUnpacking mail archive %s from %s\n", name, nodetext(net, node).c_str());

    std::string bundle = netsafer + "\\" + name;
    if (!zubeset) {
        tryzube = optgarb.empty();
        zubeset = true;
    }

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

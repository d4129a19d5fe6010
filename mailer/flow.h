// Announcing bundles to a Binkley-style outbound mailer (MAILER BSO): each
// bundle is listed in its node's flow file, and the node's busy file keeps
// the mailer and us from working on the node at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// How urgently the mailer is to send what a flow file lists, from the
// least: hold (kept for the node to pick up, .hlo), normal (.flo), direct
// (.dlo), crash (.clo), immediate (.ilo). Each has its own flow file.
enum class flavour : uint8_t { hold, normal, direct, crash, immediate };

// The extension of the flavour's flow file ("hlo", "flo", ...).
const char* flowext(flavour f);
// The flavour's letter as a record keeps it (h, f, d, c, i), and back:
// false for a letter that names none.
char flavourletter(flavour f);
bool flavourof(char letter, flavour& f);
// The more urgent of the two.
inline flavour morerush(flavour a, flavour b) { return a < b ? b : a; }
// A message's flavour, from its attributes and the words of its FLAGS
// lines: Hold keeps it for the node to pick up, whatever else it asks
// for; else IMM sends it at once, Crash by a call of its own, DIR
// directly; else normal.
flavour msgflavour(uint16_t attr, const std::string& flags);

// The name of a node's control file in the outbound directory: net and node
// as four lower-case hexadecimal digits each, "." and `ext` ("flo", "bsy").
std::string ctlname(int16_t net, int16_t node, const char* ext);

// One node's busy file, taken (created exclusively) when the object is made
// in BSO mode and removed when it goes, or when the run ends early through
// `error`. Outside BSO mode it does nothing.
class bsohold {
public:
    bsohold(int16_t net, int16_t node);
    ~bsohold();
    bsohold(const bsohold&) = delete;
    bsohold& operator=(const bsohold&) = delete;

    // True when the busy file was there already: the mailer has the node.
    bool busy() const { return busy_; }

    // True when the growth search must pass over `f`: a control file of the
    // mailer, or any bundle while the node is busy (the mailer may be
    // sending it, and a new bundle is safe where a listed one is not).
    // In BSO mode, also a bundle that a flow file of another flavour than
    // `fl` lists, or, listed in none, whose note (see `noteflavour`) gives
    // another flavour (normal without one): its line cannot move to the
    // other flow file without being in both or in neither for a moment,
    // and mail of one flavour must not wait, or go, at the pace of another.
    bool passover(const findent& f, flavour fl) const;

    // The extension of a new bundle `base`.`ext`: outside BSO mode `ext`
    // itself; in it, the first of `ext` and the names after it that is no
    // control file's extension and names no file yet (a listed bundle must
    // not grow behind the back of a busy node). `day` says how `ext` counts
    // on: DAY names in their third character only, BASE36 ones in all three.
    std::string freeext(const std::string& base, const std::string& ext, bool day) const;

    // After a packet has gone into `bundle` (a system path): lists it in the
    // node's flow file of flavour `fl` unless a flow file of the node lists
    // it already, or, when the node is busy, says so; a later `to` run
    // lists it then.
    void announce(const std::string& bundle, flavour fl) const;
    // For a busy node, says now what `announce` would say of `bundle`, and
    // `announce` then says nothing of it: for a run that tells of each
    // packet as it goes into its bundle, before it announces any.
    void saybusy(const std::string& bundle) const;

private:
    int16_t net_, node_;
    bool busy_ = false;
    std::string bsy_;  // the busy file we hold, "" for none
    mutable std::vector<std::string> said_;  // the bundles `saybusy` told of
};

// Lists every bundle of the outbound directory that its node's flow files
// do not list yet (the node read from the bundle's name, as `to who` shows
// it) in the node's flow file of the flavour its note gives (normal
// without one), node by node under the node's busy file; a busy node's
// bundles wait for a later run. One line for each bundle listed. The notes
// of bundles listed or gone go. Nothing outside BSO mode.
void announceall();

// A bundle (a system path) that holds mail of flavour `fl` and may wait to
// be listed (its node busy, or its run stopped before it could list it):
// notes its flavour beside it, for the run that lists it, unless a flow
// file lists it already. A note of another flavour goes (it was left of a
// bundle of the same name that is gone), and so does every note for
// normal mail, which a bundle without a note is taken for. Made before the
// flush that puts the bundle on the disk; ends the run when it cannot be
// made. True when a note was made. Nothing outside BSO mode.
bool noteflavour(const std::string& bundle, int16_t net, int16_t node, flavour fl);
// The bundle is listed: its note has done its work.
void dropflavour(const std::string& bundle);

// The name of the first flow file of the node, from the most urgent
// flavour, that lists `bundle` (a system path), "" for none; "" outside
// BSO mode.
std::string listedin(const std::string& bundle, int16_t net, int16_t node);

// The bundle's absolute native path as the mailer needs it: with the case
// the names have on disk. Ends the run when it cannot be had.
std::string flowpath(const std::string& bundle);

// True when a flow file's text names `path` on a line that has the mailer
// send it (no prefix, or ^ # - @; not ~ or !, which it skips).
bool flowlists(const std::string& text, const std::string& path);

// Forgets the busy files this run holds, removing them (tests).
void flowreset();

}  // namespace fardel

// Flow files and busy files of a Binkley-style outbound: how bundles reach a
// mailer that never reads file-attach messages.
#include "mailer/flow.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "bundles/name.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "names/names.h"

namespace fardel {

namespace {

// The flavours of flow file that have the mailer send what they list, from
// the most urgent; a bundle listed in any of them is announced already.
const flavour flavours[] = {flavour::immediate, flavour::crash, flavour::direct, flavour::normal, flavour::hold};

// The busy files this run holds. A run that ends through `error` must not
// leave them behind: the mailer would never call those nodes again.
std::vector<std::string> held;
bool cleanupset = false;

void release(const std::string& path);

void dropheld() {
    for (const std::string& p : held) release(p);
    held.clear();
}

std::string inoutbound(const std::string& name) { return fardeldir + "\\" + name; }

// The whole file, or "" when there is none.
std::string readall(const std::string& path) {
    std::string text;
    FILE* f = xfopen(path, "rb");
    if (f) xreadall(f, text);
    return text;
}

std::string alllists(int16_t net, int16_t node) {
    std::string text;
    for (flavour fl : flavours) {
        std::string t = readall(inoutbound(ctlname(net, node, flowext(fl))));
        if (!t.empty() && t.back() != '\n') t += '\n';
        text += t;
    }
    return text;
}

// Appends a line for each of `paths` that no flow file of the node lists
// yet, to the node's flow file of flavour `fl`; the caller holds the busy
// file. Which were added. A bundle is listed in one flow file at most: the
// mailer would send one listed in two twice.
std::vector<bool> listin(int16_t net, int16_t node, const std::vector<std::string>& paths, flavour fl) {
    std::vector<bool> added(paths.size(), false);
    std::string listed = alllists(net, node);
    std::string add;
    std::vector<size_t> marks;  // where each '^' goes in `add`
    for (size_t i = 0; i < paths.size(); i++) {
        if (flowlists(listed, paths[i]) || flowlists(add, paths[i])) continue;
        marks.push_back(add.size());
        add += "^" + paths[i] + "\n";
        added[i] = true;
    }
    if (add.empty()) return added;

    std::string flo = inoutbound(ctlname(net, node, flowext(fl)));
    FILE* f = xfopen(flo, "ab");
    if (!f) error("Cannot open flow file %s", shownpath(flo).c_str());
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long start = std::ftell(f);
    ok = ok && start >= 0;
    if (ok && start > 0) {
        // A last line without its line end must not run into ours.
        std::string old = readall(flo);
        if (!old.empty() && old.back() != '\n') {
            add = "\n" + add;
            for (size_t& m : marks) m++;
        }
    }
    ok = ok && std::fwrite(add.data(), 1, add.size(), f) == add.size();
    ok = std::fflush(f) == 0 && ok;
    ok = !std::ferror(f) && ok;
    if (!ok) seterr(ERR_OTHER);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A line cut short may name some other file, which the mailer would
        // send and delete: turn what got written of ours into lines it
        // skips. Changing bytes in place needs no room on the disk.
        if (start >= 0) {
            if (FILE* g = xfopen(flo, "r+b")) {
                for (size_t m : marks) {
                    if (std::fseek(g, start + static_cast<long>(m), SEEK_SET) != 0) break;
                    int c = std::fgetc(g);
                    if (c != '^') break;
                    std::fseek(g, start + static_cast<long>(m), SEEK_SET);
                    std::fputc('~', g);
                }
                std::fclose(g);
            }
        }
        seterr(ERR_OTHER);
        error("Could not write flow file %s", shownpath(flo).c_str());
    }
    return added;
}

// What a busy file of ours holds, on one line: the id of the process that
// made it, our word, what tells this start of the system and the set of
// process ids that the id belongs to from every other, what tells this
// system from every other through all its starts, and when the process
// started, which tells it from a later one given the same id ("-" where
// the system does not tell). The id comes first, where other programs look
// for one. A file of any other form may be another program's, and an id
// alone says nothing: the process may run in a container of its own, or
// on another system that shares the outbound directory, where no check of
// ours can see it.
const char OURWORD[] = "fardel";

std::string ownid() {
    std::string boot = xbootid(), space = xpidspace(), host = xmachineid(), start = xprocstart(xgetpid());
    return std::to_string(xgetpid()) + " " + OURWORD + " " + (boot.empty() ? "-" : boot) + " " +
           (space.empty() ? "-" : space) + " " + (host.empty() ? "-" : host) + " " + (start.empty() ? "-" : start) +
           "\n";
}

// What a busy file (or the hidden file it is written under) tells of the
// run that made it.
enum class maker {
    theirs,   // not of our form: anyone's, held for all we can tell
    going,    // ours, its process runs (or its id has been given to another)
    ended,    // ours, made here under this start, by a process that is gone
    unknown,  // ours, from another start of the system or another system
};

// `mine`: the file is one this run holds.
maker judge(const std::string& text, bool mine, long& pid) {
    pid = 0;
    if (text.empty() || text.back() != '\n' || text.find_first_of("\r\n") != text.size() - 1) return maker::theirs;
    std::vector<std::string> words;
    std::string line = text.substr(0, text.size() - 1);
    for (size_t pos = 0;;) {
        size_t sp = line.find(' ', pos);
        words.push_back(line.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
        if (sp == std::string::npos) break;
        pos = sp + 1;
    }
    if (words.size() != 6 || words[1] != OURWORD) return maker::theirs;
    for (const std::string& w : words)
        if (w.empty()) return maker::theirs;
    const std::string& id = words[0];
    if (id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos || id[0] == '0') return maker::theirs;
    pid = std::strtol(id.c_str(), nullptr, 10);
    std::string boot = xbootid(), space = xpidspace(), host = xmachineid();
    // Made on this system under an earlier start of it (a power cut, a
    // reboot): every process of that start has ended.
    if (!boot.empty() && !host.empty() && words[4] == host && words[2] != "-" && words[2] != boot)
        return maker::ended;
    // A process id means the same process to us only under the same start
    // of the same system and among the same ids. A start of another boot id
    // on another system may still run: nothing here can see it.
    if (boot.empty() || space.empty() || words[2] != boot || words[3] != space) return maker::unknown;
    // Our own id: held by this run, or by an earlier process that had it.
    if (pid == xgetpid()) return mine ? maker::going : maker::ended;
    if (xprocgone(pid)) return maker::ended;
    // The id was given to a later process: ours has ended. (Ids come round
    // again soon where they go no higher than 32767.)
    std::string start = xprocstart(pid);
    return words[5] != "-" && !start.empty() && start != words[5] ? maker::ended : maker::going;
}

// At most what a busy file of ours holds, and a little more: a longer file
// is of no form of ours.
std::string readhead(const std::string& path) {
    std::string text;
    FILE* f = xfopen(path, "rb");
    if (!f) return text;
    char buf[160];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
}

// Gives up a busy file this run holds: removed only while it still holds
// our line. One that holds another was taken from us (by a program that
// judged ours stale) and then by another holder, whose it is now.
void release(const std::string& path) {
    if (readhead(path) == ownid()) xremove(path);
}

bool isheld(const std::string& path) { return std::find(held.begin(), held.end(), path) != held.end(); }

// The hidden name a busy file `name` is written under by this process.
std::string busyhidden(const std::string& name) { return inoutbound(busytempname(name, xgetpid())); }

// True when the file was last written before the system started.
bool beforeboot(const std::string& path) {
    int64_t boot = xboottime();
    xstatinfo st;
    return boot > 0 && xstat(path, st) == 0 && st.mtime < boot;
}

// A busy file of ours whose process has ended was left by a run that was
// killed: the node would never be called again. It is removed, with a line
// saying so; true when it is gone. Every other busy file stays: one of
// another form is the mailer's, or another program's, and ages as that
// program's own rule says; one of ours from another start of the system
// or another system says so, once a run, for the user to judge. The file
// is moved aside before it goes and is read again there: a file that took
// its place since it was read (its maker gone, a new holder come) is put
// back, never removed.
bool stalebusy(const std::string& path, const std::string& name) {
    static std::vector<std::string> told;
    std::string text = readhead(path);
    long pid = 0;
    maker m = judge(text, isheld(path), pid);
    // Empty since before the system started: a busy file is written at
    // once by whoever makes it, ours and the mailers' alike, so this is one
    // whose contents a power cut lost (ours is never flushed, to spare a
    // flush per node). No program holds it.
    bool lost = text.empty() && beforeboot(path);
    if (m == maker::unknown && std::find(told.begin(), told.end(), path) == told.end()) {
        told.push_back(path);
        std::printf("The busy file %s was made by process %ld under another start of the system, on another "
                    "system or in another container: remove it once that run has ended\n",
                    shownpath(path).c_str(), pid);
    }
    if (m != maker::ended && !lost) return false;
    std::string aside = busyhidden(name);
    if (xrename(path, aside) != 0) return false;
    if (readhead(aside) != text) {
        xrename(aside, path);
        return false;
    }
    if (xremove(aside) != 0) return false;
    if (lost)
        std::printf("Removed the busy file %s, left from before the system started\n", shownpath(path).c_str());
    else
        std::printf("Removed the busy file %s, left by process %ld, which has ended\n", shownpath(path).c_str(),
                    pid);
    return true;
}

std::string lastname(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The flavours a note may give: every one but normal.
const flavour noted[] = {flavour::immediate, flavour::crash, flavour::direct, flavour::hold};

// The flavour that the note of the bundle file `file` (its name as stored)
// gives: normal for none, the most urgent of several.
flavour notedflavour(const std::string& file) {
    for (flavour fl : noted)
        if (xtaken(inoutbound(flavourname(flavourletter(fl), file)))) return fl;
    return flavour::normal;
}

void dropnotes(const std::string& file, flavour keep) {
    for (flavour fl : noted) {
        std::string p = inoutbound(flavourname(flavourletter(fl), file));
        if (fl != keep && xtaken(p)) xremove(p);
    }
}

}  // namespace

const char* flowext(flavour f) {
    switch (f) {
        case flavour::hold: return "hlo";
        case flavour::direct: return "dlo";
        case flavour::crash: return "clo";
        case flavour::immediate: return "ilo";
        case flavour::normal: break;
    }
    return "flo";
}

char flavourletter(flavour f) { return flowext(f)[0]; }

bool flavourof(char letter, flavour& f) {
    for (flavour g : flavours)
        if (flavourletter(g) == letter) {
            f = g;
            return true;
        }
    return false;
}

flavour msgflavour(uint16_t attr, const std::string& flags) {
    if (attr & MSGHOLD) return flavour::hold;
    bool imm = false, dir = false;
    for (size_t pos = 0; pos < flags.size();) {
        size_t end = flags.find_first_of(" \t,", pos);
        if (end == std::string::npos) end = flags.size();
        std::string w = flags.substr(pos, end - pos);
        for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        imm = imm || w == "IMM";
        dir = dir || w == "DIR";
        pos = end + 1;
    }
    if (imm) return flavour::immediate;
    if (attr & MSGCRASH) return flavour::crash;
    return dir ? flavour::direct : flavour::normal;
}

std::string ctlname(int16_t net, int16_t node, const char* ext) {
    char b[32];
    std::snprintf(b, sizeof b, "%04x%04x.%s", static_cast<unsigned>(static_cast<uint16_t>(net)),
                  static_cast<unsigned>(static_cast<uint16_t>(node)), ext);
    return b;
}

namespace {

// Takes the busy file `name` of the outbound directory. It appears whole
// or not at all: what tells a later run whether we still hold it (see
// `ownid`) is written under a hidden name of our own, which then takes the
// busy file's name without replacing one. An empty busy file, left by a
// run killed between making it and writing it, or by a full disk, would be
// of no form of ours and keep the node busy until the user removes it.
// False, with the error set, when it was not taken.
bool takebusy(const std::string& name) {
    std::string id = ownid();
    std::string tmp = busyhidden(name);
    long pid = 0;
    // One left by a killed run that had our id goes, and one a power cut
    // emptied; one we cannot judge stays (another system's run of the same
    // id may be writing it).
    if (xexists(tmp)) {
        std::string left = readhead(tmp);
        if (judge(left, false, pid) == maker::ended || (left.empty() && beforeboot(tmp))) xremove(tmp);
    }
    std::string path = inoutbound(name);
    newstatus st = xwritenew(tmp, id.data(), id.size());
    if (st == NEW_WRITTEN) {
        if (xrename(tmp, path) == 0) return true;
        int err = lasterr();
        xremove(tmp);
        if (xtaken(path)) {
            seterr(err);
            return false;
        }
    } else {
        int err = lasterr();
        if (st == NEW_NOT_WRITTEN || !xexists(tmp)) {
            seterr(err);
            return false;
        }
    }
    // A file system that can neither rename without replacing nor link, or
    // a hidden name that is not ours to take: the busy file is made in
    // place, as the mailer makes its own.
    FILE* f = xcreate(path);
    if (!f) return false;
    bool ok = std::fputs(id.c_str(), f) >= 0;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        xremove(path);
        seterr(ERR_OTHER);
    }
    return ok;
}

// The hidden file a busy file is written under before it takes its name
// (see takebusy) stays behind when its run was killed in between, and so
// does a busy file that was being removed (see stalebusy). Once a run,
// those that prove themselves ours and their process ended go, as a busy
// file would (a run still going keeps its own, and one we cannot judge
// stays).
void sweepbusytemps() {
    static bool swept = false;
    if (swept) return;
    swept = true;
    for (const xentry& e : xentries(fardeldir, ".")) {
        // As takebusy names it.
        if (e.kind != entkind::file || parsename(e.name).kind != hidden::busytemp) continue;
        long pid = 0;
        std::string path = inoutbound(e.name);
        std::string text = readhead(path);
        if (judge(text, false, pid) == maker::ended || (text.empty() && beforeboot(path))) xremove(path);
    }
}

}  // namespace

bsohold::bsohold(int16_t net, int16_t node) : net_(net), node_(node) {
    if (!usesflow()) return;
    sweepbusytemps();
    std::string name = ctlname(net, node, "bsy");
    std::string path = inoutbound(name);
    bool got = takebusy(name);
    if (!got && stalebusy(path, name)) got = takebusy(name);
    if (got) {
        bsy_ = path;
        if (!cleanupset) {
            onexit(dropheld);
            cleanupset = true;
        }
        held.push_back(path);
        return;
    }
    if (xexists(path)) {
        busy_ = true;
        return;
    }
    error("Cannot create busy file %s", shownpath(path).c_str());
}

bsohold::~bsohold() {
    if (bsy_.empty()) return;
    release(bsy_);
    held.erase(std::remove(held.begin(), held.end(), bsy_), held.end());
}

bool bsohold::passover(const findent& f, flavour fl) const {
    if (ismailerfile(f.name) || busy_) return true;
    if (!usesflow()) return false;
    std::string path = flowpath(inoutbound(f.native));
    bool listed = false;
    for (flavour other : flavours) {
        if (!flowlists(readall(inoutbound(ctlname(net_, node_, flowext(other)))), path)) continue;
        if (other != fl) return true;
        listed = true;
    }
    // Not listed yet: of the flavour its note gives.
    return !listed && notedflavour(f.native) != fl;
}

std::string bsohold::freeext(const std::string& base, const std::string& ext, bool day) const {
    if (!usesflow()) return ext;
    std::string e = ext;
    long tries = day ? 36 : 36L * 36 * 36;
    for (long i = 0; i < tries; i++) {
        if (!isreservedext(e) && !xexists(inoutbound(base + "." + e))) return e;
        e = nextext(e, day);
    }
    nosyserr();
    error("No free name for a new bundle %s", shownin(fardeldir, base + ".*").c_str());
}

void bsohold::saybusy(const std::string& bundle) const {
    if (!usesflow() || !busy_ || std::find(said_.begin(), said_.end(), bundle) != said_.end()) return;
    said_.push_back(bundle);
    std::printf("Node %s is busy: the packet went into the new bundle %s, to be listed at a later run\n",
                nodetext(net_, node_).c_str(), lastname(flowpath(bundle)).c_str());
}

void bsohold::announce(const std::string& bundle, flavour fl) const {
    if (!usesflow()) return;
    if (busy_ && std::find(said_.begin(), said_.end(), bundle) != said_.end()) return;
    std::string path = flowpath(bundle);
    if (busy_) {
        std::printf("Node %s is busy: the packet went into the new bundle %s, to be listed at a later run\n",
                    nodetext(net_, node_).c_str(), lastname(path).c_str());
        return;
    }
    listin(net_, node_, {path}, fl);
}

void announceall() {
    if (!usesflow()) return;
    struct nodeset {
        int16_t net, node;
        std::vector<std::string> paths, files;
    };
    std::vector<nodeset> nodes;
    std::vector<std::string> files;  // every bundle's name as stored
    for (const findent& f : xfind(inoutbound("*.*"))) {
        int16_t net = 0, node = 0;
        if (!ourbundle(f.name, net, node)) continue;
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const nodeset& n) { return n.net == net && n.node == node; });
        if (it == nodes.end()) it = nodes.insert(nodes.end(), nodeset{net, node, {}, {}});
        it->paths.push_back(flowpath(inoutbound(f.native)));
        it->files.push_back(f.native);
        files.push_back(f.native);
    }
    // The notes of bundles gone (sent, or never made by a run that was
    // stopped) go; a bundle of that name made later is not theirs.
    std::vector<std::string> notes;  // the bundles that have one
    for (const xentry& e : xentries(fardeldir, FLAVOURPREFIX)) {
        hiddenname h = parsename(e.name);
        if (h.kind != hidden::flavour) continue;
        if (std::find(files.begin(), files.end(), h.file) == files.end())
            xremove(inoutbound(e.name));
        else
            notes.push_back(h.file);
    }
    auto hasnote = [&](const std::string& file) {
        return std::find(notes.begin(), notes.end(), file) != notes.end();
    };
    for (const nodeset& n : nodes) {
        // Taking the busy file keeps the mailer from the node: only for a
        // node that has something to list.
        std::string listed = alllists(n.net, n.node);
        bool all = true;
        for (size_t i = 0; i < n.paths.size(); i++) {
            bool is = flowlists(listed, n.paths[i]);
            all = all && is;
            if (is && hasnote(n.files[i])) dropnotes(n.files[i], flavour::normal);
        }
        if (all) continue;
        bsohold hold(n.net, n.node);
        if (hold.busy()) {
            std::printf("Node %s is busy: its new bundles are listed at a later run\n",
                        nodetext(n.net, n.node).c_str());
            continue;
        }
        // Each in the flow file of the flavour its note gives.
        std::vector<bool> added(n.paths.size(), false);
        for (flavour fl : flavours) {
            std::vector<std::string> these;
            std::vector<size_t> at;
            for (size_t i = 0; i < n.paths.size(); i++) {
                if (flowlists(listed, n.paths[i]) ||
                    (hasnote(n.files[i]) ? notedflavour(n.files[i]) : flavour::normal) != fl)
                    continue;
                these.push_back(n.paths[i]);
                at.push_back(i);
            }
            if (these.empty()) continue;
            std::vector<bool> got = listin(n.net, n.node, these, fl);
            for (size_t k = 0; k < at.size(); k++) added[at[k]] = got[k];
        }
        for (size_t i = 0; i < n.paths.size(); i++) {
            if (added[i])
                std::printf("Bundle %s listed for node %s\n", lastname(n.paths[i]).c_str(),
                            nodetext(n.net, n.node).c_str());
            if (hasnote(n.files[i])) dropnotes(n.files[i], flavour::normal);
        }
    }
}

bool noteflavour(const std::string& bundle, int16_t net, int16_t node, flavour fl) {
    if (!usesflow()) return false;
    std::string file = lastname(bundle);
    dropnotes(file, fl);
    if (fl == flavour::normal || !listedin(bundle, net, node).empty()) return false;
    std::string note = inoutbound(flavourname(flavourletter(fl), file));
    if (xtaken(note)) return true;
    FILE* f = xcreate(note);
    if (!f || std::fclose(f) != 0) error("Cannot write %s, the note of the flavour of bundle %s", note.c_str(),
                                         bundle.c_str());
    return true;
}

void dropflavour(const std::string& bundle) {
    if (usesflow()) dropnotes(lastname(bundle), flavour::normal);
}

std::string flowpath(const std::string& bundle) {
    std::string np = nativepath(bundle);
    if (np.empty()) error("Could not find %s", shownpath(bundle).c_str());
    if (np[0] != '/') {
        std::string cwd = xgetcwd();
        if (cwd.empty()) error("Cannot tell the absolute path of %s", np.c_str());
        while (np.compare(0, 2, "./") == 0) np.erase(0, 2);
        np = (cwd == "/" ? "" : cwd) + "/" + np;
    }
    for (size_t p; (p = np.find("/./")) != std::string::npos;) np.erase(p, 2);
    if (np.find_first_of("\r\n") != std::string::npos) {
        // A line end inside would make two lines of one, and the second
        // could name any file for the mailer to send and delete.
        nosyserr();
        error("Bundle path %s cannot be listed in a flow file", np.c_str());
    }
    return np;
}

bool flowlists(const std::string& text, const std::string& path) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty()) continue;
        char c = line[0];
        if (c == '~' || c == '!') continue;
        if (std::strchr("^#-@", c)) line.erase(0, 1);
        if (line == path) return true;
    }
    return false;
}

std::string listedin(const std::string& bundle, int16_t net, int16_t node) {
    if (!usesflow()) return "";
    std::string np = nativepath(bundle);
    if (np.empty()) return "";
    std::string path = flowpath(bundle);
    for (flavour fl : flavours) {
        std::string name = ctlname(net, node, flowext(fl));
        if (flowlists(readall(inoutbound(name)), path)) return name;
    }
    return "";
}

void flowreset() { dropheld(); }

}  // namespace fardel

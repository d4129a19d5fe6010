// fardel-check: reads the configuration as fardel reads it and reports,
// one line each, what would make a run go wrong or do what the sysop did
// not mean.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/words.h"
#include "bundles/name.h"
#include "companions/companions.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// fardel-check names an area from this highest number on.
constexpr int NEARMSGNUM = 32000;

// Where a setting was read: a file and its line (0: the file has no lines),
// or nowhere (the setting kept its value at start).
struct place {
    std::string file;
    int line = 0;
};

struct finding {
    place where;
    std::string problem;
};
std::vector<finding> found;
std::vector<std::string> files;  // in the order they were first named

void report(const place& where, const std::string& problem) {
    if (!where.file.empty() && std::find(files.begin(), files.end(), where.file) == files.end())
        files.push_back(where.file);
    found.push_back(finding{where, problem});
}

// The findings by file, in the order the files were read, and by line;
// those of no file last. Printed however the check ends: a line that ends
// fardel's reading ends the check too.
void printfound() {
    auto rank = [](const finding& f) {
        auto at = std::find(files.begin(), files.end(), f.where.file);
        return std::make_pair(f.where.file.empty() ? files.size() : static_cast<size_t>(at - files.begin()),
                              f.where.line);
    };
    std::stable_sort(found.begin(), found.end(),
                     [&](const finding& a, const finding& b) { return rank(a) < rank(b); });
    for (const finding& f : found) {
        const place& p = f.where;
        if (p.file.empty())
            std::printf("%s\n", f.problem.c_str());
        else if (p.line > 0)
            std::printf("%s:%d: %s\n", shownpath(p.file).c_str(), p.line, f.problem.c_str());
        else
            std::printf("%s: %s\n", shownpath(p.file).c_str(), f.problem.c_str());
    }
    found.clear();
}

struct watcher : cfgwatch {
    std::map<std::string, place> last;                // by keyword
    std::map<std::string, std::vector<place>> every;  // by keyword, each line in order
    std::vector<place> targets;                       // at the index of the TARGET entries
    void problem(const std::string& file, int line, const std::string& text) override {
        report(place{file, line}, text);
    }
    void setting(const std::string& file, int line, const std::string& keyword) override {
        if (keyword == "TARGET")
            targets.push_back(place{file, line});
        else {
            last[keyword] = place{file, line};
            every[keyword].push_back(place{file, line});
        }
    }
    place of(const std::string& keyword) const {
        auto it = last.find(keyword);
        return it == last.end() ? place{} : it->second;
    }
};

void checkaddress(const watcher& w) {
    place node = w.of("NODE");
    // Malformed and out-of-range address words are refused by the address
    // parser of the readers, which tells the watcher where they stand;
    // what they made of the words is checked here.
    if (node.file.empty())
        report(node, "no address: no NODE line gives one");
    else if (ournet == 0 && ournode == 0)
        report(node, "NODE gives 0/0, which is no address");
}

// True for a path on a drive letter that the drive map does not name.
bool unmapped(const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return false;
    char l = path[0];
    if (!((l >= 'A' && l <= 'Z') || (l >= 'a' && l <= 'z'))) return false;
    return nativepath(path).empty();
}

// A directory the jobs write in. The outbound one that is left at its
// start value is made by each run of fardel in the base directory.
void checkdir(const watcher& w, const char* keyword, const char* kind, const std::string& dir, bool made) {
    place where = w.of(keyword);
    if (dir.empty()) {
        report(where, where.file.empty() ? std::string("no ") + kind + " directory: no " + keyword + " line"
                                         : std::string(keyword) + " names no " + kind + " directory");
        return;
    }
    if (unmapped(dir)) {
        report(where, std::string(kind) + " directory " + dir + " is on drive " + dir.substr(0, 1) +
                          ", which FARDEL_DRIVES does not map");
        return;
    }
    std::string shown = shownpath(dir);
    xstatinfo st;
    if (xstat(dir, st) != 0) {
        if (!made)
            report(where, std::string(kind) + " directory " + shown + " does not exist");
        else if (!xcanremovein("."))
            report(where, std::string(kind) + " directory " + shown +
                              " does not exist, and the base directory is not writable by this user to make it");
        return;
    }
    if (!st.isdir) {
        report(where, std::string(kind) + " directory " + shown + " is not a directory");
        return;
    }
    if (!xcanremovein(dir)) {
        report(where, std::string(kind) + " directory " + shown + " is not writable by this user");
        return;
    }
    // A file left by a run of another user (root, say) is one this run
    // cannot mark or grow in its turn. Asked of the permissions, never by
    // opening the file, which a mailer or tosser watching it would see.
    std::vector<std::string> locked;
    for (const xentry& e : xentries(dir))
        if (e.kind == entkind::file && !xcanappend(dir + "\\" + e.name)) locked.push_back(e.name);
    if (locked.size() == 1)
        report(where, std::string(kind) + " directory " + shown + " holds a file this user cannot write: " + locked[0]);
    else if (!locked.empty())
        report(where, std::string(kind) + " directory " + shown + " holds " + std::to_string(locked.size()) +
                          " files this user cannot write, the first " + locked[0]);
}

// Message numbers end at MAXMSGNUM: an area whose highest number nears it
// soon takes no new message (fardel from stores none past it). Its Sent
// messages, once old, are what fardel-purge removes.
void checkpile(const watcher& w) {
    if (netmail.empty() || unmapped(netmail) || xdirreadable(netmail) != 0) return;
    const int highest = highestmsg(netmail);
    if (highest < NEARMSGNUM) return;
    int sent = 0;
    for (const findent& f : xfind(netmail + "\\*.MSG")) {
        msghdr h{};
        if (msgnumber(f.name) >= 1 && readhdrpath(netmail + "\\" + f.native, &h) && (h.attr & MSGSENT)) ++sent;
    }
    report(w.of("MAIL"), "netmail directory " + shownpath(netmail) + " holds message number " +
                             std::to_string(highest) + ", and no message is numbered above " +
                             std::to_string(MAXMSGNUM) + " (fardel from stores none past it): " +
                             (sent == 0 ? std::string("renumber the messages")
                                        : std::to_string(sent) + (sent == 1 ? " message is" : " messages are") +
                                              " Sent, which fardel-purge removes once old"));
}

// The bundles that a run of `from` set aside, each its own line: mail that
// the sender meant to send may lie in one, and nothing takes it from there
// but the sysop.
void checkaside() {
    xstatinfo st;
    if (netsafer.empty() || unmapped(netsafer) || xstat(netsafer, st) != 0 || !st.isdir) return;
    for (const xentry& e : xentries(netsafer)) {
        std::string name;
        if (e.kind != entkind::file || !parseasidename(e.name, name)) continue;
        int16_t net = 0, node = 0;
        bundlefrom(name, net, node);
        report(place{}, "inbound directory " + shownpath(netsafer) + " holds " + e.name + ", a bundle from " +
                            nodetext(net, node) + " that gave no mail and was set aside: look into it, then remove it");
    }
}

// The program of a DEFAULT or TARGET line's template, found as the run
// would find it.
void checkprogram(const place& where, const char* keyword, const char* kind, const std::vector<std::string>& tmpl,
                  int16_t index) {
    if (index < 0 || static_cast<size_t>(index) >= tmpl.size()) return;
    std::vector<std::string> words = splitwords(tmpl[static_cast<size_t>(index)], " ,\t\n");
    if (words.empty()) {
        report(where, std::string(keyword) + "'s " + kind + " has no command");
        return;
    }
    if (whereprog(words[0]).empty())
        report(where, std::string(keyword) + "'s " + kind + " " + words[0] +
                          " is not found in the base directory or on PATH");
}

void checkarchivers(const watcher& w) {
    place def = w.of("DEFAULT");
    if (!def.file.empty()) {
        checkprogram(def, "DEFAULT", "archiver", arc_cmd_line, default_arc);
        checkprogram(def, "DEFAULT", "unarchiver", unarc_cmd_line, default_unarc);
    }
    for (size_t i = 0; i < w.targets.size() && i < static_cast<size_t>(nodecount); ++i) {
        checkprogram(w.targets[i], "TARGET", "archiver", arc_cmd_line, his_arc[i]);
        checkprogram(w.targets[i], "TARGET", "unarchiver", unarc_cmd_line, his_unarc[i]);
    }
}

void checklog(const watcher& w) {
    place where = w.of("LOG");
    if (where.file.empty() || logfile.empty()) return;
    if (unmapped(logfile)) {
        report(where, "log file " + logfile + " is on drive " + logfile.substr(0, 1) +
                          ", which FARDEL_DRIVES does not map");
        return;
    }
    if (!xcanappend(lognative.empty() ? logfile : lognative))
        report(where, "log file " + shownpath(logfile) + " cannot be opened for appending");
}

// A keyword given twice in one file: the reader keeps the last line's value.
void checkrepeats(const watcher& w) {
    for (const char* keyword : {"NODE", "MAIL", "FILES", "FARDEL", "LOG", "ARCHIVERS"}) {
        auto it = w.every.find(keyword);
        if (it == w.every.end()) continue;
        const std::vector<place>& lines = it->second;
        for (size_t i = 1; i < lines.size(); ++i)
            for (size_t j = i; j-- > 0;)
                if (lines[j].file == lines[i].file) {
                    report(lines[i], std::string(keyword) + " again: fardel takes this line and passes over line " +
                                         std::to_string(lines[j].line));
                    break;
                }
    }
}

// Two TARGET lines for one node: a run uses the first.
void checktargets(const watcher& w) {
    for (size_t i = 1; i < w.targets.size() && i < static_cast<size_t>(nodecount); ++i)
        for (size_t j = 0; j < i; ++j)
            if (his_net[i] == his_net[j] && his_node[i] == his_node[j]) {
                report(w.targets[i], "TARGET " + nodetext(his_net[i], his_node[i]) + " again: fardel uses line " +
                                         std::to_string(w.targets[j].line) + " and passes over this one");
                break;
            }
}

// What the readers do not tell: the bytes of FARDEL.CFG's lines and where
// its MAILER lines stand. Read as the reader reads it.
struct ownlines {
    std::vector<place> mailers;
};

ownlines scanown() {
    ownlines got;
    textfile tf;
    if (!topen("FARDEL.CFG", tf)) return got;
    std::string line, piece;
    int lineno = 0;
    for (;;) {
        line.clear();
        while (tgets(tf, piece, 4096)) {
            line += piece;
            if (line.back() == '\n') break;
        }
        if (line.empty()) break;
        ++lineno;
        if (line.find('\0') != std::string::npos)
            report(place{"FARDEL.CFG", lineno}, "the line holds a NUL byte, which no word of it may hold: remove it");
        std::vector<std::string> words = splitwords(uncommented(line), " ,\t\n");
        if (!words.empty() && upcase(words[0]) == "MAILER") got.mailers.push_back(place{"FARDEL.CFG", lineno});
    }
    return got;
}

// A flow-file mailer's own files, by the end of their names.
bool flowfile(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = upcase(name.substr(dot + 1));
    for (const char* e : {"FLO", "CLO", "DLO", "HLO", "ILO", "BSY", "CSY"})
        if (ext == e) return true;
    return false;
}

// Where a binkd configuration names `dir` as an outbound (a domain line's
// directory, or an outbound line): "FILE:LINE", or "" when none does. The
// base directory's binkd.cfg is looked at, then those of the system. Each
// is opened as the regular file it should be, never waited on.
std::string binkdoutbound(const std::string& dir) {
    for (const char* cfg : {"binkd.cfg", "/etc/binkd/binkd.cfg", "/etc/binkd.cfg"}) {
        FILE* f = xfopenreg(cfg, false);
        std::string text;
        if (!f || !xreadall(f, text)) continue;
        int lineno = 0;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            at = end + 1;
            ++lineno;
            std::vector<std::string> words = splitwords(line, " \t\r");
            if (words.empty() || words[0][0] == '#') continue;
            std::string key = upcase(words[0]), named;
            if (key == "DOMAIN" && words.size() > 2 && !sameword(words[2], "alias-for")) named = words[2];
            else if (key == "OUTBOUND" && words.size() > 1) named = words[1];
            if (named.size() > 1 && named.front() == '"' && named.back() == '"')
                named = named.substr(1, named.size() - 2);
            if (!named.empty() && named[0] == '/' && xsamefile(named, dir))
                return std::string(cfg) + ":" + std::to_string(lineno);
        }
    }
    return std::string();
}

void checkmailer(const watcher& w, const ownlines& own) {
    if (own.mailers.empty()) {
        // No MAILER line: bundles are announced by file-attach messages,
        // which a flow-file mailer never reads. Its flow or busy files in
        // the outbound directory tell that one sends from there, and so
        // does a binkd configuration that names the directory as its
        // outbound (an empty one, before the first mail).
        xstatinfo st;
        if (fardeldir.empty() || unmapped(fardeldir) || xstat(fardeldir, st) != 0 || !st.isdir) return;
        const std::string told = "no MAILER line: fardel announces bundles by file-attach message, but outbound "
                                 "directory " + shownpath(fardeldir);
        for (const xentry& e : xentries(fardeldir))
            if (flowfile(e.name)) {
                report(place{}, told + " holds " + e.name + " of a flow-file mailer, which reads none: add MAILER BSO");
                return;
            }
        std::string binkd = binkdoutbound(fardeldir);
        if (!binkd.empty())
            report(place{}, told + " is the outbound of binkd (" + binkd +
                                "), a flow-file mailer, which reads none: add MAILER BSO");
        return;
    }
    if (usesflow() && w.of("FARDEL").file.empty())
        report(own.mailers.back(), "MAILER BSO with no FARDEL line: the flow files go to FARDEL in the base "
                                   "directory, where no mailer looks");
}

// The configuration files are read whole before anything is checked: a
// FIFO or a device would hold the check, as it holds fardel, for ever.
// Each is looked at as a directory entry first, never opened. False when
// one is such, and nothing more is read.
bool checkkinds() {
    const char* tovrik = xgetenv("TOVRIK");
    std::string base = tovrik && xdirreadable(tovrik) == 0 ? std::string(tovrik) : std::string(".");
    const char* tvconfig = xgetenv("TVCONFIG");
    std::string tvk = tvconfig ? tvconfig : "CONFIG.TVK";
    bool fine = true;
    for (const std::string& name : {tvk, std::string("MAIL.SYS"), std::string("FARDEL.CFG")}) {
        std::string dir = base, entry = name;
        size_t cut = name.find_last_of("/\\:");
        if (cut != std::string::npos) {
            bool absolute = name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':');
            std::string head = name.substr(0, cut + 1);
            dir = absolute ? head : base + "\\" + head;
            entry = name.substr(cut + 1);
        }
        // The entry as the path lookup finds it: the exact spelling, else
        // the first in byte order that differs only in case.
        const xentry* hit = nullptr;
        std::vector<xentry> entries = xentries(dir);
        for (const xentry& e : entries)
            if (e.name == entry) hit = &e;
        for (const xentry& e : entries)
            if (!hit && upcase(e.name) == upcase(entry)) hit = &e;
        if (!hit) continue;
        xstatinfo st;
        if (hit->kind == entkind::dir ||
            (hit->kind == entkind::link && xstat(dir + "\\" + hit->name, st) == 0 && st.isdir)) {
            report(place{}, name + " is a directory: fardel reads it as no " + name + " at all");
        } else if (hit->kind == entkind::other) {
            report(place{}, name + " is no regular file (a FIFO or a device): fardel reads it as no " + name +
                                   " at all; nothing more is checked");
            fine = false;
        }
    }
    return fine;
}

}  // namespace

int checkmain(int argc) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: fardel-check\n");
        return 2;
    }
    watcher w;
    onexit(printfound);
    if (!checkkinds()) return 1;
    cfgwatcher = &w;
    cfgfiles read = companionsetup();
    cfgwatcher = nullptr;
    ownlines own = read.own ? scanown() : ownlines{};
    const char* tovrik = xgetenv("TOVRIK");
    if (tovrik && xdirreadable(basedir) != 0)
        report(place{}, "TOVRIK names " + shownpath(basedir) +
                            ", which cannot be read as a directory: the files were read from " +
                            initdir);
    checkaddress(w);
    checkdir(w, "MAIL", "netmail", netmail, false);
    checkpile(w);
    checkdir(w, "FILES", "inbound", netsafer, false);
    checkaside();
    checkdir(w, "FARDEL", "outbound", fardeldir, w.of("FARDEL").file.empty());
    checkarchivers(w);
    checklog(w);
    checkrepeats(w);
    checktargets(w);
    if (read.own) checkmailer(w, own);
    if (!found.empty()) return 1;
    std::string names;
    if (read.tvk) names = xgetenv("TVCONFIG") ? xgetenv("TVCONFIG") : "CONFIG.TVK";
    if (read.sys) names = "MAIL.SYS";
    if (read.own) names += names.empty() ? "FARDEL.CFG" : " and FARDEL.CFG";
    std::printf("%s: no problem found: keywords, address, mailer, netmail, inbound and outbound directories and "
                "their files, archivers and unarchivers, targets, log file\n",
                names.c_str());
    return 0;
}

}  // namespace fardel

int main(int argc, char** argv) {
    fardel::companion = "fardel-check";
    fardel::helpandversion(argc, argv, "usage: fardel-check");
    fardel::xexit(fardel::checkmain(argc));
}

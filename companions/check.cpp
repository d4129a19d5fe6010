// fardel-check: reads the configuration as fardel reads it and reports,
// one line each, what would make a run go wrong or do what the sysop did
// not mean.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/words.h"
#include "companions/companions.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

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
            std::printf("%s:%d: %s\n", p.file.c_str(), p.line, f.problem.c_str());
        else
            std::printf("%s: %s\n", p.file.c_str(), f.problem.c_str());
    }
    found.clear();
}

struct watcher : cfgwatch {
    std::map<std::string, place> last;  // by keyword
    std::vector<place> targets;         // at the index of the TARGET entries
    void problem(const std::string& file, int line, const std::string& text) override {
        report(place{file, line}, text);
    }
    void setting(const std::string& file, int line, const std::string& keyword) override {
        if (keyword == "TARGET")
            targets.push_back(place{file, line});
        else
            last[keyword] = place{file, line};
    }
    place of(const std::string& keyword) const {
        auto it = last.find(keyword);
        return it == last.end() ? place{} : it->second;
    }
};

void checkaddress(const watcher& w) {
    place node = w.of("NODE");
    if (node.file.empty())
        report(node, "no address: no NODE line gives one");
    else if (ournet == 0 && ournode == 0)
        report(node, "NODE gives 0/0, which is no address");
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
    xstatinfo st;
    if (xstat(dir, st) != 0) {
        if (!made)
            report(where, std::string(kind) + " directory " + dir + " does not exist");
        else if (!xcanremovein("."))
            report(where, std::string(kind) + " directory " + dir +
                              " does not exist, and the base directory is not writable by this user to make it");
        return;
    }
    if (!st.isdir) {
        report(where, std::string(kind) + " directory " + dir + " is not a directory");
        return;
    }
    if (!xcanremovein(dir)) report(where, std::string(kind) + " directory " + dir + " is not writable by this user");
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
    if (!xcanappend(lognative.empty() ? logfile : lognative))
        report(where, "log file " + logfile + " cannot be opened for appending");
}

}  // namespace

int checkmain(int argc) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: fardel-check\n");
        return 2;
    }
    watcher w;
    onexit(printfound);
    cfgwatcher = &w;
    companionsetup();
    cfgwatcher = nullptr;
    const char* tovrik = xgetenv("TOVRIK");
    if (tovrik && xdirreadable(basedir) != 0)
        report(place{}, "TOVRIK names " + basedir + ", which cannot be read as a directory: the files were read from " +
                            initdir);
    checkaddress(w);
    checkdir(w, "MAIL", "netmail", netmail, false);
    checkdir(w, "FILES", "inbound", netsafer, false);
    checkdir(w, "FARDEL", "outbound", fardeldir, w.of("FARDEL").file.empty());
    checkarchivers(w);
    checklog(w);
    return found.empty() ? 0 : 1;
}

}  // namespace fardel

int main(int argc, char**) {
    fardel::companion = "fardel-check";
    fardel::xexit(fardel::checkmain(argc));
}

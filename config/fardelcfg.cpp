// The program's own configuration file: addresses and directories that
// override the mailer's, archivers, unarchivers, the default and targets.
#include <cstdio>
#include <cstdlib>

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The names of the ARCHIVE and UNARCHIVE lines, at the index of their
// templates; they are needed only while the file is read.
std::vector<std::string> arcname, unarcname;

// The line being read, counted from 1, for what a check is told.
int lineno = 0;

void tell(const std::string& problem) {
    if (cfgwatcher) cfgwatcher->problem("FARDEL.CFG", lineno, problem);
}

void tellsetting(const char* keyword) {
    if (cfgwatcher) cfgwatcher->setting("FARDEL.CFG", lineno, keyword);
}

// A line is kept whole however long it is: a template cut at some buffer
// size, with the rest taken as a line of its own, would run the wrong
// command without a word said.
bool readline(textfile& tf, std::string& line) {
    line.clear();
    std::string piece;
    while (tgets(tf, piece, 4096)) {
        line += piece;
        if (line.back() == '\n') break;
    }
    return !line.empty();
}

bool refused(const std::string& problem, const std::string& message);

// The address word of NODE and TARGET: NET/NODE, or a net alone (node 0).
// A word that is neither ends the run: read otherwise it would be another
// node than the one written (a zone taken for the net, a point's number
// dropped, a number out of range taken as 0). False when a check is told
// and the line passed over.
bool readaddr(const std::string& keyword, const std::string& w, int16_t& net, int16_t& node) {
    if (readnetnode(w, net, node)) return true;
    if (w.find('/') == std::string::npos && addrnumber(w, net)) {
        node = 0;
        return true;
    }
    std::string problem = w.empty() ? keyword + " names no address: give it as NET/NODE" : addrproblem(w);
    return refused(problem, "Bad " + keyword + " line in FARDEL.CFG: " + problem + "\n");
}

// The last template of that name, or -1.
int16_t findname(const std::vector<std::string>& names, const std::string& name) {
    for (size_t i = names.size(); i-- > 0;)
        if (sameword(names[i], name)) return static_cast<int16_t>(i);
    return -1;
}

// 0 BASE36, 1 DAY, -1 anything else.
int16_t extension(const std::string& w) {
    if (sameword(w, "BASE36")) return 0;
    if (sameword(w, "DAY")) return 1;
    return -1;
}

[[noreturn]] void badline(const std::string& message) {
    logerrors();
    std::fwrite(message.data(), 1, message.size(), stdout);
    xexit(9);
}

[[noreturn]] void badline(const char* format, int16_t net, int16_t node) {
    char text[200];
    std::snprintf(text, sizeof text, format, net, node);
    badline(std::string(text));
}

// A line the run cannot go on with: it ends with status 9, or a check is
// told and the line passed over. False when the run goes on.
bool refused(const std::string& problem, const std::string& message) {
    if (!cfgwatcher) badline(message);
    tell(problem + " (fardel stops here with status 9)");
    return false;
}

bool refused(const std::string& problem, const char* format, int16_t net, int16_t node) {
    if (!cfgwatcher) badline(format, net, node);
    return refused(problem, std::string());
}

std::string undefined(const char* keyword, const std::string& name, const char* kind) {
    if (name.empty()) return std::string(keyword) + " names no " + kind;
    return std::string(keyword) + " names " + kind + " " + name + ", which no " +
           (std::string(kind) == "archiver" ? "ARCHIVE" : "UNARCHIVE") + " line above defines";
}

std::string badextension(const char* keyword, const std::string& word) {
    return std::string(keyword) + " extension type \"" + word + "\" is neither BASE36 nor DAY";
}

// The indexes of the templates are 16-bit numbers.
void roomfor(int16_t count, const std::string& keyword) {
    if (count == INT16_MAX) badline("Too many " + keyword + " lines in FARDEL.CFG\n");
}

void addtemplate(const std::vector<std::string>& words, std::vector<std::string>& templates,
                 std::vector<std::string>& names, int16_t& count) {
    roomfor(count, upcase(words[0]));
    std::string command;
    for (size_t i = 2; i < words.size(); i++) command += words[i] + " ";
    templates.resize(static_cast<size_t>(count));
    names.resize(static_cast<size_t>(count));
    templates.push_back(command);
    names.push_back(words.size() > 1 ? words[1] : "");
    count++;
}

void setdefault(const std::vector<std::string>& w) {
    // Each DEFAULT line must name what exists: an earlier line's choice
    // does not excuse a misspelt name on a later one.
    int16_t arc = findname(arcname, w[1]);
    if (arc == -1 && !refused(undefined("DEFAULT", w[1], "archiver"), "No matching archiver for DEFAULT in FARDEL.CFG"))
        return;
    default_arc = arc;
    int16_t unarc = findname(unarcname, w[2]);
    if (unarc == -1 &&
        !refused(undefined("DEFAULT", w[2], "unarchiver"), "No matching unarchiver for DEFAULT in FARDEL.CFG"))
        return;
    default_unarc = unarc;
    int16_t ext = extension(w[3]);
    if (ext == -1 && !refused(badextension("DEFAULT", w[3]), "Bad extension type in DEFAULT in FARDEL.CFG")) return;
    default_extension = ext;
    tellsetting("DEFAULT");
}

void addtarget(const std::vector<std::string>& w, const std::string& line) {
    roomfor(nodecount, "TARGET");
    int16_t net, node;
    if (!readaddr("TARGET", w[1], net, node)) return;
    int16_t arc = findname(arcname, w[2]);
    if (arc == -1 && !refused(undefined("TARGET", w[2], "archiver"), "No matching archiver for %d/%d in FARDEL.CFG\n",
                              net, node))
        return;
    int16_t unarc = findname(unarcname, w[3]);
    if (unarc == -1 && !refused(undefined("TARGET", w[3], "unarchiver"),
                                "No matching unarchiver for %d/%d in FARDEL.CFG\n", net, node))
        return;
    int16_t ext = extension(w[4]);
    if (ext == -1 && !refused(badextension("TARGET", w[4]), "Bad extension type in " + line + " in FARDEL.CFG\n"))
        return;
    for (auto* v : {&his_net, &his_node, &his_arc, &his_unarc, &his_extension}) v->resize(static_cast<size_t>(nodecount));
    his_net.push_back(net);
    his_node.push_back(node);
    his_arc.push_back(arc);
    his_unarc.push_back(unarc);
    his_extension.push_back(ext);
    nodecount++;
    tellsetting("TARGET");
}

// ARCHIVERS takes one number, from 1 (one at a time, for archivers that
// cannot work beside each other) to MAXARCHIVERS.
void setarchivers(const std::vector<std::string>& words) {
    std::string n = words.size() > 1 ? words[1] : std::string();
    bool digits = !n.empty() && n.size() <= 3 && n.find_first_not_of("0123456789") == std::string::npos;
    int value = digits ? std::atoi(n.c_str()) : 0;
    if (words.size() != 2 || value < 1 || value > MAXARCHIVERS) {
        std::string got = words.size() == 1 ? std::string("nothing") : "\"" + n + "\"";
        if (words.size() > 2) got = std::to_string(words.size() - 1) + " words";
        std::string range = "a number from 1 to " + std::to_string(MAXARCHIVERS);
        refused("ARCHIVERS takes " + range + ", not " + got, "Bad ARCHIVERS line in FARDEL.CFG: " + range + "\n");
        return;
    }
    archivers = value;
    tellsetting("ARCHIVERS");
}

}  // namespace

int archiversatonce() {
    if (archivers > 0) return archivers;
    int n = xcpus();
    return n < MAXARCHIVERS ? n : MAXARCHIVERS;
}

int readown() {
    default_arc = -1;
    default_unarc = -1;
    default_extension = 2;
    arcname.clear();
    unarcname.clear();
    textfile tf;
    lineno = 0;
    if (!topen("FARDEL.CFG", tf)) return 0;
    std::string line;
    while (readline(tf, line)) {
        ++lineno;
        const std::vector<std::string> words = splitwords(uncommented(line), " ,\t\n");
        if (words.empty()) continue;
        // Missing words read as empty text.
        std::vector<std::string> w = words;
        if (w.size() < 5) w.resize(5);
        const std::string keyword = upcase(w[0]);
        if (keyword == "NODE") {
            if (words.size() > 2 &&
                !refused("NODE takes one address, not " + std::to_string(words.size() - 1) + " words",
                         "Bad NODE line in FARDEL.CFG: one address NET/NODE, not " +
                             std::to_string(words.size() - 1) + " words\n"))
                continue;
            if (!readaddr("NODE", w[1], ournet, ournode)) continue;
            tellsetting("NODE");
        } else if (keyword == "FARDEL") {
            fardeldir = w[1];
            tellsetting("FARDEL");
        } else if (keyword == "MAIL") {
            netmail = w[1];
            tellsetting("MAIL");
        } else if (keyword == "FILES") {
            netsafer = w[1];
            tellsetting("FILES");
        } else if (keyword == "MAILER") {
            if (sameword(w[1], "OLDTVK")) mailer_type = MAILER_OLDTVK;
            else if (sameword(w[1], "NEWTVK")) mailer_type = MAILER_NEWTVK;
            else if (sameword(w[1], "QUILLAN")) mailer_type = MAILER_QUILLAN;
            else if (sameword(w[1], "BSO")) mailer_type = MAILER_BSO;
            else if (w[1].empty()) tell("MAILER names no mailer type: the line changes nothing");
            else tell("MAILER " + w[1] + " is none of OLDTVK, NEWTVK, QUILLAN and BSO: the line changes nothing");
        } else if (keyword == "ARCHIVE") {
            addtemplate(words, arc_cmd_line, arcname, arccount);
        } else if (keyword == "UNARCHIVE") {
            addtemplate(words, unarc_cmd_line, unarcname, unarccount);
        } else if (keyword == "DEFAULT") {
            setdefault(w);
        } else if (keyword == "TARGET") {
            addtarget(w, line);
        } else if (keyword == "ARCHIVERS") {
            setarchivers(words);
        } else if (keyword == "LOG") {
            logfile = w[1];
            lognative = logfile.empty() ? std::string() : xabspath(logfile);
            tellsetting("LOG");
        } else {
            tell("unknown keyword " + words[0] + ": fardel passes over the line");
        }
    }
    return 1;
}

}  // namespace fardel

// Running one archiver or unarchiver, and the complaints that end the run
// when one cannot do its work.
#include "bundles/archiver.h"

#include "base/base.h"
#include "base/words.h"
#include "config/config.h"
#include "platform/platform.h"

namespace fardel {

namespace {

bool isword(const std::string& w, char letter) {
    return w.size() == 2 && w[0] == '%' && (w[1] == letter || w[1] == letter - 'A' + 'a');
}

std::vector<std::string> substitute(const std::vector<std::string>& words, const std::string& bundle,
                                    const std::string* packet) {
    std::vector<std::string> args;
    for (size_t i = 0; i < words.size(); i++) {
        if (i > 0 && isword(words[i], 'A'))
            args.push_back(bundle);
        else if (i > 0 && packet && isword(words[i], 'P'))
            args.push_back(*packet);
        else
            args.push_back(words[i]);
    }
    return args;
}

// `error` reports the error number of the failed start, set again here:
// nothing may run in between.
[[noreturn]] void complain(int err, const std::string& find, const std::string& nomem,
                           const std::string& run) {
    if (err == ERR_NOTFOUND) error("Could not find %s\n", find.c_str());
    if (err == ERR_NOMEM) error("%s\n", nomem.c_str());
    error("Could not run %s\n", run.c_str());
}

}  // namespace

std::vector<std::string> arcwords(const std::string& tmpl) { return splitwords(tmpl, " ,\t\n"); }

std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle,
                                 const std::string& packet) {
    return substitute(words, bundle, &packet);
}

std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle) {
    return substitute(words, bundle, nullptr);
}

int targetof(int16_t net, int16_t node) {
    for (int i = 0; i < nodecount; i++)
        if (his_net[static_cast<size_t>(i)] == net && his_node[static_cast<size_t>(i)] == node) return i;
    return -1;
}

arcrun runarc(const std::vector<std::string>& args) {
    if (args.empty()) return arcrun::nocommand;
    int status = runprog(args[0], args);
    if (status == -1) return arcrun::nostart;
    return status == 0 ? arcrun::done : arcrun::failed;
}

arcrun runarcin(const std::string& dir, const std::vector<std::string>& args) {
    if (args.empty()) return arcrun::nocommand;
    // Never run where it would write anywhere else: a directory that cannot
    // be entered is a start that failed.
    int status = runprogin(dir, args[0], args);
    if (status == -1) return arcrun::nostart;
    return status == 0 ? arcrun::done : arcrun::failed;
}

std::string arcended(const char* what, const std::string& prog) { return arcended(what, prog, lastprogend()); }

std::string arcended(const char* what, const std::string& prog, const progend& e) {
    std::string who = std::string("the ") + what + " " + prog;
    switch (e.how) {
    case endhow::exited:
        return who + " exited with status " + std::to_string(e.code);
    case endhow::signalled: {
        std::string name = signalname(e.code);
        return who + " was ended by signal " + std::to_string(e.code) + (name.empty() ? "" : " (" + name + ")");
    }
    case endhow::nostart:
        return who + " could not start: " + errtext(e.code);
    case endhow::none:
        break;
    }
    return who + " did not run";
}

void nocommand(const char* what, int16_t net, int16_t node) {
    // A line with a name and no command: there is nothing to run.
    seterr(ERR_NOTFOUND);
    error("No %s command for node %d/%d\n", what, net, node);
}

void cannotstart(const std::string& prog, int err) {
    seterr(err);
    complain(err, prog, "Not enough memory to run " + prog, prog);
}

void zubfailed(arcrun r, int err) {
    if (r == arcrun::nostart) {
        seterr(err);
    } else {
        // A ZUB.EXE that ran and failed leaves no error number of its own;
        // one left by an earlier program must not name the cause.
        nosyserr();
        err = ERR_OTHER;
    }
    complain(err, "ZUB.EXE", "Insufficient memory to run ZUB", "ZUB");
}

int arcchain::first() {
    if (!set_) {
        at_ = optgarb.empty() ? 0 : steps_;
        set_ = true;
    }
    return at_;
}

void arcchain::giveup(int i) {
    if (at_ <= i && i < steps_) at_ = i + 1;
}

void arcchain::reset() {
    set_ = false;
    at_ = 0;
}

}  // namespace fardel

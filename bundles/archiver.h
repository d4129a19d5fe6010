// Running the outside archivers and unarchivers: the words of the command
// templates of FARDEL.CFG, the node's own choice (TARGET), and the fallback
// chain that stands in when the file names none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// The words of an archiver template, split on blanks, commas, tabs and line
// ends.
std::vector<std::string> arcwords(const std::string& tmpl);

// The argument vector for a template's words: a word "%A" (either case)
// becomes `bundle`, "%P" becomes `packet`, any other word stays as it is.
// The first word is argument 0.
std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle,
                                 const std::string& packet);

// As above for an unarchiver, which is given the bundle alone: "%P" stays.
std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle);

// The TARGET entry of net/node (an index into his_net and the tables beside
// it), or -1 when the node has none.
int targetof(int16_t net, int16_t node);

// How running one archiver went.
enum class arcrun {
    done,       // it ran and said that it succeeded
    failed,     // it ran and said that it failed
    nostart,    // it could not start, with the error set
    nocommand,  // the template has no words: nothing was run
};

// Runs args[0] with `args` and waits for it.
arcrun runarc(const std::vector<std::string>& args);

// As `runarc`, with the program running in the directory `dir` (a name the
// system made, taken as spelled): it is found from the current directory
// as `runarc` finds it, and the run itself never leaves that directory.
arcrun runarcin(const std::string& dir, const std::vector<std::string>& args);

// How the program `prog` that was last run, the job's `what` ("archiver"
// or "unarchiver"), ended, in the words of a message: "the archiver zip
// exited with status 12", "the archiver zip was ended by signal 9
// (Killed)", "the archiver zip could not start: Permission denied". For
// a program that ran but did not do its work, whose own outcome is the
// only cause there is. Leaves the error number as it was.
std::string arcended(const char* what, const std::string& prog);
// The same for a program that ended as `end` tells.
std::string arcended(const char* what, const std::string& prog, const progend& end);

// Ends the run for a template with no command, for net/node; `what` is
// "archiver" or "unarchiver".
[[noreturn]] void nocommand(const char* what, int16_t net, int16_t node);

// Ends the run for the program `prog`, which could not start with the
// error `err` (taken at once: anything run since may have changed it).
[[noreturn]] void cannotstart(const std::string& prog, int err);

// Ends the run for ZUB.EXE, which always ends a fallback chain and did not
// do its work: it could not start (nostart, with the error `err`), or it ran
// and failed, which names no cause of the system's.
[[noreturn]] void zubfailed(arcrun r, int err);

// Where a job's fallback chain stands, kept for the whole run. The chain is
// the programs a job tries in turn when FARDEL.CFG names no archiver: its
// first `steps`, which take no password, then ZUB.EXE, which always ends
// it. A step given up is not tried again in this run; with a password (/g)
// the chain starts at ZUB.EXE. Each job keeps its own order and its own
// reasons to give a step up.
class arcchain {
public:
    explicit arcchain(int steps) : steps_(steps) {}

    // The step to try first now, `steps` standing for ZUB.EXE. Set up at
    // the first call of the run.
    int first();

    // Step `i` is given up: the chain goes on after it from now on. ZUB.EXE
    // is never given up.
    void giveup(int i);

    // As at start: set up afresh at the next call of first().
    void reset();

private:
    int steps_;
    bool set_ = false;
    int at_ = 0;
};

}  // namespace fardel

// Running programs, the environment they inherit, process ids
// (processes.cpp).
#pragma once

#include <string>
#include <vector>

namespace fardel {

// Runs a program found in the current directory, then along PATH (an empty
// element is the current directory), by case-insensitive name, as an
// executable regular file; a name with a directory in it ("/", "\" or a
// drive) is taken as that path. args[0] is the program's own name (the name
// given when args is empty). A script without a "#!" line runs under
// /bin/sh. The standard streams are flushed first, so that what the system
// printed comes before what the program prints. Waits for it. Returns its
// exit status (a program killed by a signal gives 128 + the signal number),
// or -1 when it could not start, with the error set: ERR_NOTFOUND when no
// such file exists, ERR_OTHER (EACCES) when the files found are not
// executable, ERR_NOMEM or ERR_OTHER when starting it failed. A program that
// started leaves the error number as it was. Callers hand paths the system
// made as native paths (`nativepath`).
int runprog(const std::string& prog, const std::vector<std::string>& args);
// As `runprog`, with the program started in the directory `dir` (a system
// path the system made, taken as spelled, relative to the current
// directory) while the process itself stays where it is: the program is
// found from the current directory, and a directory that cannot be entered
// fails the start with its error. A stand-in (`runhook`) runs with the
// process in `dir`, which comes back afterwards.
int runprogin(const std::string& dir, const std::string& prog, const std::vector<std::string>& args);
// How a program that `runprog`, `runprogin` or `runshell` was asked to run
// ended. The exit status alone does not tell a program that ended by
// itself with status 137 from one that signal 9 killed; a message of why a
// program did not do its work needs to.
enum class endhow {
    none,       // nothing was run yet
    nostart,    // it did not start: `code` is the system's error number of the start
    exited,     // it ended by itself: `code` is its exit status
    signalled,  // a signal ended it: `code` is the signal's number
};
struct progend {
    endhow how = endhow::none;
    int code = 0;
};
// How the last program asked for ended (a stand-in of `runhook` counts as
// a program that exited with what it returned). Where the helper that ran
// it ended in its place, the helper's end stands for the program's. Cannot
// fail; leaves the error number as it was.
progend lastprogend();
// The system's name of a signal ("Killed", "Terminated"), "" for a number
// it has no name for. Leaves the error number as it was.
std::string signalname(int sig);
// Forgets where `runprog` found each program (it remembers that for the
// rest of the run, per PATH and current directory).
void xforgetprogs();
// With `on`, starts the helper through which `runprog` and `runshell` then
// start programs, so that they do not begin as copies of a run that holds
// many files open (call it before opening them); without, stops it. Where
// the helper cannot be had, programs are started directly. The helper and
// the programs it starts end with the run, however the run ends (each
// program is killed with the process group it starts in; a program moved
// out of the group keeps the handles of `xhandon` until it ends). Cannot
// fail.
// `count` helpers, at most 8, let that many programs run side by side
// (`xspawn`).
void xstarter(bool on, int count = 1);

// Programs side by side, each through a helper of its own (`xstarter`).
// `xspawn` starts a program as `runprogin` would (in `dir`, or where the
// run stands for ""), without waiting for it, and gives its job number;
// one that cannot start, or a run without a free helper (or with a
// stand-in, `runhook`), has it end at once. What it prints while the
// console is held is kept for `xjobprinted`. `xwaitjob` waits until a job
// has ended, gives its number and in `result` what `runprog` would return
// (the error set for -1, and `lastprogend` how it ended); -1 when no job
// is left to wait for. A stop of
// the run ends it in either, its programs killed. `xjobprinted` hands what
// the job printed to where the console prints now, once. Numbers are
// given again only after `xstarter(false)`.
int xspawn(const std::string& dir, const std::string& prog, const std::vector<std::string>& args);
int xwaitjob(int& result);
void xjobprinted(int job);
// What the job printed is dropped, never printed (its work is not wanted).
void xjobunprinted(int job);
// How many programs `xspawn` may have running at once: the helpers the
// run has (1 without any).
int xjobroom();

// How many processors this process may run on (at least 1).
int xcpus();
// With `on`, every program `runprog` and `runprogin` start from now on
// inherits `handle` (a run lock, so that the lock stays held until the last
// archiver the run started has ended, should the run end before them);
// without, no longer. A command of `runshell` never inherits it: one that
// starts a run of its own must not keep the lock that run waits for. Cannot
// fail.
void xhandon(int handle, bool on);
// The native path of the program `runprog` would start for `prog`, or ""
// when it finds none that may be run; remembered as `runprog` remembers
// it. Leaves the error number as it was.
std::string whereprog(const std::string& prog);

// For tests and fuzzing only: when set, `runprog` calls it in place of
// starting a program (after flushing the standard streams, before looking
// for the program) and returns what it returns, as a child's exit status or
// -1; the directory listings are then dropped as after a child. Null at
// start and after `xreset`.
extern int (*runhook)(const std::string& prog, const std::vector<std::string>& args);

// Runs a command line through /bin/sh -c and waits, as `runprog` does.
// Returns its exit status (128 + the signal for a signal), or -1 with the
// error set when the shell could not start.
int runshell(const std::string& cmdline);

// The value of an environment variable, or null when it is not set. The
// text stays valid until the environment is changed.
const char* xgetenv(const char* name);

// This process's id.
long xgetpid();
// True only when no process of this id exists on this machine; a process
// we may not signal, or an id that is no number a process can have, is not
// gone.
bool xprocgone(long pid);

// When the process of this id started, in the system's own ticks since it
// started (digits), which tells it from a later process that got the same
// id; "" when no such process exists or the system does not tell. Cannot
// fail; leaves the error number as it was.
std::string xprocstart(long pid);

// What tells the set of process ids this process lives among from the
// others of the same running system (a container has a set of its own,
// where the same number names another process): digits, or "" when the
// system does not tell. Two processes mean the same process by an id only
// when this and `xbootid` are the same for both. Cannot fail; leaves the
// error number as it was.
std::string xpidspace();

// What tells this system from every other, through all its starts (the
// machine id the system keeps on its disk): lower-case hexadecimal
// digits, or "" when the system keeps none. Cannot fail; leaves the error
// number as it was.
std::string xmachineid();

}  // namespace fardel

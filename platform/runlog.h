// The run log (runlog.cpp).
#pragma once

#include <string>

namespace fardel {

// Between logspin(true) and logspin(false) standard error prints one
// spinner character, which the run log leaves out.
void logspin(bool on);

// A run log copies the console into a file, one line per write, each line
// headed by a mark, the day, month and time and the process id in brackets
// ("+ 23 Dec 21:35:23 [4242] One message packed."). The marks: "+" for the
// start and end lines and the lines of standard output, "-" for those of
// standard error, "!" for every line once `logerrors` was called. Progress
// lines that end in a carriage return, the spinner (see `putcp437`), what
// backspaces take away and empty lines are left out. Nothing printed on
// the console changes.

// Makes the standard streams copy what they print (installed once a
// process) and starts a run's log with the line `begin`. The lines are kept
// until `logto` gives the file. Cannot fail: where the streams cannot be
// made, the run is not logged.
void logcapture(const std::string& begin);

// The file of the run's log (a system path; a relative one is taken from
// the current directory now). Opened for appending at the next line, or by
// `logconfigured`; a later call before that replaces the path, "" means
// none. A log that cannot be opened or written is said once on standard
// output ("Cannot open log file %s: %s", "Cannot write log file %s: %s")
// and the run goes on without it. Does nothing without `logcapture`.
void logto(const std::string& syspath);

// The configuration has been read: without a path, the lines kept are
// dropped and the run is not logged; with one, the log opens now.
void logconfigured();

// Marks every line completed from now on as an error line ("!").
void logerrors();

// Marks the line that standard output completes next as an error line
// ("!"): a failure that the run reports and goes on after.
void logerrorline();

// The end line with `status` (its low 8 bits, as the caller sees it),
// after what the streams still hold; the log is closed. Called by `xexit`.
void logend(int status);

// Forgets the run's log (tests); the streams stay as they are.
void logreset();

}  // namespace fardel

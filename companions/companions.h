// What the companion programs beside fardel share: how they speak and how
// they read the configuration.
#pragma once

#include <functional>
#include <string>

#include "config/config.h"

namespace fardel {

// The program's name before every message it prints ("fardel-post").
extern const char* companion;

// "<companion>: <text>" and a line end on standard error.
void complain(const std::string& text);
// complain(), then the end of the run with `status`.
[[noreturn]] void giveup(const std::string& text, int status);

// Answers --help (`usagetext` and a line end on standard output) and
// --version, and ends the run with status 0, when one of them stands
// among the arguments before a "--"; returns otherwise. Each companion
// calls it first thing, before it reads its arguments or the
// configuration, so that both answer in any directory.
void helpandversion(int argc, char** argv, const char* usagetext);

// A command line's usage fault: complain(), then `usagetext` on standard
// error, and the end of the run with status 2.
[[noreturn]] void badusage(const std::string& text, const char* usagetext);

// Reads the options at the head of a command line as the companions take
// them: letters together ("-ck"), a value joined to its letter or in the
// next word ("-sHello", "-s Hello"), "--" ending the options, and the
// first word that is no option (a lone "-" among them) the first operand,
// whose index it gives. `valued` lists the letters that take a value;
// `take` gets each letter with its value (empty for the others) and says
// whether the letter is one of the program's. An unknown letter or a
// missing value is a usage fault.
int readoptions(int argc, char** argv, const char* valued, const char* usagetext,
                const std::function<bool(char, const std::string&)>& take);

// Reads the configuration as fardel reads it (TOVRIK, or the current
// directory), saying nothing; local time is the machine's own, as in
// fardel. Gives up with status 1 when no file could be read.
cfgfiles companionsetup();

}  // namespace fardel

// What the companion programs beside fardel share: how they speak and how
// they read the configuration.
#pragma once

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

// Reads the configuration as fardel reads it (TOVRIK, or the current
// directory), saying nothing; local time is the machine's own, as in
// fardel. Gives up with status 1 when no file could be read.
cfgfiles companionsetup();

}  // namespace fardel

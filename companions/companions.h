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

// Reads the configuration as fardel reads it (TOVRIK, or the current
// directory), saying nothing; local time is the machine's own, as in
// fardel. Gives up with status 1 when no file could be read.
cfgfiles companionsetup();

}  // namespace fardel

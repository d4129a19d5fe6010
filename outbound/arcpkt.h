// The archiver command line, for arcpkt and its tests.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// The fallback chain as at start: set up afresh at the next packet that
// needs it (for resetoutbound).
void resetchain();

// The words of an archiver template, split on blanks, commas, tabs and line
// ends.
std::vector<std::string> arcwords(const std::string& tmpl);

// The argument vector for a template's words: a word "%A" (either case)
// becomes `bundle`, "%P" becomes `packet`, any other word stays as it is.
// The first word is argument 0.
std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle,
                                 const std::string& packet);

}  // namespace fardel

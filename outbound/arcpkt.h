// Bundle names and the archiver command line, for arcpkt and its tests.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fardel {

// The fallback chain as at start: set up afresh at the next packet that
// needs it (for resetoutbound).
void resetchain();

// DAY extension: two letters for the day of the week, then a base-36 digit
// that changes every 36 minutes (wrapping from 21:36 on).
std::string dayext(const localtm& t);

// BASE36 extension: 1440 * day of month + minute of the day in three base-36
// digits. It repeats from month to month.
std::string base36ext(const localtm& t);

// The words of an archiver template, split on blanks, commas, tabs and line
// ends.
std::vector<std::string> arcwords(const std::string& tmpl);

// The argument vector for a template's words: a word "%A" (either case)
// becomes `bundle`, "%P" becomes `packet`, any other word stays as it is.
// The first word is argument 0.
std::vector<std::string> arcargs(const std::vector<std::string>& words, const std::string& bundle,
                                 const std::string& packet);

}  // namespace fardel

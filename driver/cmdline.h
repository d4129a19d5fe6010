// The command line once the configuration is loaded.
#pragma once

#include <string>
#include <vector>

namespace fardel {

// The switch pass: takes the switch words out of `words` (words[0] is the
// program's name), wherever they stand, and with them the words after /O,
// its command. With `run` it sets the switches and ends the run through
// usage on a bad one; without, it only reads them, passing over a bad
// letter. Returns, for each word as typed, where the password of /G starts
// in it (npos for a word without one), so that no other reading of the
// switches is needed to keep the password out of sight.
std::vector<size_t> switches(std::vector<std::string>& words, bool run);

// The switch pass and the list pass over the words of the command line
// (words[0] is the program's name). Returns the command word, upper case;
// may end the run through usage.
std::string parsewords(std::vector<std::string> words);

}  // namespace fardel

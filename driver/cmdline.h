// The command line once the configuration is loaded.
#pragma once

#include <string>
#include <vector>

namespace fardel {

// The switch pass and the list pass over the words of the command line
// (words[0] is the program's name). Returns the command word, upper case;
// may end the run through usage.
std::string parsewords(std::vector<std::string> words);

}  // namespace fardel

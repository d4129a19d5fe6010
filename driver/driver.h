// Program entry, the command line, node lists and the usage text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// The whole run: banner, configuration, command line, the command. Returns
// the command's 16-bit count; the caller sees its low 8 bits.
int fardelmain(int argc, char** argv);

// The three banner lines and the empty line after them (standard error).
extern const char bannertext[];

[[noreturn]] void usage();

// Starts the run log with the command line (the /g password as "****").
void startlog(int argc, char** argv);
// The words of the command line as the log's start line shows them.
std::string runline(const std::vector<std::string>& words);

std::string startup(int argc, char** argv);
int addnode(std::string token, std::vector<int16_t>& nets, std::vector<int16_t>& nodes, int16_t& count);
int readlist(const std::string& filename, std::vector<int16_t>& nets, std::vector<int16_t>& nodes,
             int16_t& count);

}  // namespace fardel

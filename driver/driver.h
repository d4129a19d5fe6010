// Program entry, the command line, node lists and address matching.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// Switch settings.
extern int16_t optzero, optcrsh, optfile, optsqdr;
extern int32_t optsmax;     // bytes, 1048576 at start
extern std::string optgarb; // "G" and the password, upper case; or empty
extern int16_t optmaxm, optminm;
extern std::string optmcmd; // the /o command, each word followed by a blank

// Node lists: destination list and target list.
extern std::vector<int16_t> dnet, dnode, tnet, tnode;
extern int16_t dnum, tnum;
extern int16_t saywho;
extern int16_t lastnet;

// The whole run: banner, configuration, command line, the command. Returns
// the command's 16-bit count; the caller sees its low 8 bits.
int fardelmain(int argc, char** argv);

// The three banner lines and the empty line after them (standard error).
extern const char bannertext[];

[[noreturn]] void usage();
[[noreturn]] void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int gotodir(const std::string& path);

std::string startup(int argc, char** argv);
int addnode(std::string token, std::vector<int16_t>& nets, std::vector<int16_t>& nodes, int16_t& count);
int readlist(const std::string& filename, std::vector<int16_t>& nets, std::vector<int16_t>& nodes,
             int16_t& count);

int isus(int16_t net, int16_t node);
int testaddr(int16_t net1, int16_t node1, int16_t net2, int16_t node2);

}  // namespace fardel

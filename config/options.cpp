// The switches and the node lists, as they stand at start.
#include "config/config.h"

namespace fardel {

int16_t optzero = 0, optcrsh = 0, optfile = 0, optsqdr = 0;
int32_t optsmax = 1048576;
std::string optgarb;
int16_t optmaxm = 0, optminm = 0;
std::string optmcmd;

std::vector<int16_t> dnet, dnode, tnet, tnode;
int16_t dnum = 0, tnum = 0;
int16_t saywho = 0;
int16_t lastnet = 0;

}  // namespace fardel

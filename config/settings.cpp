#include "config/config.h"

namespace fardel {

std::string initdir;
std::string basedir;
std::string netmail;
std::string netsafer;
std::string fardeldir;

int16_t ournet = -1;
int16_t ournode = 0;
std::vector<int16_t> akanet, akanode;
int16_t naka = 0;
int16_t unet = 0, unode = 0;

int16_t mailer_type = 0;
std::vector<std::string> arc_cmd_line, unarc_cmd_line;
int16_t arccount = 0, unarccount = 0;
int16_t default_arc = -1, default_unarc = -1;
int16_t default_extension = 2;
std::vector<int16_t> his_net, his_node, his_arc, his_unarc, his_extension;
int16_t nodecount = 0;

}  // namespace fardel

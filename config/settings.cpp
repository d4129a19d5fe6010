// The settings of the configuration files, as they stand at start.
#include "config/config.h"

namespace fardel {

std::string initdir;
std::string basedir;
std::string netmail;
std::string netsafer;
std::string fardeldir;
std::string logfile;
int archivers = 0;
std::string lognative;

int16_t ournet = -1;
int16_t ournode = 0;
std::vector<int16_t> akanet, akanode;
int16_t naka = 0;
int16_t unet = 0, unode = 0;

int16_t mailer_type = MAILER_OLDTVK;
std::vector<std::string> arc_cmd_line, unarc_cmd_line;
int16_t arccount = 0, unarccount = 0;
int16_t default_arc = -1, default_unarc = -1;
int16_t default_extension = 2;
std::vector<int16_t> his_net, his_node, his_arc, his_unarc, his_extension;
int16_t nodecount = 0;

// The values of the definitions above and of those in options.cpp.
void resetconfig() {
    for (std::string* s : {&initdir, &basedir, &netmail, &netsafer, &fardeldir, &logfile, &lognative}) s->clear();
    ournet = -1;
    ournode = 0;
    akanet.clear();
    akanode.clear();
    naka = 0;
    unet = unode = 0;
    mailer_type = MAILER_OLDTVK;
    archivers = 0;
    arc_cmd_line.clear();
    unarc_cmd_line.clear();
    arccount = unarccount = 0;
    default_arc = default_unarc = -1;
    default_extension = 2;
    for (auto* v : {&his_net, &his_node, &his_arc, &his_unarc, &his_extension}) v->clear();
    nodecount = 0;

    optzero = optcrsh = optfile = optsqdr = 0;
    optsmax = 1048576;
    optgarb.clear();
    optmaxm = optminm = 0;
    optmcmd.clear();
    // The node lists grow by a hundred entries from empty; a test of that
    // needs them without the room of an earlier list.
    for (auto* v : {&dnet, &dnode, &tnet, &tnode}) std::vector<int16_t>().swap(*v);
    dnum = tnum = 0;
    saywho = 0;
    lastnet = 0;
}

}  // namespace fardel

// The configuration store: every setting of the program, filled once at
// start by readcfg and read everywhere afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// Directories.
extern std::string initdir;    // native absolute start directory
extern std::string basedir;    // TOVRIK, or initdir
extern std::string netmail;    // stored messages
extern std::string netsafer;   // inbound bundles
extern std::string fardeldir;  // outbound bundles, "FARDEL" at start

// Our own address, aliases, gateway.
extern int16_t ournet;   // -1 while no address is known
extern int16_t ournode;
extern std::vector<int16_t> akanet, akanode;
extern int16_t naka;
extern int16_t unet, unode;  // 0/0: no gateway

// Archivers and per-node targets (FARDEL.CFG).
extern int16_t mailer_type;  // 0 OLDTVK, 1 NEWTVK, 2 QUILLAN, 3 BSO (flow files)
extern std::vector<std::string> arc_cmd_line, unarc_cmd_line;
extern int16_t arccount, unarccount;  // sizes of the two template tables
extern int16_t default_arc, default_unarc;  // template index, or -1
extern int16_t default_extension;  // 0 BASE36, 1 DAY, 2 none given
extern std::vector<int16_t> his_net, his_node, his_arc, his_unarc, his_extension;
extern int16_t nodecount;

// Switches of the command line.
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

int isus(int16_t net, int16_t node);
int testaddr(int16_t net1, int16_t node1, int16_t net2, int16_t node2);

void readcfg();
int readtvk();
int readsys();
int readown();

}  // namespace fardel

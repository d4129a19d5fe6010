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
extern int16_t mailer_type;  // 0 OLDTVK, 1 NEWTVK, 2 QUILLAN
extern std::vector<std::string> arc_cmd_line, unarc_cmd_line;
extern int16_t arccount, unarccount;  // sizes of the two template tables
extern int16_t default_arc, default_unarc;  // template index, or -1
extern int16_t default_extension;  // 0 BASE36, 1 DAY, 2 none given
extern std::vector<int16_t> his_net, his_node, his_arc, his_unarc, his_extension;
extern int16_t nodecount;

void readcfg();
int readtvk();
int readsys();
int readown();

}  // namespace fardel

// The configuration store: every setting of the program, filled once at
// start by readcfg and read everywhere afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fardel {

// The version every program of the system answers --version with.
constexpr const char fardelversion[] = "1.0";

// Directories.
extern std::string initdir;    // native absolute start directory
extern std::string basedir;    // TOVRIK, or initdir
extern std::string netmail;    // stored messages
extern std::string netsafer;   // inbound bundles
extern std::string fardeldir;  // outbound bundles, "FARDEL" at start

// The run log (FARDEL.CFG's LOG line): the file as spelled, "" for none,
// and its native absolute path as it was when the line was read (a relative
// one is taken from the base directory), "" when it names nothing.
extern std::string logfile;
extern std::string lognative;

// How many archivers a `to` run may have at work at once (FARDEL.CFG's
// ARCHIVERS line, 1 to MAXARCHIVERS): 0 when no line gives it, for as
// many as the processors this process may use, at most MAXARCHIVERS.
constexpr int MAXARCHIVERS = 8;
extern int archivers;
// The number `archivers` stands for.
int archiversatonce();

// Our own address, aliases, gateway.
extern int16_t ournet;   // -1 while no address is known
extern int16_t ournode;  // 0 while no address is known
extern std::vector<int16_t> akanet, akanode;  // our aliases, net and node at one index
extern int16_t naka;                          // how many aliases there are
extern int16_t unet, unode;  // the gateway our mail to other nets leaves by; 0/0: none

// The mailer that sends our bundles (FARDEL.CFG's MAILER line). What each
// one wants of us is asked through the functions below, never of the number.
constexpr int16_t MAILER_OLDTVK = 0;   // sends what a file-attach message names
constexpr int16_t MAILER_NEWTVK = 1;   // finds our bundles itself
constexpr int16_t MAILER_QUILLAN = 2;  // as OLDTVK, with "!" before the path
constexpr int16_t MAILER_BSO = 3;      // sends what its flow files list
extern int16_t mailer_type;            // one of the above, MAILER_OLDTVK at start

// True when a bundle reaches the mailer through a file-attach message, and
// a waiting one that names the bundle has announced it already.
bool wantsattach();
// True when a bundle reaches the mailer through a flow file: its busy files
// keep us from a node, and its control files' names are never bundles.
bool usesflow();
// What the mailer wants before the bundle's path in the subject of a
// file-attach message: "!" for QUILLAN, else nothing.
const char* attachprefix();

// Archivers and per-node targets (FARDEL.CFG).
// The ARCHIVE and UNARCHIVE templates in file order, each word followed by
// a blank; a line with a name and no command gives "".
extern std::vector<std::string> arc_cmd_line, unarc_cmd_line;
extern int16_t arccount, unarccount;  // sizes of the two template tables
extern int16_t default_arc, default_unarc;  // the DEFAULT line's template index, or -1
// The DEFAULT line's name type: 0 BASE36, 1 DAY, 2 none given. BASE36 and
// DAY overwrite /0 (optzero) whenever a new bundle is named.
extern int16_t default_extension;
// One entry per TARGET line, at one index: the node, its archiver and
// unarchiver template index, its name type (0 BASE36, 1 DAY).
extern std::vector<int16_t> his_net, his_node, his_arc, his_unarc, his_extension;
extern int16_t nodecount;  // how many TARGET lines there are

// Switches of the command line.
extern int16_t optzero;     // /0: DAY names for new bundles (see default_extension)
extern int16_t optcrsh;     // /c: crash mail is packed too
extern int16_t optfile;     // /f: file-attach messages are packed too
extern int16_t optsqdr;     // /s: KOMPACT.EXE squeezes the netmail directory afterwards
extern int32_t optsmax;     // /d: bytes below which a bundle grows, 1048576 at start
extern std::string optgarb; // /g: "G" and the password, upper case; or empty
extern int16_t optmaxm;     // /o: message count at which optmcmd runs while unpacking; 0: not then
extern int16_t optminm;     // /o: least messages unpacked between two runs of optmcmd
extern std::string optmcmd; // /o: the command, each word followed by a blank

// Node lists: the destination list (the nodes before the command word) and
// the target list (the nodes after it), in the order given, -1 for ALL.
// The destination list joins the first target only: mailto empties it once
// the first target is done.
extern std::vector<int16_t> dnet, dnode, tnet, tnode;
extern int16_t dnum, tnum;  // how many entries each list holds
extern int16_t saywho;      // 1 once WHO stood in a list or a list file
// The net a bare node number belongs to: ournet at the start of each list,
// -1 at the start of each line of a list file, then the net last named.
extern int16_t lastnet;

// Every setting above back to its value at start (tests).
void resetconfig();

// 1 when net/node is ours: our address, an alias, or -1/0; else 0.
int isus(int16_t net, int16_t node);
// A node as the console shows it: "net/node", or the node alone on net 0.
std::string nodetext(int16_t net, int16_t node);
// An entry of a node list as the console shows it: "ALL", "ALL/node" or
// "net/ALL" for the wildcards (-1), else "node " and the node's text.
std::string targettext(int16_t net, int16_t node);
// 1 when the two addresses match: equal, or one a wildcard (-1) entry that
// covers the other, which then must not be ours; else 0.
int testaddr(int16_t net1, int16_t node1, int16_t net2, int16_t node2);

// Addresses as every reader takes them: each number decimal digits only,
// from 0 to 32767, and nothing else in the word (no zone, point, domain,
// sign or stray character), so that no address is ever read as another.
// addrnumber: one such number. readnetnode: NET/NODE exactly; false, with
// net and node untouched, for anything else. addrproblem: the message for a
// word that is no address, naming it and saying what to write instead
// ("bad address 2:250/7: give it as NET/NODE, without zone or domain").
bool addrnumber(const std::string& text, int16_t& n);
bool readnetnode(const std::string& word, int16_t& net, int16_t& node);
std::string addrproblem(const std::string& word);

// Records initdir, goes to basedir, reads the mailer's file (else MAIL.SYS)
// and then FARDEL.CFG, naming those it used; ends the run when it could
// read none.
void readcfg();
// The files readcfg read.
struct cfgfiles {
    bool tvk = false, sys = false, own = false;
};
// readcfg without a word on the console and without ending the run when no
// file could be read: for the companion programs, whose output is their own.
cfgfiles loadcfg();

// What a check of the configuration is told while the readers read. fardel
// sets none: it passes over what it cannot use without a word.
struct cfgwatch {
    virtual ~cfgwatch() = default;
    // A line that reads otherwise than it seems to, or is passed over.
    // `file` is the name the reader opened, `line` counts from 1 (0: none).
    virtual void problem(const std::string& file, int line, const std::string& text) = 0;
    // The line that set a setting, named by its keyword (NODE, MAIL, FILES,
    // FARDEL, LOG, DEFAULT; TARGET once for each entry, in the entries'
    // order). A later line of one keyword overrides an earlier one.
    virtual void setting(const std::string& file, int line, const std::string& keyword) = 0;
};
// While one is set, a FARDEL.CFG line that would end the run (a DEFAULT or
// TARGET naming what no line above defines, a bad extension type) is told
// as a problem and passed over, so that a check reads the whole file.
extern cfgwatch* cfgwatcher;
// 1 when the mailer's file (CONFIG.TVK, or the one TVCONFIG names) was read,
// also when an included file is missing; 0 when it cannot be opened. Ends
// the run on a line too long, a bad NODE or too many aliases.
int readtvk();
// 1 when MAIL.SYS was read (a short file reads as zeros), 0 when it cannot
// be opened or read.
int readsys();
// 1 when FARDEL.CFG was read, 0 when it cannot be opened; a bad line ends
// the run with status 9.
int readown();

}  // namespace fardel

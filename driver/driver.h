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

// Goes back to the start directory, prints the usage text on standard
// output and ends the run with `status`: 2, a command line that cannot be
// understood (a crontab line with a typo must not pass for a run that
// found nothing to do); 0 only for a command line without arguments,
// which asks for the text.
[[noreturn]] void usage(int status = 2);

// When the first argument is --help (the usage text) or --version
// ("fardel 1.0"), answers it on standard output and ends the run with
// status 0, before any configuration is looked for; returns otherwise.
void answerhelp(int argc, char** argv);

// Starts the run log with the command line (the /g password as "****"):
// the lines are kept until the configuration names the log's file, which
// is opened for appending at the next line or by `logconfigured`. A log
// that cannot be opened or written is said once on standard output
// ("Cannot open log file %s: %s", "Cannot write log file %s: %s") and the
// run goes on without it. Cannot fail: where the console cannot be copied,
// the run is not logged.
void startlog(int argc, char** argv);
// The configuration has been read: without a log file, the lines kept are
// dropped and the run is not logged; with one, the log opens now.
void logconfigured();
// What a run's exit status counts: packets archived (`to`), bundles
// processed (`from`), bundles listed (`to who`, `from who`).
enum class tally { packets, bundles, listed };
// The run returns its count of `what`: the log's END line says so ("(1
// packet)", "(no bundles listed)", with the failures the run went on
// after). A run that ends without saying it ends with an error ("(error)"),
// unless it ends with the usage text (`logusage`: "(usage)").
void logtally(tally what);
void logusage();
// The words of the command line as the log's start line shows them.
std::string runline(const std::vector<std::string>& words);

// Reads the configuration, then the command line: the command word, upper
// case. Fills the switches, both node lists and saywho; may end the run.
std::string startup(int argc, char** argv);
// Adds one token to a node list: WHO (sets saywho, adds nothing), ALL,
// net/node with either half ALL, a bare node of lastnet's net, or else the
// name of a list file. 1 when the token was taken (a node already listed
// too), 0 when it is none of these; ends the run when the list is full.
// Each number of a node is decimal digits from 0 to 32767 (addrnumber): a
// token meant as a node (one that begins with a digit or a sign, holds a
// zone or domain mark, or a "/" after a number or ALL) that is none, or a
// bare node where no net is known, ends the run through usage with a
// message naming it (and the list file and line it stands on).
int addnode(std::string token, std::vector<int16_t>& nets, std::vector<int16_t>& nodes, int16_t& count);
// Adds every node token of a list file, leaving lastnet as it was. 1 when
// any token was taken; 0 when none was, or the file cannot be read or is
// being read already (a list that names itself).
int readlist(const std::string& filename, std::vector<int16_t>& nets, std::vector<int16_t>& nodes,
             int16_t& count);

// Every setting and every piece of module state a run can leave behind,
// back to how the program starts: for callers that run the program's parts
// more than once in one process.
void resetall();

}  // namespace fardel

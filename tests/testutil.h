// Helpers shared by the tests: temporary base directories, files, and runs
// of the built program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"

namespace fardeltest {

// A shell line for an archiver to kill the run that started it: a run
// starts its archivers through a helper process of its own, the
// archiver's parent, whose parent is the run.
inline const std::string KILLRUN =
    "pp=$(cut -d' ' -f4 /proc/$PPID/stat); "
    "if [ \"$(cat /proc/$pp/comm)\" = \"$(cat /proc/$PPID/comm)\" ]; then kill -9 $pp; fi; kill -9 $PPID";


// Every setting and every module's state back to where a run starts (the
// program's own reset, which the fuzz targets use too). The test program
// calls it before each test; a test that runs several cases in turn calls it
// between them.
using fardel::resetall;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void writefile(const std::string& path, const std::string& bytes);
std::string readfile(const std::string& path);
bool fileexists(const std::string& path);
void makedirs(const std::string& path);
// The names in a directory, sorted; hidden names included.
std::vector<std::string> listdir(const std::string& path);
// Sets a file's modification time from local time "YYYY-MM-DD HH:MM:SS".
void settime(const std::string& path, const std::string& when);
// Makes a file executable (rwxr-xr-x).
void makeexec(const std::string& path);

// Quotes a word for /bin/sh.
std::string shquote(const std::string& s);

struct RunOpts {
    std::string cwd;                                         // where it starts
    std::vector<std::pair<std::string, std::string>> env;    // extra variables
    std::string faketime;      // "YYYY-MM-DD HH:MM:SS": run under faketime
    std::string pathprepend;   // a directory put before PATH
    std::string prefix;        // shell words run before the program (ulimit ...)
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

// A fresh base directory for steps run in process: `enter` makes the
// directories named and then the base the current directory (false when it
// cannot), `leave` goes back to where the test started.
struct InBase {
    TempDir base;
    std::string startdir;
    bool enter(const std::vector<std::string>& dirs);
    void leave();
};

// The base of the archiving steps: FARDEL and NETMAIL, our node 100/5 and
// one archiver, the default; `leave` also puts PATH back.
struct ArcBase : InBase {
    std::string oldpath;
    bool enter();
    void leave();
};

// Empties `dir` and writes each of `files` into it holding `bytes`; the
// names, each followed by a space, for a table row's failure message.
std::string refill(const std::string& dir, const std::vector<std::string>& files, const std::string& bytes);

// Waits until a file holds `text` (without bounding the test by time in the
// normal case); false after a generous while.
bool waitfor(const std::string& path, const std::string& text);

// Runs the built fardel with the given words. TOVRIK, TVCONFIG,
// FARDEL_DRIVES and TZ are removed from the environment first; RunOpts.env
// sets what the test wants.
RunResult runfardel(const std::vector<std::string>& args, const RunOpts& opts);
// The same for another built program (a companion beside fardel).
RunResult runbuilt(const std::string& program, const std::vector<std::string>& args, const RunOpts& opts);

// Runs any shell command line; its standard output, error and status.
RunResult runsh(const std::string& cmdline);

// The path of the peer mailer binkd, on PATH or in /usr/sbin; "" when it
// is not installed.
std::string binkdpath();

// The clock reading of a local time "YYYY-MM-DD HH:MM:SS", as the program
// sees it (no TZ).
int64_t epoch(const std::string& local);

// The names inside a zip bundle, and one entry's bytes.
std::vector<std::string> zipnames(const std::string& zip);
std::string zipentry(const std::string& zip, const std::string& entry);

// What a run printed from the first `from` on; all of it when `from` is
// not there.
std::string tail(const std::string& out, const std::string& from);

// The path of this test program (for tests that re-run it as a helper).
std::string selfexe();

// Bytes helpers for fixtures, and for reading what a run wrote: the signed
// 16-bit word at `at`, a field up to its first NUL.
std::string le16(int v);
int word(const std::string& b, size_t at);
std::string cstr(const std::string& field);

// Whether a file name ends in .PKT, in any case.
bool ispkt(const std::string& name);

// An environment variable's value, or `dflt` where it is unset or empty.
std::string envor(const char* name, const std::string& dflt);
// Whether the suite runs under CI (the variable CI set and not empty), where a
// peer program that a test needs must be there.
bool inci();
std::string field(const std::string& text, size_t width);

// A stored message file: the 190-byte header and the text (a NUL is added
// after the text unless `nonul`).
struct Msg {
    std::string from = "Sender";
    std::string to = "Sysop";
    std::string subject = "Hello";
    std::string datetime = "05 Mar 92  14:07:33";
    int timesread = 0;
    int destnode = 0, orignode = 0, cost = 0, orignet = 0, destnet = 0;
    int replyto = 0, attr = 0, nextreply = 0;
    std::string text = "Text\r";
    bool nonul = false;
};
std::string msgfile(const Msg& m);

// A netmail message to net/node, Private unless `attr` says otherwise, from
// 250/5 unless the origin is given.
Msg mail(int net, int node, int attr = 0x0100, int orignet = 250, int orignode = 5);
// The same with its own subject.
Msg mail(int net, int node, const std::string& subject);
// The k-th message of the areas the kill tests fill (stored as number
// 2k): to one of 12 nodes of nets 250 and 251, one to seven lines of text.
Msg killmail(int k);

// A message's date as the program writes it for clock reading t, in local
// time: "05 Mar 92  14:07:33".
std::string msgdate(int64_t t);

// The file-attach message the program writes for a new bundle: from and to
// "Sysop", the bundle's path (as given to the mailer) as the subject, the
// bits file attach, kill when sent and local, and no text.
Msg attachmail(const std::string& subject, int destnet, int destnode, int orignet, int orignode,
               const std::string& datetime);

// True when `got` is message `m` dated at one of the clock readings t0 to
// t1 (a run that straddles a second may write either).
bool datedbetween(const std::string& got, Msg m, int64_t t0, int64_t t1);

// The first 174 bytes of MAIL.SYS: our node, six bytes of other mailer data,
// the netmail and files directories, our net and one alias.
std::string mailsys(int node, const std::string& netmail, const std::string& files, int net, int akanode,
                    int akanet, const std::string& other = std::string(6, '\0'));

}  // namespace fardeltest

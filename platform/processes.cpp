// Child programs: where a program is found, how it runs, what it leaves;
// the environment, and process ids.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/internal.h"
#include "platform/paths.h"
#include "platform/processes.h"

extern char** environ;

namespace fardel {

namespace {

bool isexec(const std::string& path, bool& sawfile) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    sawfile = true;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string inside(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The program in the native directory `dir` by case-insensitive name, or "".
std::string findin(const std::string& dir, const std::string& name, bool& sawfile) {
    std::string exact = inside(dir, name);
    if (isexec(exact, sawfile)) return exact;
    std::string found = plat::lookupin(plat::absnative(dir == "./" ? "." : dir), name);
    if (found.empty() || found == name) return std::string();
    std::string p = inside(dir, found);
    return isexec(p, sawfile) ? p : std::string();
}

std::string findprog(const std::string& prog, bool& sawfile) {
    if (prog.find_first_of("/\\:") != std::string::npos) {
        std::string np = nativepath(prog);
        if (np.empty()) return std::string();
        return isexec(np, sawfile) ? np : std::string();
    }
    std::string p = findin("./", prog, sawfile);
    if (!p.empty()) return p;
    const char* path = std::getenv("PATH");
    for (std::string dir : plat::splitlist(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (dir.empty()) dir = "./";
        p = findin(dir, prog, sawfile);
        if (!p.empty()) return p;
    }
    return std::string();
}

// Where each program was found, once a run: the search walks every PATH
// directory before the one that holds it (a status call and a look at the
// notices each), and one archiver run per bundle would pay that every time.
// The key holds PATH and the current directory, which the search depends
// on; a program that has gone or may no longer run since is looked for
// again (see `runprog`), and one not found is never remembered.
std::unordered_map<std::string, std::string> progfound;

std::string progkey(const std::string& prog) {
    const char* path = std::getenv("PATH");
    std::string key = prog;
    key += '\0';
    key += path ? path : "";
    key += '\0';
    key += plat::proccwd();
    return key;
}

std::string foundprog(const std::string& prog, bool& sawfile, bool& remembered) {
    std::string key = progkey(prog);
    auto it = progfound.find(key);
    remembered = it != progfound.end();
    if (remembered) {
        sawfile = true;
        return it->second;
    }
    std::string path = findprog(prog, sawfile);
    if (!path.empty()) progfound[key] = path;
    return path;
}

int spawnwait(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // What was printed so far comes before whatever the child prints.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    if (rc == ENOEXEC) {
        // A script without a "#!" line runs under the shell, as the shell
        // itself would run it.
        std::vector<char*> shargv;
        shargv.push_back(const_cast<char*>("sh"));
        shargv.push_back(const_cast<char*>(path.c_str()));
        for (size_t i = 1; i < args.size(); ++i) shargv.push_back(const_cast<char*>(args[i].c_str()));
        shargv.push_back(nullptr);
        rc = ::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, shargv.data(), environ);
    }
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // The child may have changed any directory; only the listings that
    // change notices keep current can still be believed.
    plat::forgetunwatched();
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

}  // namespace

int (*runhook)(const std::string& prog, const std::vector<std::string>& args) = nullptr;

int runprog(const std::string& prog, const std::vector<std::string>& args) {
    if (runhook) {
        std::vector<std::string> argv = args;
        if (argv.empty()) argv.push_back(prog);
        std::fflush(stdout);
        std::fflush(stderr);
        int r = runhook(prog, argv);
        plat::forgetunwatched();
        return r;
    }
    int e = errno;
    bool sawfile = false;
    bool remembered = false;
    std::string path = foundprog(prog, sawfile, remembered);
    if (path.empty()) {
        errno = sawfile ? EACCES : ENOENT;
        return -1;
    }
    std::vector<std::string> argv = args;
    if (argv.empty()) argv.push_back(prog);
    int r = spawnwait(path, argv);
    if (r < 0 && remembered && (errno == ENOENT || errno == EACCES || errno == ENOTDIR)) {
        // Gone or changed since it was found: the search decides afresh.
        progfound.erase(progkey(prog));
        errno = e;
        return runprog(prog, args);
    }
    // A started program leaves the error of the last failure as it was.
    if (r >= 0) errno = e;
    return r;
}

void xforgetprogs() { progfound.clear(); }

std::string whereprog(const std::string& prog) {
    int e = errno;
    bool sawfile = false;
    bool remembered = false;
    // Remembered as `runprog` remembers it: should it have gone since, the
    // run that starts it says so.
    std::string path = foundprog(prog, sawfile, remembered);
    errno = e;
    return path;
}

int runshell(const std::string& cmdline) {
    int e = errno;
    int r = spawnwait("/bin/sh", {"sh", "-c", cmdline});
    if (r >= 0) errno = e;
    return r;
}

const char* xgetenv(const char* name) { return std::getenv(name); }

long xgetpid() { return static_cast<long>(::getpid()); }

bool xprocgone(long pid) {
    if (pid <= 0 || static_cast<long>(static_cast<pid_t>(pid)) != pid) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace fardel

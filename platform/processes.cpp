// Child programs: where a program is found, how it runs, what it leaves;
// the environment, and process ids.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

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

// Starts the program and waits for it: its exit status (128 + the signal
// for a signal), or -1 with the error set when it could not start. With
// `dir`, the program starts in that directory, and the caller stays where
// it is.
int startwait(const char* path, const std::vector<std::string>& args, char** env, const char* dir = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t acts;
    posix_spawn_file_actions_t* actions = nullptr;
    if (dir && *dir) {
        if (::posix_spawn_file_actions_init(&acts) != 0) return -1;
        actions = &acts;
        int rc = ::posix_spawn_file_actions_addchdir_np(actions, dir);
        if (rc != 0) {
            ::posix_spawn_file_actions_destroy(actions);
            errno = rc;
            return -1;
        }
    }
    pid_t pid;
    int rc = ::posix_spawn(&pid, path, actions, nullptr, argv.data(), env);
    if (rc == ENOEXEC) {
        // A script without a "#!" line runs under the shell, as the shell
        // itself would run it.
        std::vector<char*> shargv;
        shargv.push_back(const_cast<char*>("sh"));
        shargv.push_back(const_cast<char*>(path));
        for (size_t i = 1; i < args.size(); ++i) shargv.push_back(const_cast<char*>(args[i].c_str()));
        shargv.push_back(nullptr);
        rc = ::posix_spawn(&pid, "/bin/sh", actions, nullptr, shargv.data(), env);
    }
    if (actions) ::posix_spawn_file_actions_destroy(actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// The starter: a child forked before a run opens its many files, which
// starts programs on the run's behalf. A program started by the run itself
// would begin as a copy of it, every descriptor of the run's copied and then
// closed again at its start: thousands, when the run keeps its message files
// open. A request is a length (32 bits) and NUL-ended strings: the program,
// the current directory, the argument count, the arguments, the
// environment. The answer is the result and the error number (32 bits each).
int starterfd = -1;
pid_t starterpid = -1;

bool sendall(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool recvall(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

[[noreturn]] void starterloop(int fd) {
    for (;;) {
        uint32_t len = 0;
        if (!recvall(fd, reinterpret_cast<char*>(&len), sizeof len)) ::_exit(0);
        std::string req(len, '\0');
        if (len > 0 && !recvall(fd, &req[0], len)) ::_exit(0);
        std::vector<std::string> parts;
        for (size_t at = 0; at < req.size();) {
            size_t nul = req.find('\0', at);
            if (nul == std::string::npos) nul = req.size();
            parts.push_back(req.substr(at, nul - at));
            at = nul + 1;
        }
        int32_t reply[2] = {-1, EINVAL};
        size_t nargs = parts.size() >= 3 ? std::strtoul(parts[2].c_str(), nullptr, 10) : 0;
        if (parts.size() >= 3 && parts.size() >= 3 + nargs) {
            std::vector<std::string> args(parts.begin() + 3, parts.begin() + 3 + static_cast<long>(nargs));
            std::vector<char*> env;
            for (size_t i = 3 + nargs; i < parts.size(); ++i) env.push_back(&parts[i][0]);
            env.push_back(nullptr);
            if (parts[1].empty() || ::chdir(parts[1].c_str()) == 0) {
                reply[0] = startwait(parts[0].c_str(), args, env.data());
                reply[1] = reply[0] < 0 ? errno : 0;
            } else {
                reply[1] = errno;
            }
        }
        if (!sendall(fd, reinterpret_cast<const char*>(reply), sizeof reply)) ::_exit(0);
    }
}

// Closes the request line, which ends the starter, and waits for it: its
// wait status (0 when there was none).
int stopstarter() {
    if (starterfd < 0) return 0;
    ::close(starterfd);
    starterfd = -1;
    int status = 0;
    while (::waitpid(starterpid, &status, 0) < 0 && errno == EINTR) {
    }
    starterpid = -1;
    return status;
}

// Through the starter: false when it could not be asked (it is then gone,
// and the run starts the program itself).
bool startedby(const std::string& path, const std::vector<std::string>& args, const std::string& dir, int& result) {
    if (starterfd < 0) return false;
    // The length goes in front, and the whole request in one send.
    std::string req(sizeof(uint32_t), '\0');
    req += path + '\0' + dir + '\0' + std::to_string(args.size()) + '\0';
    for (const std::string& a : args) req += a + '\0';
    for (char** e = environ; e && *e; ++e) {
        req += *e;
        req += '\0';
    }
    uint32_t len = static_cast<uint32_t>(req.size() - sizeof len);
    std::memcpy(&req[0], &len, sizeof len);
    int32_t reply[2];
    size_t sent = 0;
    while (sent < sizeof len) {
        // Nothing has reached the helper while its length is not whole:
        // without it, the run starts the program itself.
        ssize_t put = ::send(starterfd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            stopstarter();
            return false;
        }
        sent += static_cast<size_t>(put);
    }
    if (!sendall(starterfd, req.data() + sent, req.size() - sent) ||
        !recvall(starterfd, reinterpret_cast<char*>(reply), sizeof reply)) {
        // The helper went with the request: whether the program ran is not
        // known, and it is not started again. The helper's own end stands
        // for the program's.
        int status = stopstarter();
        result = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
        return true;
    }
    result = reply[0];
    if (result < 0) errno = reply[1];
    return true;
}

// With `dir` (absolute), the program starts there; without, where the run
// stands.
int spawnwait(const std::string& path, const std::vector<std::string>& args, const std::string& dir = "") {
    // What was printed so far comes before whatever the child prints.
    std::fflush(stdout);
    std::fflush(stderr);
    int r;
    if (!startedby(path, args, dir.empty() ? plat::proccwd() : dir, r))
        r = startwait(path.c_str(), args, environ, dir.c_str());
    if (r < 0) return -1;
    // The child may have changed any directory; only the listings that
    // change notices keep current can still be believed.
    plat::forgetunwatched();
    return r;
}

}  // namespace

int (*runhook)(const std::string& prog, const std::vector<std::string>& args) = nullptr;

namespace {

// A stand-in for a program that is to run in `dir` runs with the process
// itself there, as the program would find it, and the process comes back.
int hookin(const std::string& dir, const std::string& prog, const std::vector<std::string>& argv) {
    int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0) return -1;
    if (::chdir(dir.c_str()) != 0) {
        int e = errno;
        ::close(back);
        errno = e;
        return -1;
    }
    plat::forgetcwd();
    int r = runhook(prog, argv);
    int e = errno;
    // Should the way back fail, where the process stands is read again.
    if (::fchdir(back) != 0) plat::forgetcwd();
    ::close(back);
    plat::forgetcwd();
    errno = e;
    return r;
}

int runfrom(const std::string& dir, const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> argv = args;
    if (argv.empty()) argv.push_back(prog);
    if (runhook) {
        std::fflush(stdout);
        std::fflush(stderr);
        int r = dir.empty() ? runhook(prog, argv) : hookin(dir, prog, argv);
        // The error a stand-in that failed left is the start's.
        int e = errno;
        plat::forgetunwatched();
        errno = e;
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
    // Found from where the run stands, which is not where it starts.
    if (!dir.empty()) path = plat::absnative(path);
    int r = spawnwait(path, argv, dir);
    if (r < 0 && remembered && (errno == ENOENT || errno == EACCES || errno == ENOTDIR)) {
        // Gone or changed since it was found: the search decides afresh.
        progfound.erase(progkey(prog));
        errno = e;
        return runfrom(dir, prog, args);
    }
    // A started program leaves the error of the last failure as it was.
    if (r >= 0) errno = e;
    return r;
}

}  // namespace

int runprog(const std::string& prog, const std::vector<std::string>& args) { return runfrom("", prog, args); }

int runprogin(const std::string& dir, const std::string& prog, const std::vector<std::string>& args) {
    std::string np = plat::spelled(dir);
    if (np.empty()) return -1;
    return runfrom(plat::absnative(np), prog, args);
}

void xforgetprogs() { progfound.clear(); }

void xstarter(bool on) {
    if (!on || starterfd >= 0) {
        if (!on) stopstarter();
        return;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    if (sv[0] <= 2 || sv[1] <= 2) {
        // A standard stream was closed: the helper could not keep its own.
        ::close(sv[0]);
        ::close(sv[1]);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int e = errno;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing of the run's but the standard streams and the request
        // line: a lock held through a copied descriptor would outlive the
        // run's own release of it.
        int fd = sv[1];
        if (fd != 3) {
            ::dup2(fd, 3);
            fd = 3;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        starterloop(fd);
    }
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        errno = e;
        return;
    }
    starterfd = sv[0];
    starterpid = pid;
    errno = e;
}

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

std::string xpidspace() {
    // The kernel names the namespace as "pid:[<inode>]"; the inode tells
    // it from every other namespace that exists at the same time.
    int e = errno;
    char buf[64];
    ssize_t n = ::readlink("/proc/self/ns/pid", buf, sizeof buf - 1);
    std::string id;
    if (n > 0) {
        std::string link(buf, static_cast<size_t>(n));
        if (link.size() > 6 && link.compare(0, 5, "pid:[") == 0 && link.back() == ']') {
            id = link.substr(5, link.size() - 6);
            if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) id.clear();
        }
    }
    errno = e;
    return id;
}

std::string xmachineid() {
    int e = errno;
    std::string id;
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        FILE* f = std::fopen(path, "re");
        if (!f) continue;
        char line[64] = {};
        if (std::fgets(line, sizeof line, f)) id = line;
        std::fclose(f);
        while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
        // Only what looks like an id counts: 32 hexadecimal digits.
        if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) id.clear();
        if (!id.empty()) break;
    }
    errno = e;
    return id;
}

}  // namespace fardel

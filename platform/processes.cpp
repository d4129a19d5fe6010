// Child programs: where a program is found, how it runs, what it leaves;
// the environment, and process ids.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/exit.h"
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

// The signals that stop a run (see `stopsignals`): held off while a child
// is started and its id noted, so that a stop never misses it.
sigset_t stopset() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

std::vector<char*> argvof(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A script without a "#!" line runs under the shell, as the shell itself
// would run it.
std::vector<char*> shargvof(const char* path, const std::vector<std::string>& args) {
    std::vector<char*> shargv;
    shargv.push_back(const_cast<char*>("sh"));
    shargv.push_back(const_cast<char*>(path));
    for (size_t i = 1; i < args.size(); ++i) shargv.push_back(const_cast<char*>(args[i].c_str()));
    shargv.push_back(nullptr);
    return shargv;
}

// Waits for the child `pid` to end, through interruptions: 0 with its
// status, or -1 with the error set.
int waitfor(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return 0;
}

int statusof(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

// How the last program ended, for `lastprogend`.
progend lastend;

void endedwith(int status) {
    if (WIFSIGNALED(status))
        lastend = progend{endhow::signalled, WTERMSIG(status)};
    else
        lastend = progend{endhow::exited, statusof(status)};
}

void notstarted(int err) { lastend = progend{endhow::nostart, err}; }

// Where a program's standard output and error go while the console is
// held (`holdconsole`): files in memory of their own, read once it has
// ended and handed to the console's slot, so that what it printed keeps
// its place among the run's own lines. One file takes both streams when
// they lead to the same place (one terminal, one pipe), so that the two
// keep the order the program printed them in; else each has its own.
// -1 for a stream the program inherits as it is.
struct programout {
    int out = -1, err = -1;
};

programout outfiles() {
    programout o;
    if (!plat::holdingprograms()) return o;
    struct stat a, b;
    bool same = ::fstat(1, &a) == 0 && ::fstat(2, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    o.out = ::memfd_create("fardel-output", MFD_CLOEXEC);
    if (o.out < 0) return o;
    o.err = same ? o.out : ::memfd_create("fardel-errors", MFD_CLOEXEC);
    if (o.err < 0) {
        ::close(o.out);
        o.out = -1;
    }
    return o;
}

std::string readback(int fd) {
    std::string text;
    char buf[8192];
    if (::lseek(fd, 0, SEEK_SET) != 0) return text;
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buf, static_cast<size_t>(got));
    }
    return text;
}

// What the program printed goes to its place; the files go. Leaves the
// error number as it was.
void handback(programout& o) {
    if (o.out < 0) return;
    int e = errno;
    plat::programprinted(1, readback(o.out));
    if (o.err != o.out) plat::programprinted(2, readback(o.err));
    ::close(o.out);
    if (o.err != o.out) ::close(o.err);
    o = programout();
    errno = e;
}

// The run's descriptors that every program it starts inherits (see
// `xhandon`), and the program it started itself, for a stop to kill.
std::vector<int> handedon;
volatile pid_t directpid = -1;

// Starts the program from the run itself and waits for it (where the
// helper cannot be had): its exit status (128 + the signal for a signal),
// or -1 with the error set when it could not start. With `dir`, the program
// starts in that directory, and the caller stays where it is.
int startwait(const char* path, const std::vector<std::string>& args, char** env, const char* dir, bool handon,
              const programout& io) {
    std::vector<char*> argv = argvof(args);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    int rc = 0;
    if (dir && *dir) rc = ::posix_spawn_file_actions_addchdir_np(&actions, dir);
    if (rc == 0 && io.out >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions, io.out, 1);
    if (rc == 0 && io.err >= 0) rc = ::posix_spawn_file_actions_adddup2(&actions, io.err, 2);
    // The same number in the program, without close-on-exec.
    for (size_t i = 0; handon && rc == 0 && i < handedon.size(); ++i)
        rc = ::posix_spawn_file_actions_adddup2(&actions, handedon[i], handedon[i]);
    posix_spawnattr_t attr;
    if (rc == 0) rc = ::posix_spawnattr_init(&attr);
    if (rc != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        errno = rc;
        return -1;
    }
    // The program gets the signal mask the run had before it held off
    // the stops.
    sigset_t held = stopset(), old;
    ::sigprocmask(SIG_BLOCK, &held, &old);
    ::posix_spawnattr_setsigmask(&attr, &old);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    rc = ::posix_spawn(&pid, path, &actions, &attr, argv.data(), env);
    if (rc == ENOEXEC) {
        std::vector<char*> shargv = shargvof(path, args);
        rc = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, shargv.data(), env);
    }
    if (rc == 0) directpid = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    int status;
    int r = waitfor(pid, status);
    directpid = -1;
    if (r < 0) return -1;
    endedwith(status);
    return statusof(status);
}

// The starter: a child forked before a run opens its many files, which
// starts programs on the run's behalf. A program started by the run itself
// would begin as a copy of it, every descriptor of the run's copied and then
// closed again at its start: thousands, when the run keeps its message files
// open. A request is a length (32 bits) and NUL-ended strings: the program,
// the current directory, where the program's standard output and error go
// (two positions among the descriptors that came along, -1 for a stream it
// inherits from the helper), the argument count, the arguments, the
// environment; the descriptors handed on (`xhandon`) and those of the
// program's output travel with its first bytes. The answer is the result and the error number (32 bits each).
//
// Nothing the helper starts outlives the run: the helper ends when the run
// does (its parent-death signal), killing the program it runs, which is in a
// process group of its own with whatever it started; the program itself
// dies with the helper should the helper be killed outright. What escapes
// both (a process that left the group) still holds the run lock handed on
// to it, so that no later run works beside it.
//
// A run that starts programs side by side (`xspawn`) has several helpers,
// each as the one above, each running one program at a time.
constexpr int MAXSTARTERS = 8;
int starterfds[MAXSTARTERS] = {-1, -1, -1, -1, -1, -1, -1, -1};
volatile pid_t starterpids[MAXSTARTERS] = {-1, -1, -1, -1, -1, -1, -1, -1};
int starterjob[MAXSTARTERS] = {-1, -1, -1, -1, -1, -1, -1, -1};  // the job it runs, -1 when free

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

constexpr size_t MAXHANDED = 8;

// Sends the first bytes of a request, with the descriptors `fds` (at most
// MAXHANDED).
ssize_t sendfirst(int fd, const char* p, size_t n, const std::vector<int>& fds) {
    if (fds.empty()) return ::send(fd, p, n, MSG_NOSIGNAL);
    size_t count = fds.size() < MAXHANDED ? fds.size() : MAXHANDED;
    union {
        char buf[CMSG_SPACE(sizeof(int) * MAXHANDED)];
        struct cmsghdr align;
    } ctl;
    std::memset(&ctl, 0, sizeof ctl);
    struct iovec iov;
    iov.iov_base = const_cast<char*>(p);
    iov.iov_len = n;
    struct msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ctl.buf;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

// In the helper: as `recvall`, keeping the descriptors that came along
// (not close-on-exec, so that the program it starts inherits them).
bool recvwith(int fd, char* p, size_t n, std::vector<int>& fds) {
    while (n > 0) {
        union {
            char buf[CMSG_SPACE(sizeof(int) * MAXHANDED)];
            struct cmsghdr align;
        } ctl;
        struct iovec iov;
        iov.iov_base = p;
        iov.iov_len = n;
        struct msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = ctl.buf;
        msg.msg_controllen = sizeof ctl.buf;
        ssize_t got = ::recvmsg(fd, &msg, 0);
        if (got < 0 && errno == EINTR) continue;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); got > 0 && c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < k; ++i) {
                int h;
                std::memcpy(&h, CMSG_DATA(c) + i * sizeof(int), sizeof h);
                fds.push_back(h);
            }
        }
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The program the helper runs, for its stop to kill.
volatile pid_t helperchild = -1;

// The helper's end on a stop (from the run, or the run's own end): the
// program it runs and that program's group go first, and the helper waits
// until the program is gone.
void helperstop(int) {
    pid_t c = helperchild;
    if (c > 0) {
        ::kill(-c, SIGKILL);
        ::kill(c, SIGKILL);
        int status;
        while (::waitpid(c, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::_exit(1);
}

// Whether the helper's process group is the one the terminal hands its
// input and its interrupt key to: a program moved out of it would be
// stopped as soon as it reads the terminal, so it stays in the group (the
// terminal's interrupt then reaches it as before).
bool foreground() {
    pid_t me = ::getpgrp();
    for (int fd = 0; fd <= 2; ++fd)
        if (::tcgetpgrp(fd) == me) return true;
    return false;
}

// In the helper: starts the program and waits for it, as `startwait` does,
// with the program in a process group of its own and ended with the helper.
// `out` and `err`, when not -1, become the program's standard output and
// error. `raw` is the program's wait status once it has ended.
int forkwait(const char* path, const std::vector<std::string>& args, char** env, int out, int err, int& raw) {
    std::vector<char*> argv = argvof(args);
    std::vector<char*> shargv = shargvof(path, args);
    int failpipe[2];
    if (::pipe2(failpipe, O_CLOEXEC) != 0) return -1;
    bool own = !foreground();
    pid_t helper = ::getpid();
    sigset_t held = stopset(), old;
    ::sigprocmask(SIG_BLOCK, &held, &old);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(failpipe[0]);
        if (own) ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The helper ended before the signal was asked for.
        if (::getppid() != helper) ::_exit(127);
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction was;
            if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) ::sigaction(sig, &dfl, nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        if ((out >= 0 && ::dup2(out, 1) < 0) || (err >= 0 && ::dup2(err, 2) < 0)) {
            int e = errno;
            ssize_t put = ::write(failpipe[1], &e, sizeof e);
            (void)put;
            ::_exit(127);
        }
        // The files stay open in the program only as its streams.
        if (out > 2) ::close(out);
        if (err > 2 && err != out) ::close(err);
        ::execve(path, argv.data(), env);
        if (errno == ENOEXEC) ::execve("/bin/sh", shargv.data(), env);
        int e = errno;
        ssize_t put = ::write(failpipe[1], &e, sizeof e);
        (void)put;
        ::_exit(127);
    }
    if (pid > 0) {
        // Both sides set the group, so that it is there whichever runs first.
        if (own) ::setpgid(pid, pid);
        helperchild = pid;
    }
    int e = errno;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(failpipe[1]);
    if (pid < 0) {
        ::close(failpipe[0]);
        errno = e;
        return -1;
    }
    int failed = 0;
    ssize_t got;
    while ((got = ::read(failpipe[0], &failed, sizeof failed)) < 0 && errno == EINTR) {
    }
    ::close(failpipe[0]);
    int status = 0;
    int r = waitfor(pid, status);
    helperchild = -1;
    if (got == static_cast<ssize_t>(sizeof failed)) {
        errno = failed;
        return -1;
    }
    raw = status;
    return r < 0 ? -1 : statusof(status);
}

[[noreturn]] void starterloop(int fd) {
    for (;;) {
        uint32_t len = 0;
        std::vector<int> fds;
        bool whole = recvwith(fd, reinterpret_cast<char*>(&len), sizeof len, fds);
        std::string req(whole ? len : 0, '\0');
        if (!whole || (len > 0 && !recvall(fd, &req[0], len))) ::_exit(0);
        std::vector<std::string> parts;
        for (size_t at = 0; at < req.size();) {
            size_t nul = req.find('\0', at);
            if (nul == std::string::npos) nul = req.size();
            parts.push_back(req.substr(at, nul - at));
            at = nul + 1;
        }
        int32_t reply[3] = {-1, EINVAL, 0};
        size_t nargs = parts.size() >= 4 ? std::strtoul(parts[3].c_str(), nullptr, 10) : 0;
        long outat = -1, errat = -1;
        if (parts.size() >= 4 && std::sscanf(parts[2].c_str(), "%ld %ld", &outat, &errat) != 2) outat = errat = -1;
        int out = outat >= 0 && static_cast<size_t>(outat) < fds.size() ? fds[static_cast<size_t>(outat)] : -1;
        int err = errat >= 0 && static_cast<size_t>(errat) < fds.size() ? fds[static_cast<size_t>(errat)] : -1;
        if (parts.size() >= 4 && parts.size() >= 4 + nargs) {
            std::vector<std::string> args(parts.begin() + 4, parts.begin() + 4 + static_cast<long>(nargs));
            std::vector<char*> env;
            for (size_t i = 4 + nargs; i < parts.size(); ++i) env.push_back(&parts[i][0]);
            env.push_back(nullptr);
            if (parts[1].empty() || ::chdir(parts[1].c_str()) == 0) {
                int raw = 0;
                reply[0] = forkwait(parts[0].c_str(), args, env.data(), out, err, raw);
                reply[2] = raw;
                reply[1] = reply[0] < 0 ? errno : 0;
            } else {
                reply[1] = errno;
            }
        }
        // The program has ended: the helper keeps nothing of the run's.
        for (int h : fds) ::close(h);
        if (!sendall(fd, reinterpret_cast<const char*>(reply), sizeof reply)) ::_exit(0);
    }
}

// Closes the request line of helper `h`, which ends it, and waits for it:
// its wait status (0 when there was none).
int stopstarter(int h) {
    if (starterfds[h] < 0) return 0;
    ::close(starterfds[h]);
    starterfds[h] = -1;
    starterjob[h] = -1;
    pid_t pid = starterpids[h];
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Not signalled by a stop once it has gone.
    sigset_t held = stopset(), old;
    ::sigprocmask(SIG_BLOCK, &held, &old);
    starterpids[h] = -1;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return status;
}

void stopstarters() {
    for (int h = 0; h < MAXSTARTERS; ++h) stopstarter(h);
}

// A helper that runs nothing now, or -1.
int freestarter() {
    for (int h = 0; h < MAXSTARTERS; ++h)
        if (starterfds[h] >= 0 && starterjob[h] < 0) return h;
    return -1;
}

// Sends the request for the program to helper `h`: false when it could not
// be asked (it is then gone, and nothing reached it).
bool asked(int h, const std::string& path, const std::vector<std::string>& args, const std::string& dir, bool handon,
           const programout& io) {
    // The run lock and its like first, then the program's output.
    std::vector<int> fds;
    for (size_t i = 0; handon && i < handedon.size() && i + 2 < MAXHANDED; ++i) fds.push_back(handedon[i]);
    long outat = -1, errat = -1;
    if (io.out >= 0) {
        outat = static_cast<long>(fds.size());
        fds.push_back(io.out);
        errat = outat;
        if (io.err != io.out) {
            errat = outat + 1;
            fds.push_back(io.err);
        }
    }
    // The length goes in front, and the whole request in one send.
    std::string req(sizeof(uint32_t), '\0');
    req += path + '\0' + dir + '\0' + std::to_string(outat) + ' ' + std::to_string(errat) + '\0' +
           std::to_string(args.size()) + '\0';
    for (const std::string& a : args) req += a + '\0';
    for (char** e = environ; e && *e; ++e) {
        req += *e;
        req += '\0';
    }
    uint32_t len = static_cast<uint32_t>(req.size() - sizeof len);
    std::memcpy(&req[0], &len, sizeof len);
    int fd = starterfds[h];
    size_t sent = 0;
    while (sent < sizeof len) {
        // Nothing has reached the helper while its length is not whole:
        // without it, the run starts the program itself.
        ssize_t put = sent == 0 ? sendfirst(fd, req.data(), req.size(), fds)
                                : ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            stopstarter(h);
            return false;
        }
        sent += static_cast<size_t>(put);
    }
    // Once it has the length, the helper takes the rest; should it go
    // meanwhile, its answer below says so.
    sendall(fd, req.data() + sent, req.size() - sent);
    return true;
}

// The answer of helper `h` to the request it was sent.
int answer(int h) {
    int32_t reply[3];
    if (!recvall(starterfds[h], reinterpret_cast<char*>(reply), sizeof reply)) {
        // The helper went with the request: whether the program ran is not
        // known, and it is not started again. The helper's own end stands
        // for the program's.
        int status = stopstarter(h);
        lastend = WIFSIGNALED(status) ? progend{endhow::signalled, WTERMSIG(status)} : progend{endhow::exited, 128};
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
    }
    starterjob[h] = -1;
    if (reply[0] < 0) errno = reply[1];
    if (reply[0] >= 0) endedwith(reply[2]);
    return reply[0];
}

// Through a helper: false when none could be asked (the run then starts
// the program itself).
bool startedby(const std::string& path, const std::vector<std::string>& args, const std::string& dir, bool handon,
               const programout& io, int& result) {
    for (int h; (h = freestarter()) >= 0;) {
        if (!asked(h, path, args, dir, handon, io)) continue;
        result = answer(h);
        return true;
    }
    return false;
}

// With `dir` (absolute), the program starts there; without, where the run
// stands. With `handon`, it inherits the descriptors of `xhandon`.
int spawnwait(const std::string& path, const std::vector<std::string>& args, const std::string& dir, bool handon) {
    // A run that was told to stop starts nothing more; one stopped while
    // the program ran ends here, the program gone.
    xstopcheck();
    // What was printed so far comes before whatever the child prints.
    std::fflush(stdout);
    std::fflush(stderr);
    programout io = outfiles();
    int r;
    if (!startedby(path, args, dir.empty() ? plat::proccwd() : dir, handon, io, r))
        r = startwait(path.c_str(), args, environ, dir.c_str(), handon, io);
    // Before a stop ends the run: what the program printed is part of it.
    handback(io);
    xstopcheck();
    if (r < 0) {
        notstarted(errno);
        return -1;
    }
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
        if (r < 0)
            notstarted(e);
        else
            lastend = progend{endhow::exited, r};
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
        notstarted(errno);
        return -1;
    }
    // Found from where the run stands, which is not where it starts.
    if (!dir.empty()) path = plat::absnative(path);
    int r = spawnwait(path, argv, dir, true);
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
    if (np.empty()) {
        notstarted(errno);
        return -1;
    }
    return runfrom(plat::absnative(np), prog, args);
}

void xforgetprogs() { progfound.clear(); }

progend lastprogend() { return lastend; }

std::string signalname(int sig) {
    int e = errno;
    const char* name = ::strsignal(sig);
    std::string s = name ? name : "";
    errno = e;
    // glibc appends the number to a signal it has no name for.
    if (s.compare(0, 14, "Unknown signal") == 0) return std::string();
    return s;
}

namespace {

// A program started side by side with others (`xspawn`).
struct job {
    int helper = -1;        // the helper that runs it, -1 once it has ended
    bool done = false;      // ended, its answer not yet taken (`xwaitjob`)
    int result = -1, err = 0;
    progend end;            // how it ended, for `lastprogend`
    programout io;          // what it prints, until `xjobprinted`
    std::string prog, dir;  // to look for it again (see `runfrom`)
    std::vector<std::string> argv;
    bool remembered = false;
};
std::vector<job> jobs;

// The end of job `j` with `r` (and the error number when -1).
void jobended(int j, int r) {
    job& b = jobs[static_cast<size_t>(j)];
    b.helper = -1;
    b.done = true;
    b.result = r;
    b.err = r < 0 ? errno : 0;
    // What ran it last (`answer`, `runfrom`) has said how it ended; one
    // that never started has only its error.
    b.end = r < 0 ? progend{endhow::nostart, errno} : lastend;
}

// Starts job `j` on a free helper; false when none could be asked.
bool sendjob(int j) {
    job& b = jobs[static_cast<size_t>(j)];
    bool sawfile = false;
    std::string path = foundprog(b.prog, sawfile, b.remembered);
    if (path.empty()) {
        errno = sawfile ? EACCES : ENOENT;
        jobended(j, -1);
        return true;
    }
    if (!b.dir.empty()) path = plat::absnative(path);
    for (int h; (h = freestarter()) >= 0;) {
        if (!asked(h, path, b.argv, b.dir.empty() ? plat::proccwd() : b.dir, true, b.io)) continue;
        starterjob[h] = j;
        b.helper = h;
        return true;
    }
    return false;
}

}  // namespace

int xjobroom() {
    int n = 0;
    for (int h = 0; h < MAXSTARTERS; ++h) n += starterfds[h] >= 0;
    return n > 0 ? n : 1;
}

int xspawn(const std::string& dir, const std::string& prog, const std::vector<std::string>& args) {
    xstopcheck();
    std::fflush(stdout);
    std::fflush(stderr);
    int j = static_cast<int>(jobs.size());
    jobs.emplace_back();
    job& b = jobs.back();
    b.prog = prog;
    b.argv = args;
    if (b.argv.empty()) b.argv.push_back(prog);
    if (!dir.empty()) {
        std::string np = plat::spelled(dir);
        if (np.empty()) {
            jobended(j, -1);
            return j;
        }
        b.dir = plat::absnative(np);
    }
    int e = errno;
    // A stand-in, or a run without helpers, runs it now, to its end.
    if (runhook || freestarter() < 0) {
        int r = b.dir.empty() ? runfrom("", prog, args) : runfrom(b.dir, prog, args);
        jobended(j, r);
        if (r >= 0) errno = e;
        return j;
    }
    b.io = outfiles();
    if (!sendjob(j)) {
        programout io = b.io;
        jobs[static_cast<size_t>(j)].io = programout();
        handback(io);
        int r = b.dir.empty() ? runfrom("", prog, args) : runfrom(b.dir, prog, args);
        jobended(j, r);
    }
    if (jobs[static_cast<size_t>(j)].result >= 0 || !jobs[static_cast<size_t>(j)].done) errno = e;
    return j;
}

int xwaitjob(int& result) {
    for (;;) {
        for (size_t j = 0; j < jobs.size(); ++j) {
            job& b = jobs[j];
            if (!b.done) continue;
            b.done = false;
            result = b.result;
            lastend = b.end;
            errno = b.err;
            return static_cast<int>(j);
        }
        std::vector<struct pollfd> fds;
        for (int h = 0; h < MAXSTARTERS; ++h)
            if (starterfds[h] >= 0 && starterjob[h] >= 0) fds.push_back({starterfds[h], POLLIN, 0});
        if (fds.empty()) return -1;
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            // A stop ends the run here, its programs killed.
            if (errno == EINTR) xstopcheck();
            continue;
        }
        for (const struct pollfd& f : fds) {
            if (f.revents == 0) continue;
            int h = 0;
            while (starterfds[h] != f.fd) ++h;
            int j = starterjob[h];
            int r = answer(h);
            job& b = jobs[static_cast<size_t>(j)];
            if (r < 0 && b.remembered && (errno == ENOENT || errno == EACCES || errno == ENOTDIR)) {
                // Gone or changed since it was found: the search decides
                // afresh, as `runfrom` does.
                progfound.erase(progkey(b.prog));
                if (sendjob(j)) continue;
            }
            jobended(j, r);
            plat::forgetunwatched();
        }
        xstopcheck();
    }
}

void xjobprinted(int j) {
    if (j < 0 || static_cast<size_t>(j) >= jobs.size()) return;
    handback(jobs[static_cast<size_t>(j)].io);
}

void xjobunprinted(int j) {
    if (j < 0 || static_cast<size_t>(j) >= jobs.size()) return;
    programout& o = jobs[static_cast<size_t>(j)].io;
    if (o.out < 0) return;
    int e = errno;
    ::close(o.out);
    if (o.err != o.out) ::close(o.err);
    o = programout();
    errno = e;
}

int xcpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int n = CPU_COUNT(&set);
    return n > 0 ? n : 1;
}

namespace {

// Forks helper `h`; nothing when it cannot be had.
void forkstarter(int h) {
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
    pid_t run = ::getpid();
    // The helper takes its own handlers before any stop can reach it.
    sigset_t held = stopset(), old;
    ::sigprocmask(SIG_BLOCK, &held, &old);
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
        // A stop of the run, or its end however it comes, ends the helper
        // and what it runs. A signal the run ignores (nohup) the helper
        // and its programs ignore too; its own stop it always takes.
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = helperstop;
        sa.sa_mask = held;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            struct sigaction was;
            if (sig == SIGTERM || (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN))
                ::sigaction(sig, &sa, nullptr);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The run ended before the signal was asked for.
        if (::getppid() != run) ::_exit(0);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        starterloop(fd);
    }
    if (pid > 0) starterpids[h] = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    ::close(sv[1]);
    if (pid < 0) {
        ::close(sv[0]);
        errno = e;
        return;
    }
    starterfds[h] = sv[0];
    errno = e;
}

}  // namespace

void xstarter(bool on, int count) {
    if (!on) {
        stopstarters();
        // Every job has ended with its helper: their numbers start again.
        for (job& b : jobs) handback(b.io);
        jobs.clear();
        return;
    }
    if (count > MAXSTARTERS) count = MAXSTARTERS;
    for (int h = 0; h < count; ++h)
        if (starterfds[h] < 0) forkstarter(h);
}

void xhandon(int handle, bool on) {
    for (size_t i = 0; i < handedon.size(); ++i) {
        if (handedon[i] == handle) {
            if (!on) handedon.erase(handedon.begin() + static_cast<long>(i));
            return;
        }
    }
    if (on && handle >= 0) handedon.push_back(handle);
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
    int r = spawnwait("/bin/sh", {"sh", "-c", cmdline}, "", false);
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

std::string xprocstart(long pid) {
    int e = errno;
    std::string start;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    if (FILE* f = pid > 0 ? std::fopen(path, "re") : nullptr) {
        char buf[1024];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        buf[n] = '\0';
        // The name in parentheses may hold blanks and parentheses itself:
        // the fields are counted from the last ')'. The start time is the
        // 22nd field, the 20th after it.
        const char* at = std::strrchr(buf, ')');
        for (int field = 2; at && field < 22; ++field) at = std::strchr(at + 1, ' ');
        if (at) {
            ++at;
            size_t len = std::strspn(at, "0123456789");
            if (len > 0 && (at[len] == ' ' || at[len] == '\n' || at[len] == '\0')) start.assign(at, len);
        }
    }
    errno = e;
    return start;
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

namespace plat {

void killchildren() {
    for (int h = 0; h < MAXSTARTERS; ++h) {
        pid_t s = starterpids[h];
        if (s > 0) ::kill(s, SIGTERM);
    }
    pid_t d = directpid;
    if (d > 0) ::kill(d, SIGKILL);
}

void endchildren() {
    for (int h = 0; h < MAXSTARTERS; ++h) {
        pid_t s = starterpids[h];
        if (s > 0) ::kill(s, SIGTERM);
    }
    stopstarters();
}

}  // namespace plat

}  // namespace fardel

// Locks, child programs, the environment, the clock, the console and the
// end of a run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

// Takes and releases one-byte file locks, finds and runs child programs, and wraps the clock, the
// console and the end of a run. To run a program, runprog has findprog pick an executable path and
// spawnwait flush, spawn, wait and reduce the wait status to one number; runshell enters at
// spawnwait directly. Failures travel in the return value with errno beside it, so several
// functions save errno and put it back when they succeed. The two hooks start null: a set runhook
// replaces both search and spawn, a set exithook runs last before the process exits.
extern char** environ;

namespace fardel {

// ----------------------------------------------------------------- locks

namespace {

// Covers the one byte at `at`, counted from the start of the file whatever the handle's position.
// It never waits: a conflicting lock gives -1 at once, with errno set.
int setlock(int handle, short type, long at) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    fl.l_pid = 0;  // required by open-file-description locks
    return ::fcntl(handle, F_OFD_SETLK, &fl);
}

}  // namespace

// Locks at different offsets do not conflict, so one file can carry several independent locks.
int plat::lockbyteat(int handle, long at) {
    if (handle < 0) {
        errno = EBADF;
        return LOCK_FAIL;
    }
    if (setlock(handle, F_WRLCK, at) == 0) return LOCK_OK;
    return plat::classify(errno) == plat::errclass::busy ? LOCK_HELD : LOCK_FAIL;
}

int lockopen(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int fd = ::open(np.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) plat::notecreated(np);
    return fd;
}

int lockbyte(int handle) { return plat::lockbyteat(handle, 0); }

void lockclose(int handle) {
    if (handle < 0) return;
    int e = errno;
    // An open-file-description lock lasts until the last duplicate of the descriptor is closed, so
    // byte 0 is released explicitly rather than left to the close.
    setlock(handle, F_UNLCK, 0);
    ::close(handle);
    errno = e;
}

// --------------------------------------------------------- running programs

namespace {

// `sawfile` is only ever set, never cleared, so over a whole search it remembers that a regular
// file was found even if none could be executed.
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
    // A match spelled exactly like `name` was already refused by the first test, so only another
    // spelling is worth trying.
    if (found.empty() || found == name) return std::string();
    std::string p = inside(dir, found);
    return isexec(p, sawfile) ? p : std::string();
}

// A name with a slash, backslash or colon is taken as a path and never searched for. Any other is
// tried in the current directory first, then in each PATH directory in order.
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

int spawnwait(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers refer to the strings in `args`, which must stay unchanged until the spawn
    // returns.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // What was printed so far comes before whatever the child prints.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid;
    int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns its error number instead of setting errno, hence the copy into errno
    // further down.
    if (rc == ENOEXEC) {
        // A script without a "#!" line runs under the shell, as the shell
        // itself would run it.
        std::vector<char*> shargv;
        shargv.push_back(const_cast<char*>("sh"));
        shargv.push_back(const_cast<char*>(path.c_str()));
        // Starts at 1 because the script's path takes the place of args[0]: {"job", "-x"} becomes
        // sh, path, -x.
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
    // Death by signal 9 gives 137, the shell's convention; a child that exits with 137 itself
    // looks the same.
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
    std::string path = findprog(prog, sawfile);
    if (path.empty()) {
        // EACCES tells the caller that the program exists but may not be executed, ENOENT that no
        // such file was found.
        errno = sawfile ? EACCES : ENOENT;
        return -1;
    }
    std::vector<std::string> argv = args;
    if (argv.empty()) argv.push_back(prog);
    int r = spawnwait(path, argv);
    // A started program leaves the error of the last failure as it was.
    if (r >= 0) errno = e;
    return r;
}

// A command the shell cannot find is not -1 here: the shell itself started, and its exit status
// 127 comes back.
int runshell(const std::string& cmdline) {
    int e = errno;
    int r = spawnwait("/bin/sh", {"sh", "-c", cmdline});
    if (r >= 0) errno = e;
    return r;
}

// ------------------------------------------------- environment and clock

const char* xgetenv(const char* name) { return std::getenv(name); }

void removetz() {
    ::unsetenv("TZ");
    ::tzset();
}

int64_t xclock() { return static_cast<int64_t>(std::time(nullptr)); }

localtm xlocal(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm {};
    // The result when the time cannot be converted: 1 January 1970, a Thursday (4), at midnight.
    // Months count from 0.
    localtm l{1970, 0, 1, 4, 0, 0, 0};
    if (!::localtime_r(&tt, &tm)) return l;
    l.year = tm.tm_year + 1900;
    l.mon = tm.tm_mon;
    l.mday = tm.tm_mday;
    l.wday = tm.tm_wday;
    l.hour = tm.tm_hour;
    l.min = tm.tm_min;
    l.sec = tm.tm_sec;
    return l;
}

// The text keeps the newline that ctime_r puts at its end; a time it cannot convert gives an empty
// string.
std::string xctime(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    char buf[64];
    if (!::ctime_r(&tt, buf)) return std::string();
    return std::string(buf);
}

void sleepuntil(int64_t t) {
    // The whole-second clock may lag the fine one by a tick, so the wait
    // ends by the clock that callers read.
    while (xclock() < t) {
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        int64_t secs = t - static_cast<int64_t>(now.tv_sec);
        // With t = 100 and the clock at 98.25, secs is 2 and left is 1750000000, a sleep of 1 s
        // and 750000000 ns. Capping at a day keeps the multiplication from overflowing; the loop
        // then sleeps again.
        int64_t left = secs > 86400 ? 86400 * 1000000000LL : secs * 1000000000 - now.tv_nsec;
        // When the fine clock has already reached `t`, left is zero or negative; the 5 ms floor
        // keeps the sleep valid and the loop from spinning.
        if (left < 5000000) left = 5000000;
        struct timespec d;
        d.tv_sec = static_cast<time_t>(left / 1000000000);
        d.tv_nsec = static_cast<long>(left % 1000000000);
        ::nanosleep(&d, nullptr);
    }
}

// ---------------------------------------------------------------- console

namespace {

bool utf8locale() {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* n : names) {
        const char* v = std::getenv(n);
        // The first variable that is set and not empty decides alone: LC_ALL=C gives false even
        // when LANG names UTF-8.
        if (!v || !*v) continue;
        std::string s = upcase(v);
        return s.find("UTF-8") != std::string::npos || s.find("UTF8") != std::string::npos;
    }
    return false;
}

}  // namespace

void putcp437(unsigned char c) {
    const char* u = nullptr;
    // Only these four bytes are translated, and only for a terminal in a UTF-8 locale; otherwise
    // the byte goes out unchanged, as it does when stderr is redirected.
    if ((c == 0xB0 || c == 0xB1 || c == 0xB2 || c == 0xDB) && ::isatty(2) && utf8locale()) {
        switch (c) {
        case 0xB0:
            u = "\u2591";
            break;
        case 0xB1:
            u = "\u2592";
            break;
        case 0xB2:
            u = "\u2593";
            break;
        case 0xDB:
            u = "\u2588";
            break;
        default:
            break;
        }
    }
    logspin(true);
    if (u)
        std::fputs(u, stderr);
    else
        std::fputc(c, stderr);
    logspin(false);
}

// ------------------------------------------------------------ ending a run

void (*exithook)(int status) = nullptr;

void xexit(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    logend(status);
    // A hook that returns does not stop the exit; one that must keep the process alive has to
    // leave by other means.
    if (exithook) exithook(status);
    std::exit(status);
}

}  // namespace fardel

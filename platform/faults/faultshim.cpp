// Built for the tests only, never linked into the program: a library
// preloaded into a run that makes chosen file operations fail the way they
// fail on a system where someone else owns the files. The tests run as
// root, which no permission refuses, and may not mount a read-only file
// system or set a file immutable, so this is how they show what the
// program does when a message cannot be marked or deleted.
//
//   FARDEL_FAIL_WRITE=1.MSG,2.msg  opening these names for writing: EACCES
//   FARDEL_FAIL_UNLINK=3.MSG       removing these names, or renaming
//                                  them away (which takes the name from
//                                  the directory all the same): EPERM
//   FARDEL_FAIL_LOCK=LASTREAD      locking a byte of these files: ENOLCK,
//                                  as where the file system has no locks
//   FARDEL_KILL_CREATE=a.bsy,.a*   the process is killed (SIGKILL) just
//                                  after it has created a file of such a
//                                  name (open with O_CREAT, or fopen for
//                                  writing): the worst moment for a kill
//   FARDEL_KILL_UNLINK=*.mo0       the process is killed (SIGKILL) just
//                                  before it removes a file of such a name
//   FARDEL_KILL_RENAME=*.mo0       the process is killed (SIGKILL) just
//                                  before it renames a file of such a name
//   FARDEL_FULL_DISK=1             every file system tells that it has no
//                                  room left (statvfs: no free block)
//
// Names are compared with the last component of the path, exactly; the
// patterns of FARDEL_KILL_CREATE and FARDEL_KILL_UNLINK as the shell
// matches them.
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool listed(const char* var, const char* path) {
    const char* list = std::getenv(var);
    if (!list || !path) return false;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t len = std::strlen(base);
    for (const char* p = list; *p;) {
        const char* end = std::strchr(p, ',');
        size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n == len && std::strncmp(p, base, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

bool killmatch(const char* path, const char* var = "FARDEL_KILL_CREATE") {
    const char* list = std::getenv(var);
    if (!list || !path) return false;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    std::string all(list);
    for (size_t p = 0; p <= all.size();) {
        size_t end = all.find(',', p);
        if (end == std::string::npos) end = all.size();
        std::string pat = all.substr(p, end - p);
        if (!pat.empty() && fnmatch(pat.c_str(), base, 0) == 0) return true;
        p = end + 1;
    }
    return false;
}

bool refused(const char* path, int flags) {
    return (flags & O_ACCMODE) != O_RDONLY && listed("FARDEL_FAIL_WRITE", path);
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

mode_t modearg(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

int openwith(const char* sym, const char* path, int flags, mode_t mode) {
    if (refused(path, flags)) {
        errno = EACCES;
        return -1;
    }
    int fd = next<int (*)(const char*, int, ...)>(sym)(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) && killmatch(path)) raise(SIGKILL);
    return fd;
}

FILE* fopenwith(const char* sym, const char* path, const char* mode) {
    FILE* f = next<FILE* (*)(const char*, const char*)>(sym)(path, mode);
    if (f && mode && (mode[0] == 'w' || mode[0] == 'a') && killmatch(path)) raise(SIGKILL);
    return f;
}

bool lockrefused(int fd, int cmd, void* arg) {
    if (cmd != F_SETLK && cmd != F_SETLKW && cmd != F_OFD_SETLK && cmd != F_OFD_SETLKW) return false;
    if (static_cast<struct flock*>(arg)->l_type == F_UNLCK) return false;
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    if (n < 0) return false;
    path[n] = '\0';
    return listed("FARDEL_FAIL_LOCK", path);
}

int fcntlwith(const char* sym, int fd, int cmd, va_list ap) {
    // Every command the program gives takes one argument or none; reading
    // a pointer-sized one is harmless for the latter.
    void* arg = va_arg(ap, void*);
    if (lockrefused(fd, cmd, arg)) {
        errno = ENOLCK;
        return -1;
    }
    return next<int (*)(int, int, ...)>(sym)(fd, cmd, arg);
}

}  // namespace

// The program opens, removes and locks files with these calls alone.
extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modearg(flags, ap);
    va_end(ap);
    return openwith("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = modearg(flags, ap);
    va_end(ap);
    return openwith("open64", path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) { return fopenwith("fopen", path, mode); }

FILE* fopen64(const char* path, const char* mode) { return fopenwith("fopen64", path, mode); }

int unlink(const char* path) {
    if (killmatch(path, "FARDEL_KILL_UNLINK")) raise(SIGKILL);
    if (listed("FARDEL_FAIL_UNLINK", path)) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(const char*)>("unlink")(path);
}

int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
    if (killmatch(from, "FARDEL_KILL_RENAME")) raise(SIGKILL);
    if (listed("FARDEL_FAIL_UNLINK", from)) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromdir, from, todir, to, flags);
}

int statvfs(const char* path, struct statvfs* buf) {
    int r = next<int (*)(const char*, struct statvfs*)>("statvfs")(path, buf);
    if (r == 0 && std::getenv("FARDEL_FULL_DISK")) {
        buf->f_bfree = 0;
        buf->f_bavail = 0;
    }
    return r;
}

int rename(const char* from, const char* to) {
    if (killmatch(from, "FARDEL_KILL_RENAME")) raise(SIGKILL);
    if (listed("FARDEL_FAIL_UNLINK", from)) {
        errno = EPERM;
        return -1;
    }
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    int r = fcntlwith("fcntl", fd, cmd, ap);
    va_end(ap);
    return r;
}

int fcntl64(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    int r = fcntlwith("fcntl64", fd, cmd, ap);
    va_end(ap);
    return r;
}

}  // extern "C"

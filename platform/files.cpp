// Files and directories by system path.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/internal.h"
#include "platform/paths.h"

namespace fardel {

namespace {

// An open stream must not leak into the archivers and unarchivers.
std::string cloexecmode(const char* mode) { return std::string(mode) + "e"; }

std::string lastcomp(const std::string& native) {
    size_t slash = native.rfind('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

std::string dirof(const std::string& native) {
    size_t slash = native.rfind('/');
    if (slash == std::string::npos) return std::string();
    return native.substr(0, slash + 1);
}

}  // namespace

// Calls that create must see a name that exists in another case before
// they make a new one, so they look every component up first. Calls that
// do not create try the name as spelled, which is all they need when it is
// exact, and look it up without regard to case only when that finds
// nothing.
namespace {

using plat::missed;
using plat::otherform;

FILE* openfile(const std::string& np, const char* mode) {
    FILE* f = std::fopen(np.c_str(), cloexecmode(mode).c_str());
    if (!f) return nullptr;
    // The system reads and writes files; a directory that opens for
    // reading here would fail only at the first read, at home it fails now.
    struct stat st;
    if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

// Runs `op` on the spelled form, then on the case-insensitive one when
// that found nothing; the native path it worked on goes to `np`. A call
// that works in the end leaves the error number as it was.
template <class Op>
int spelledfirst(const std::string& syspath, std::string& np, Op op) {
    int e = errno;
    np = plat::spelled(syspath);
    if (np.empty()) return -1;
    if (op(np) == 0) return 0;
    if (!missed(errno)) return -1;
    std::string cp = otherform(syspath, np);
    if (cp.empty()) return -1;
    np = cp;
    if (op(np) != 0) return -1;
    errno = e;
    return 0;
}

int statfile(const std::string& syspath, struct stat& st, std::string& np) {
    return spelledfirst(syspath, np, [&st](const std::string& p) { return ::stat(p.c_str(), &st); });
}

}  // namespace

bool xreadall(FILE* f, std::string& text) {
    text.clear();
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

FILE* xfopen(const std::string& syspath, const char* mode) {
    if (mode[0] == 'w' || mode[0] == 'a') {
        std::string np = nativepath(syspath);
        if (np.empty()) return nullptr;
        FILE* f = openfile(np, mode);
        if (f) plat::notecreated(np);
        return f;
    }
    int e = errno;
    std::string np = plat::spelled(syspath);
    if (np.empty()) return nullptr;
    FILE* f = openfile(np, mode);
    if (!f && missed(errno)) {
        std::string cp = otherform(syspath, np);
        if (!cp.empty()) f = openfile(cp, mode);
    }
    if (f) errno = e;
    return f;
}

namespace plat {

int renamenew(const std::string& nf, const std::string& nt) {
    if (::renameat2(AT_FDCWD, nf.c_str(), AT_FDCWD, nt.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a hard link fails on a
    // taken name just the same; a directory, which takes no second link,
    // is renamed once the name is seen free.
    struct stat st;
    if (::lstat(nf.c_str(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        if (::lstat(nt.c_str(), &st) == 0) {
            errno = EEXIST;
            return -1;
        }
        return ::rename(nf.c_str(), nt.c_str());
    }
    if (::link(nf.c_str(), nt.c_str()) != 0) return -1;
    if (::unlink(nf.c_str()) != 0) {
        int e = errno;
        ::unlink(nt.c_str());
        errno = e;
        return -1;
    }
    return 0;
}

}  // namespace plat

namespace {

// Opens `np` for binary reading only when it is a regular file, without
// blocking on a FIFO (whose open waits for a writer) or touching a device.
FILE* openregular(const std::string& np) {
    int fd = ::open(np.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

FILE* xfopenplain(const std::string& syspath) {
    int e = errno;
    std::string np = plat::spelled(syspath);
    if (np.empty()) return nullptr;
    FILE* f = openregular(np);
    if (!f && missed(errno)) {
        std::string cp = otherform(syspath, np);
        if (!cp.empty()) f = openregular(cp);
    }
    if (f) errno = e;
    return f;
}

FILE* xcreate(const std::string& syspath) {
    // Mostly the name is new: the walk answers from the listings, where
    // asking for the spelled name first would only cost a call.
    if (plat::spelled(syspath).empty()) return nullptr;
    std::string abs;
    std::string np = plat::missedcase(syspath, &abs);
    // The lookup has turned a name that exists in another case into that
    // name, so the exclusive creation ("x") refuses it as well.
    FILE* f = std::fopen(np.c_str(), "wb+xe");
    if (f) plat::notecreated(abs.empty() ? np : abs);
    return f;
}

FILE* xcreatehere(const std::string& syspath) {
    std::string np = plat::spelled(syspath);
    if (np.empty()) return nullptr;
    FILE* f = std::fopen(np.c_str(), "wb+xe");
    if (f) plat::notecreated(plat::absnative(np));
    return f;
}

bool xexists(const std::string& syspath) {
    struct stat st;
    std::string np;
    return statfile(syspath, st, np) == 0;
}

bool xtaken(const std::string& syspath) {
    int e = errno;
    std::string np = nativepath(syspath);
    struct stat st;
    bool taken = !np.empty() && ::lstat(np.c_str(), &st) == 0;
    errno = e;
    return taken;
}

bool xthere(const std::string& syspath) {
    int e = errno;
    std::string np = plat::spelled(syspath);
    struct stat st;
    bool there = !np.empty() && ::lstat(np.c_str(), &st) == 0;
    errno = e;
    return there;
}

int xstat(const std::string& syspath, xstatinfo& info) {
    struct stat st;
    std::string np;
    if (statfile(syspath, st, np) != 0) return -1;
    info.size = static_cast<int64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtime);
    info.isdir = S_ISDIR(st.st_mode);
    return 0;
}

bool xsamefile(const std::string& a, const std::string& b) {
    int e = errno;
    struct stat sa, sb;
    std::string na, nb;
    bool same = statfile(a, sa, na) == 0 && statfile(b, sb, nb) == 0 && sa.st_dev == sb.st_dev &&
                sa.st_ino == sb.st_ino;
    errno = e;
    return same;
}

void xcutclose(FILE* f, const std::string& syspath, int64_t size) {
    int e = errno;
    __fpurge(f);
    if (size > 0 && ::ftruncate(::fileno(f), static_cast<off_t>(size)) != 0) {
        // Nothing more can be done: what was complete is still in front.
    }
    std::fclose(f);
    if (size <= 0) xremove(syspath);
    errno = e;
}

int xopenappend(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    int fd = ::open(np.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) plat::notecreated(np);
    return fd;
}

int xopenappendhere(const std::string& syspath) {
    std::string np = plat::spelled(syspath);
    if (np.empty()) return -1;
    int fd = ::open(np.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd >= 0) plat::notecreated(plat::absnative(np));
    return fd;
}

int xfsyncfd(int fd) { return ::fsync(fd) == 0 ? 0 : -1; }

int xfsync(FILE* f) {
    if (std::fflush(f) != 0) return -1;
    return xfsyncfd(::fileno(f));
}

namespace {

// Opens what `syspath` names for reading only, to flush it; -1 with the
// error set.
int openforflush(const std::string& syspath, int extra) {
    std::string np;
    int fd = -1;
    if (spelledfirst(syspath, np, [&fd, extra](const std::string& p) {
            fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra);
            return fd >= 0 ? 0 : -1;
        }) != 0)
        return -1;
    return fd;
}

int flushwith(const std::string& syspath, int extra, int (*flush)(int)) {
    int fd = openforflush(syspath, extra);
    if (fd < 0) return -1;
    int r = flush(fd);
    int e = errno;
    ::close(fd);
    errno = e;
    return r == 0 ? 0 : -1;
}

}  // namespace

int xfsyncpath(const std::string& syspath) { return flushwith(syspath, 0, ::fsync); }

int xfsyncdir(const std::string& syspath) { return flushwith(syspath, O_DIRECTORY, ::fsync); }

int xroom(const std::string& syspath, int64_t& bytes, bool& files) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    struct statvfs sv;
    if (::statvfs(np.c_str(), &sv) != 0) return -1;
    bytes = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize);
    // One that counts no inodes at all (f_files 0) makes files while it has room.
    files = sv.f_files == 0 || sv.f_favail > 0;
    return 0;
}

int xsyncfs(const std::string& syspath) { return flushwith(syspath, 0, ::syncfs); }

namespace {

// The directories flushed in this run, by their absolute native paths,
// each with a descriptor kept open for the next flush and the file system
// it is on: a run flushes the same few directories once a bundle.
struct flushdir {
    std::string path;
    int fd;
    dev_t dev;
};
std::vector<flushdir> flushdirs;

// Null, with the error set, when it cannot be opened (or has no name to be
// known by next time).
const flushdir* flushdirof(const std::string& syspath) {
    std::string key = plat::absnative(plat::spelled(syspath));
    if (key.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    for (const flushdir& d : flushdirs)
        if (d.path == key) return &d;
    int fd = openforflush(syspath, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return nullptr;
    }
    flushdirs.push_back({key, fd, st.st_dev});
    return &flushdirs.back();
}

}  // namespace

void plat::forgetflushdirs() {
    for (const flushdir& d : flushdirs) ::close(d.fd);
    flushdirs.clear();
}

int xsyncfsall(const std::vector<std::string>& syspaths) {
    std::vector<dev_t> done;
    int result = 0, err = 0;
    for (const std::string& p : syspaths) {
        const flushdir* d = flushdirof(p);
        bool seen = false;
        if (d)
            for (dev_t v : done) seen = seen || v == d->dev;
        if (seen) continue;
        if (!d || ::syncfs(d->fd) != 0) {
            if (result == 0) err = errno;
            result = -1;
            continue;
        }
        done.push_back(d->dev);
    }
    if (result != 0) errno = err;
    return result;
}

int xlink(const std::string& from, const std::string& to) {
    std::string nf = nativepath(from);
    if (nf.empty()) return -1;
    // A name that exists in another case is refused as well.
    if (xtaken(to)) {
        errno = EEXIST;
        return -1;
    }
    std::string nt = nativepath(to);
    if (nt.empty()) return -1;
    if (::link(nf.c_str(), nt.c_str()) != 0) return -1;
    plat::notecreated(nt);
    return 0;
}

int xlinkhere(const std::string& from, const std::string& to) {
    std::string nf = plat::spelled(from);
    std::string nt = plat::spelled(to);
    if (nf.empty() || nt.empty()) return -1;
    if (::link(nf.c_str(), nt.c_str()) != 0) return -1;
    plat::notecreated(plat::absnative(nt));
    return 0;
}

bool xcopyfile(const std::string& from, const std::string& to) {
    FILE* in = xfopen(from, "rb");
    if (!in) return false;
    FILE* out = xcreate(to);
    if (!out) {
        int e = errno;
        std::fclose(in);
        errno = e;
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) ok = std::fwrite(buf, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    int e = errno;
    std::fclose(in);
    if (ok) {
        ok = std::fflush(out) == 0 && !std::ferror(out);
        e = errno;
    }
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) return true;
    xremove(to);
    errno = e != 0 ? e : EIO;
    return false;
}

int xremove(const std::string& syspath) {
    std::string np;
    if (spelledfirst(syspath, np, [](const std::string& p) { return ::unlink(p.c_str()); }) != 0) return -1;
    plat::noteremoved(np);
    return 0;
}

int xrename(const std::string& from, const std::string& to) {
    std::string nf = nativepath(from);
    if (nf.empty()) return -1;
    std::string nt = nativepath(to);
    if (nt.empty()) return -1;
    struct stat a, b;
    if (::lstat(nf.c_str(), &a) != 0) return -1;
    if (::lstat(nt.c_str(), &b) == 0) {
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
            // At home a rename never replaces a file; here it must not
            // silently destroy one either.
            errno = EEXIST;
            return -1;
        }
        // The same file in another case: give it the new spelling.
        std::string spelled = to;
        for (char& c : spelled)
            if (c == '\\') c = '/';
        nt = dirof(nt) + lastcomp(spelled);
        if (nt == nf) return 0;
    }
    if (plat::renamenew(nf, nt) != 0) return -1;
    plat::noteremoved(nf);
    plat::notecreated(nt);
    return 0;
}

int xreplace(const std::string& from, const std::string& to) {
    std::string nf = nativepath(from);
    if (nf.empty()) return -1;
    std::string nt = nativepath(to);
    if (nt.empty()) return -1;
    if (::rename(nf.c_str(), nt.c_str()) != 0) return -1;
    plat::noteremoved(nf);
    plat::notecreated(nt);
    return 0;
}

int xidentity(const std::string& syspath, xfileid& id) {
    struct stat st;
    std::string np;
    if (statfile(syspath, st, np) != 0) return -1;
    id.dev = static_cast<uint64_t>(st.st_dev);
    id.ino = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<int64_t>(st.st_size);
    id.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.mtimens = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return 0;
}

namespace {

// Gives or takes the owner's write permission, the other permissions left
// as they are.
int ownerwrite(const std::string& syspath, bool writable) {
    struct stat st;
    std::string np;
    if (statfile(syspath, st, np) != 0) return -1;
    mode_t mode = st.st_mode & 07777;
    mode = writable ? mode | S_IWUSR : mode & ~static_cast<mode_t>(S_IWUSR);
    return ::chmod(np.c_str(), mode) == 0 ? 0 : -1;
}

}  // namespace

int xsetattrnone(const std::string& syspath) { return ownerwrite(syspath, true); }

int xsetreadonly(const std::string& syspath) { return ownerwrite(syspath, false); }

int xmkdir(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    if (::mkdir(np.c_str(), 0777) != 0) return -1;
    plat::notecreated(np);
    return 0;
}

int xmkdirhere(const std::string& syspath) {
    std::string np = plat::spelled(syspath);
    if (np.empty()) return -1;
    if (::mkdir(np.c_str(), 0777) != 0) return -1;
    plat::notecreated(plat::absnative(np));
    return 0;
}

int xrmdir(const std::string& syspath) {
    std::string np;
    if (spelledfirst(syspath, np, [](const std::string& p) { return ::rmdir(p.c_str()); }) != 0) return -1;
    plat::noteremoved(np);
    return 0;
}

int xsetmtime(const std::string& syspath, int64_t t) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(t);
    ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, np.c_str(), ts, 0) == 0 ? 0 : -1;
}

int xftruncate(FILE* f, int64_t size) {
    if (std::fflush(f) != 0) return -1;
    if (::ftruncate(::fileno(f), static_cast<off_t>(size)) != 0) return -1;
    return std::fseek(f, static_cast<long>(size), SEEK_SET) == 0 ? 0 : -1;
}

int xdirreadable(const std::string& syspath) {
    std::string np = nativepath(syspath);
    if (np.empty()) return -1;
    DIR* d = ::opendir(np.c_str());
    if (!d) return -1;
    ::closedir(d);
    return 0;
}

bool xcanremovein(const std::string& syspath) {
    int e = errno;
    std::string np = nativepath(syspath);
    bool ok = !np.empty() && ::access(np.c_str(), W_OK | X_OK) == 0;
    errno = e;
    return ok;
}

bool xcanappend(const std::string& syspath) {
    int e = errno;
    std::string np = nativepath(syspath);
    bool ok = false;
    struct stat st;
    if (np.empty()) {
        ok = false;
    } else if (::stat(np.c_str(), &st) == 0) {
        ok = !S_ISDIR(st.st_mode) && ::access(np.c_str(), W_OK) == 0;
    } else if (errno == ENOENT) {
        size_t slash = np.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : np.substr(0, slash);
        ok = ::access(dir.c_str(), W_OK | X_OK) == 0;
    }
    errno = e;
    return ok;
}

}  // namespace fardel

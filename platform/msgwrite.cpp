// New files written whole, for new messages and the like: written
// without a name (or under a hidden one), then linked to their own, so that
// no file under the name is ever anything but whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "names/names.h"
#include "platform/internal.h"
#include "platform/files.h"
#include "platform/msgwrite.h"
#include "platform/paths.h"

namespace fardel {

namespace {

// Every byte through the descriptor; false with errno set when a write
// failed or the disk took no more.
bool writeall(int fd, const char* p, size_t size) {
    while (size > 0) {
        ssize_t w = ::write(fd, p, size);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Straight under its name: for a file system without hard links.
newstatus writeinplace(const std::string& syspath, const void* data, size_t size, bool durable) {
    FILE* f = xcreate(syspath);
    if (!f) return NEW_NOT_MADE;
    // Nothing has gone through the stream, so its descriptor writes in
    // place and its close has nothing to flush.
    bool ok = writeall(::fileno(f), static_cast<const char*>(data), size);
    if (ok && durable) ok = ::fdatasync(::fileno(f)) == 0;
    int e = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) return NEW_WRITTEN;
    // A file cut short is no message: the name must not stay taken by it.
    xremove(syspath);
    errno = e;
    return NEW_NOT_WRITTEN;
}

// Gives the file `from` (a /proc link to it is followed) the mark `marked`,
// when there is one, and then its own name `own`. 0 once both are made,
// else the error, with neither left. A mark left behind under that name
// goes, unless `own` is taken (EEXIST then): a mark is never taken from a
// file it may be proving.
int givenames(const std::string& from, const std::string& own, const std::string& marked) {
    auto link = [&from](const std::string& to) {
        return ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    };
    if (!marked.empty()) {
        int e = link(marked);
        if (e == EEXIST) {
            struct stat st;
            if (::lstat(own.c_str(), &st) == 0) return EEXIST;
            e = ::unlink(marked.c_str()) == 0 ? link(marked) : errno;
        }
        if (e != 0) return e;
    }
    int e = link(own);
    if (e != 0 && !marked.empty()) ::unlink(marked.c_str());
    return e;
}

// Writes every byte into the new file `path` (open as `fd`) and closes it;
// what the close reports may be data that never arrived. False, with errno
// set and the file removed, when either failed.
bool filled(int fd, const std::string& path, const void* data, size_t size, bool durable = false) {
    bool ok = writeall(fd, static_cast<const char*>(data), size);
    if (ok && durable) ok = ::fdatasync(fd) == 0;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok) return true;
    ::unlink(path.c_str());
    errno = e;
    return false;
}

// Where the file is to have a mark, it is written under the mark and then
// given its own name: one name fewer to make than a file without a name
// given both. A run killed before the own name leaves only the mark, which
// proves nothing and goes. False, with nothing left, when the file system
// cannot do this (the caller goes the longer way); else true with `w` set.
bool writemarked(const std::string& marked, const std::string& own, const void* data, size_t size, newstatus& w) {
    int fd = ::open(marked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) {
        // A mark left behind under that name: never taken from a file it
        // may be proving.
        struct stat st;
        if (::lstat(own.c_str(), &st) == 0) {
            w = NEW_NOT_MADE;
            errno = EEXIST;
            return true;
        }
        if (::unlink(marked.c_str()) == 0)
            fd = ::open(marked.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    }
    if (fd < 0) {
        w = NEW_NOT_WRITTEN;
        return errno == ENOSPC || errno == EDQUOT;
    }
    if (!filled(fd, marked, data, size)) {
        w = NEW_NOT_WRITTEN;
        return true;
    }
    if (::link(marked.c_str(), own.c_str()) == 0) {
        w = NEW_WRITTEN;
        return true;
    }
    int e = errno;
    ::unlink(marked.c_str());
    errno = e;
    w = e == EEXIST ? NEW_NOT_MADE : NEW_NOT_WRITTEN;
    return e == EEXIST || e == ENOSPC || e == EDQUOT;
}

// The name just given to a durable file is on the disk too; when it cannot
// be, the file goes again (the caller may not say it was written).
newstatus namedurable(const std::string& np, const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int e = errno;
    if (fd >= 0) {
        bool ok = ::fsync(fd) == 0;
        e = errno;
        ::close(fd);
        if (ok) return NEW_WRITTEN;
    }
    ::unlink(np.c_str());
    errno = e;
    return NEW_NOT_WRITTEN;
}

}  // namespace

newstatus xwritenew(const std::string& syspath, const void* data, size_t size, const std::string& mark,
                    bool durable, bool* hasmark) {
    bool ignored = false;
    bool& marks = hasmark ? *hasmark : ignored;
    marks = false;
    if (plat::spelled(syspath).empty()) return NEW_NOT_MADE;
    std::string abs;
    std::string np = plat::missedcase(syspath, &abs);
    // The file is written whole under a hidden name beside its own and then
    // linked to its name, which fails when that name is taken: a run killed
    // at any moment leaves either the whole message or no message file at
    // all, never an empty or cut one for the mailer to read.
    size_t slash = np.rfind('/');
    std::string dir = slash == std::string::npos ? "" : np.substr(0, slash + 1);
    std::string marked = mark.empty() ? std::string() : dir + mark;
    // A file written whole under its name; a durable one's name flushed too.
    auto named = [&np, &dir, durable](newstatus w) { return w == NEW_WRITTEN && durable ? namedurable(np, dir) : w; };
    if (!marked.empty() && !durable) {
        newstatus w = NEW_NOT_MADE;
        if (writemarked(marked, np, data, size, w)) {
            if (w == NEW_WRITTEN) plat::notecreated(abs.empty() ? np : abs);
            marks = w == NEW_WRITTEN;
            return w;
        }
    }
    // Where the file system can, the file is written without any name and
    // then given its own: nothing at all is left by a run killed before.
    int anon = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (anon >= 0) {
        bool ok = writeall(anon, static_cast<const char*>(data), size);
        // Durable: the data is on the disk before it has a name.
        if (ok && durable) ok = ::fdatasync(anon) == 0;
        int e = errno;
        if (!ok) {
            ::close(anon);
            errno = e;
            return NEW_NOT_WRITTEN;
        }
        std::string self = "/proc/self/fd/" + std::to_string(anon);
        e = givenames(self, np, marked);
        if (e == 0) {
            if (::close(anon) != 0) {
                // What the close reports may be data that never arrived.
                e = errno;
                ::unlink(np.c_str());
                if (!marked.empty()) ::unlink(marked.c_str());
                errno = e;
                return NEW_NOT_WRITTEN;
            }
            plat::notecreated(abs.empty() ? np : abs);
            marks = !marked.empty();
            return named(NEW_WRITTEN);
        }
        ::close(anon);
        if (e == EEXIST || e == ENOSPC || e == EDQUOT) {
            errno = e;
            return e == EEXIST ? NEW_NOT_MADE : NEW_NOT_WRITTEN;
        }
        // No /proc to name the file by: the hidden name below.
    }
    std::string tmp = dir + newfilename(::getpid(), slash == std::string::npos ? np : np.substr(slash + 1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        // Left by a run of this process number that was killed.
        if (errno == EEXIST && ::unlink(tmp.c_str()) == 0)
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return NEW_NOT_MADE;
    }
    if (!filled(fd, tmp, data, size, durable)) return NEW_NOT_WRITTEN;
    int e = givenames(tmp, np, marked);
    if (e != 0) {
        ::unlink(tmp.c_str());
        if (e != EEXIST && e != ENOSPC && e != EDQUOT) return named(writeinplace(syspath, data, size, durable));
        errno = e;
        return e == EEXIST ? NEW_NOT_MADE : NEW_NOT_WRITTEN;
    }
    ::unlink(tmp.c_str());
    plat::notecreated(abs.empty() ? np : abs);
    marks = !marked.empty();
    return named(NEW_WRITTEN);
}

void xsweepnew(const std::string& dir) {
    std::string nd = nativepath(dir);
    if (nd.empty()) return;
    DIR* d = ::opendir(nd.c_str());
    if (!d) return;
    int e = errno;
    std::vector<std::string> stale;
    while (dirent* ent = ::readdir(d))
        if (parsename(ent->d_name).kind == hidden::newfile) stale.push_back(nd + "/" + ent->d_name);
    ::closedir(d);
    for (const std::string& f : stale) ::unlink(f.c_str());
    errno = e;
}

}  // namespace fardel

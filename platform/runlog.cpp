// The run log: the console copied, line by line, into a file that the
// sysop reads the morning after an unattended run.
//
// The two standard streams are replaced by streams of our own that write
// every byte to descriptors 1 and 2 exactly as before and hand a copy to the
// log, so that nothing above this layer prints differently or knows of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/runlog.h"

namespace fardel {

namespace {

// One stream's line in the making, as the terminal would show it.
struct pending {
    std::string text;
    int spin = 0;     // spinner characters at the end, never part of text
    bool cr = false;  // a carriage return came last: the next byte tells
                      // a line end (CR LF) from a progress line
    bool bad = false; // the line reports a failure
};

struct logstate {
    bool installed = false;   // the standard streams are ours (once a process)
    bool active = false;      // this run copies its console
    bool configured = false;  // the configuration has been read
    bool haspath = false;
    std::string path;         // as the configuration spells it, for notices
    std::string native;       // absolute; empty when the path names nothing
    int fd = -1;
    bool dead = false;        // could not be opened or written: said once
    bool errors = false;      // lines from now on are error lines
    bool spinning = false;
    long pid = 0;
    std::vector<std::string> kept;  // lines written before the path is known
    pending out, err;
};

// Never destroyed: the streams are flushed at exit, after static objects
// are gone, and may still call in here.
logstate& st() {
    static logstate* s = new logstate;
    return *s;
}

void writeall(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Said on the console only: the log is what failed.
void notice(const char* what) {
    std::string text = std::string("Cannot ") + what + " log file " + st().path + ": " + errtext() + "\n";
    writeall(1, text.data(), text.size());
    st().dead = true;
    if (st().fd >= 0) ::close(st().fd);
    st().fd = -1;
    st().kept.clear();
}

// One line, one write: runs sharing the log interleave whole lines.
void writeline(const std::string& line) {
    logstate& s = st();
    for (;;) {
        ssize_t w = ::write(s.fd, line.data(), line.size());
        if (w == static_cast<ssize_t>(line.size())) return;
        if (w < 0 && errno == EINTR) continue;
        if (w >= 0) errno = ENOSPC;
        notice("write");
        return;
    }
}

bool openlog() {
    logstate& s = st();
    if (s.native.empty()) {
        seterr(ERR_NOTFOUND);
        notice("open");
        return false;
    }
    // Not blocking: a FIFO that nobody reads would hold the run for ever.
    int fd = ::open(s.native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        notice("open");
        return false;
    }
    s.fd = fd;
    plat::notecreated(s.native);
    std::vector<std::string> kept;
    kept.swap(s.kept);
    for (const std::string& line : kept) {
        if (s.dead) break;
        writeline(line);
    }
    return !s.dead;
}

void put(const std::string& line) {
    logstate& s = st();
    if (s.dead) return;
    if (s.fd >= 0) {
        writeline(line);
        return;
    }
    if (!s.haspath || s.path.empty()) {
        if (!s.configured) s.kept.push_back(line);
        return;
    }
    s.kept.push_back(line);
    openlog();
}

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void logline(char mark, const std::string& text) {
    localtm t = xlocal(xclock());
    char head[64];
    std::snprintf(head, sizeof head, "%c %02d %s %02d:%02d:%02d [%ld] ", mark, t.mday, months[t.mon], t.hour, t.min,
                  t.sec, st().pid);
    put(head + text + "\n");
}

void endline(pending& p, char mark) {
    // Empty lines space the console out; in a log they say nothing.
    if (p.text.find_first_not_of(' ') != std::string::npos) {
        logline(st().errors || p.bad ? '!' : mark, p.text);
        p.bad = false;
    }
    p.text.clear();
    p.spin = 0;
}

void feed(pending& p, char mark, const char* buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = buf[i];
        if (p.cr) {
            p.cr = false;
            if (c == '\n') {
                endline(p, mark);
                continue;
            }
            // A line that ended in a carriage return was progress, which
            // the next one overwrites.
            p.text.clear();
            p.spin = 0;
        }
        switch (c) {
        case '\n':
            endline(p, mark);
            break;
        case '\r':
            p.cr = true;
            break;
        case '\b':
            if (p.spin > 0)
                p.spin--;
            else if (!p.text.empty())
                p.text.pop_back();
            break;
        default:
            p.spin = 0;
            p.text += c;
        }
    }
}

ssize_t consolewrite(void* cookie, const char* buf, size_t n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    writeall(fd, buf, n);
    logstate& s = st();
    if (s.active && !s.spinning) feed(fd == 1 ? s.out : s.err, fd == 1 ? '+' : '-', buf, n);
    // The console gets what it can take; a failing console must not stop
    // the copy, nor make the stream hold on to bytes it cannot pass on.
    return static_cast<ssize_t>(n);
}

FILE* consolestream(int fd) {
    cookie_io_functions_t io;
    std::memset(&io, 0, sizeof io);
    io.write = consolewrite;
    return ::fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "w", io);
}

}  // namespace

void logcapture(const std::string& begin) {
    logstate& s = st();
    if (!s.installed) {
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* out = consolestream(1);
        FILE* err = consolestream(2);
        if (!out || !err) {
            if (out) std::fclose(out);
            if (err) std::fclose(err);
            return;
        }
        std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
        std::setvbuf(err, nullptr, _IONBF, 0);
        // The C library lets these be set; everything that prints through
        // them now passes through here.
        stdout = out;
        stderr = err;
        s.installed = true;
    }
    logreset();
    s.active = true;
    s.pid = static_cast<long>(::getpid());
    logline('+', begin);
}

void logto(const std::string& syspath) {
    logstate& s = st();
    if (!s.active || s.fd >= 0 || s.dead) return;
    s.haspath = true;
    s.path = syspath;
    // Taken from the directory current now, the base directory, wherever
    // the run is when the log opens.
    std::string np = syspath.empty() ? std::string() : nativepath(syspath);
    s.native = np.empty() ? np : plat::absnative(np);
}

void logconfigured() {
    logstate& s = st();
    if (!s.active) return;
    s.configured = true;
    if (!s.haspath || s.path.empty()) {
        s.kept.clear();
        s.active = false;
        return;
    }
    if (s.fd < 0 && !s.dead) openlog();
}

void logerrors() { st().errors = true; }

void logerrorline() {
    // The failure's own error number is still to be printed.
    int e = errno;
    std::fflush(stdout);
    st().out.bad = true;
    errno = e;
}

void logspin(bool on) {
    logstate& s = st();
    s.spinning = on && s.active;
    if (s.spinning) s.err.spin++;
}

void logend(int status) {
    logstate& s = st();
    if (!s.active) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (pending* p : {&s.out, &s.err}) {
        if (!p->cr) endline(*p, p == &s.out ? '+' : '-');
        p->text.clear();
        p->cr = false;
    }
    logline('+', "END, exit status " + std::to_string(status & 0xff));
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.active = false;
    s.kept.clear();
}

void logreset() {
    logstate& s = st();
    if (s.fd >= 0) ::close(s.fd);
    bool installed = s.installed;
    s = logstate();
    s.installed = installed;
}

}  // namespace fardel

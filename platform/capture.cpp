// The console copied, line by line, to a sink: the run log's way of seeing
// what the run prints.
//
// The two standard streams are replaced by streams of our own that write
// every byte to descriptors 1 and 2 exactly as before and hand a copy to the
// sink, so that nothing above this layer prints differently or knows of it.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/capture.h"

namespace fardel {

namespace {

// One stream's line in the making, as the terminal would show it.
struct pending {
    std::string text;
    int spin = 0;     // spinner characters at the end, never part of text
    bool cr = false;  // a carriage return came last: the next byte tells
                      // a line end (CR LF) from a progress line
    bool bad = false; // the line reports a failure
    std::string why;  // the failure's cause, for the copy only
};

struct copystate {
    bool installed = false;  // the standard streams are ours (once a process)
    linesink* sink = nullptr;
    bool errors = false;     // lines from now on report failures
    bool spinning = false;
    pending out, err;
};

// Never destroyed: the streams are flushed at exit, after static objects
// are gone, and may still call in here.
copystate& st() {
    static copystate* s = new copystate;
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

void endline(pending& p, int fd) {
    copystate& s = st();
    // Empty lines space the console out; copied they say nothing.
    if (p.text.find_first_not_of(' ') != std::string::npos) {
        if (s.sink) s.sink->line(fd, p.why.empty() ? p.text : p.text + ": " + p.why, s.errors || p.bad);
        p.bad = false;
        p.why.clear();
    }
    p.text.clear();
    p.spin = 0;
}

void feed(pending& p, int fd, const char* buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = buf[i];
        if (p.cr) {
            p.cr = false;
            if (c == '\n') {
                endline(p, fd);
                continue;
            }
            // A line that ended in a carriage return was progress, which
            // the next one overwrites.
            p.text.clear();
            p.spin = 0;
        }
        switch (c) {
        case '\n':
            endline(p, fd);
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
    copystate& s = st();
    if (s.sink && !s.spinning) feed(fd == 1 ? s.out : s.err, fd, buf, n);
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

bool capture(linesink* sink) {
    copystate& s = st();
    if (sink && !s.installed) {
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* out = consolestream(1);
        FILE* err = consolestream(2);
        if (!out || !err) {
            if (out) std::fclose(out);
            if (err) std::fclose(err);
            return false;
        }
        std::setvbuf(out, nullptr, _IOLBF, BUFSIZ);
        std::setvbuf(err, nullptr, _IONBF, 0);
        // The C library lets these be set; everything that prints through
        // them now passes through here.
        stdout = out;
        stderr = err;
        s.installed = true;
    }
    bool installed = s.installed;
    s = copystate();
    s.installed = installed;
    if (installed) s.sink = sink;
    return installed || !sink;
}

void logerrors() { st().errors = true; }

void logerrorline() {
    // The failure's own error number is still to be printed.
    int e = errno;
    std::fflush(stdout);
    st().out.bad = true;
    errno = e;
}

void logerrorline(const std::string& cause) {
    logerrorline();
    st().out.why = cause;
}

void logspin(bool on) {
    copystate& s = st();
    s.spinning = on && s.sink;
    if (s.spinning) s.err.spin++;
}

void rawout(const std::string& text) { writeall(1, text.data(), text.size()); }

void captureend(int status) {
    copystate& s = st();
    if (!s.sink) return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (pending* p : {&s.out, &s.err}) {
        if (!p->cr) endline(*p, p == &s.out ? 1 : 2);
        p->text.clear();
        p->cr = false;
    }
    linesink* sink = s.sink;
    s.sink = nullptr;
    sink->end(status);
}

}  // namespace fardel

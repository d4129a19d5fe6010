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
#include <map>
#include <string>
#include <vector>

#include "platform/capture.h"
#include "platform/internal.h"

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

// What a stream printed while the console was held, what a program the
// run started printed meanwhile (`program`: for the console only, as it
// never reaches the copy), or a mark of a failure's line (`logerrorline`,
// `logerrors`) at its place among it.
struct heldpiece {
    enum kind { bytes, program, errorline, errors } what = bytes;
    int fd = 1;
    std::string text;  // the bytes, or the failure's cause
};

struct copystate {
    bool installed = false;  // the standard streams are ours (once a process)
    linesink* sink = nullptr;
    bool errors = false;     // lines from now on report failures
    bool spinning = false;
    pending out, err;
};

// The console held (see `holdconsole`): kept apart from the copy's state,
// which `capture` starts afresh.
struct holdstate {
    int slot = -1;  // where the streams print now; -1 for the console
    std::map<int, std::vector<heldpiece>> held;
};

holdstate& hs() {
    static holdstate* h = new holdstate;
    return *h;
}

void hold(heldpiece::kind what, int fd, const char* p, size_t n) {
    std::vector<heldpiece>& v = hs().held[hs().slot];
    if ((what == heldpiece::bytes || what == heldpiece::program) && !v.empty() && v.back().what == what &&
        v.back().fd == fd) {
        v.back().text.append(p, n);
        return;
    }
    heldpiece h;
    h.what = what;
    h.fd = fd;
    h.text.assign(p, n);
    v.push_back(h);
}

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
    copystate& s = st();
    // A spinner shows that the run waits now, held or not.
    if (hs().slot >= 0 && !s.spinning) {
        hold(heldpiece::bytes, fd, buf, n);
        return static_cast<ssize_t>(n);
    }
    writeall(fd, buf, n);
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

// Our own streams in place of the standard ones (once a process); false
// when they cannot be made.
bool install() {
    copystate& s = st();
    if (!s.installed) {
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
    return true;
}

}  // namespace

bool capture(linesink* sink) {
    copystate& s = st();
    if (sink && !install()) return false;
    bool installed = s.installed;
    s = copystate();
    s.installed = installed;
    if (installed) s.sink = sink;
    return installed || !sink;
}

void logerrors() {
    std::fflush(stdout);
    if (hs().slot >= 0)
        hold(heldpiece::errors, 1, "", 0);
    else
        st().errors = true;
}

void logerrorline(const std::string& cause) {
    // The failure's own error number is still to be printed.
    int e = errno;
    std::fflush(stdout);
    if (hs().slot >= 0) {
        hold(heldpiece::errorline, 1, cause.data(), cause.size());
    } else {
        st().out.bad = true;
        st().out.why = cause;
    }
    errno = e;
}

void logerrorline() { logerrorline(std::string()); }

void logspin(bool on) {
    copystate& s = st();
    s.spinning = on && s.sink;
    if (s.spinning) s.err.spin++;
}

void rawout(const std::string& text) { writeall(1, text.data(), text.size()); }

bool holdconsole(int slot) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (slot >= 0 && !install()) return false;
    hs().slot = slot < 0 ? -1 : slot;
    return true;
}

void replayconsole(int slot) {
    holdstate& h = hs();
    std::fflush(stdout);
    std::fflush(stderr);
    auto at = h.held.find(slot);
    if (at == h.held.end()) return;
    std::vector<heldpiece> pieces;
    pieces.swap(at->second);
    h.held.erase(at);
    int was = h.slot;
    h.slot = -1;
    copystate& s = st();
    for (const heldpiece& p : pieces) {
        if (p.what == heldpiece::bytes) {
            writeall(p.fd, p.text.data(), p.text.size());
            if (s.sink) feed(p.fd == 1 ? s.out : s.err, p.fd, p.text.data(), p.text.size());
        } else if (p.what == heldpiece::program) {
            writeall(p.fd, p.text.data(), p.text.size());
        } else if (p.what == heldpiece::errorline) {
            s.out.bad = true;
            s.out.why = p.text;
        } else {
            s.errors = true;
        }
    }
    h.slot = was;
}

void replayheld() {
    holdconsole(-1);
    std::vector<int> slots;
    for (const auto& h : hs().held) slots.push_back(h.first);
    for (int slot : slots) replayconsole(slot);
}

void dropconsole() {
    holdconsole(-1);
    hs().held.clear();
}

bool consoleheld() { return hs().slot >= 0; }

int consoleslot() { return hs().slot; }

namespace plat {

bool holdingprograms() { return consoleheld(); }

void programprinted(int fd, const std::string& bytes) {
    if (bytes.empty()) return;
    if (consoleheld())
        hold(heldpiece::program, fd, bytes.data(), bytes.size());
    else
        writeall(fd, bytes.data(), bytes.size());
}

}  // namespace plat

void captureend(int status) {
    // A run that ends while the console is held has printed what it held
    // up to where it stands now; what it held for later, and what waits
    // for a replay once printing was direct again, it never reached.
    if (consoleheld()) {
        int at = hs().slot;
        holdconsole(-1);
        std::vector<int> slots;
        for (const auto& h : hs().held)
            if (h.first <= at) slots.push_back(h.first);
        for (int slot : slots) replayconsole(slot);
    }
    dropconsole();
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

// The run log: the console copied, line by line, into a file that the
// sysop reads the morning after an unattended run. Each line is headed by a
// mark, the day, month and time and the process id in brackets
// ("+ 23 Dec 21:35:23 [4242] One message packed."): "+" for the start and
// end lines and the lines of standard output, "-" for those of standard
// error, "!" for a line that reports a failure, with the system's reason
// where the console line does not give it. The start line shows the
// command line as typed, with the password of /g kept out. The exit status
// is a count, so 1 may be one packet or an error: the END line says which
// ("END, exit status 1 (1 packet)", "END, exit status 1 (error)"), and how
// many failures a run that counted went on after ("(2 packets, 1 failure)").
#include <cstdio>

#include "config/config.h"
#include "driver/cmdline.h"
#include "driver/driver.h"
#include "platform/platform.h"

namespace fardel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct runlog final : linesink {
    bool active = false;      // this run copies its console
    bool configured = false;  // the configuration has been read
    std::string path;         // as the configuration spells it, for notices
    int fd = -1;
    bool dead = false;        // could not be opened or written: said once
    long pid = 0;
    std::vector<std::string> kept;  // lines written before the file is known
    int failures = 0;         // lines that reported a failure
    bool counted = false;     // the run returned its count of `what`
    tally what = tally::packets;
    bool usage = false;       // the run ended with the usage text

    // Said on the console only: the log is what failed.
    void notice(const char* what) {
        rawout(std::string("Cannot ") + what + " log file " + shownpath(path) + ": " + errtext() + "\n");
        dead = true;
        xclosefd(fd);
        fd = -1;
        kept.clear();
    }

    // One line, one write: runs sharing the log interleave whole lines.
    void writeline(const std::string& line) {
        if (xwritefd(fd, line.data(), line.size()) != 0) notice("write");
    }

    // The file as the configuration names it now; a later LOG line no
    // longer counts once the file is open or has failed.
    bool open() {
        path = logfile;
        if (lognative.empty()) {
            seterr(ERR_NOTFOUND);
            notice("open");
            return false;
        }
        fd = xopenappend(lognative);
        if (fd < 0) {
            notice("open");
            return false;
        }
        std::vector<std::string> lines;
        lines.swap(kept);
        for (const std::string& line : lines) {
            if (dead) break;
            writeline(line);
        }
        return !dead;
    }

    void put(const std::string& line) {
        if (dead) return;
        if (fd >= 0) {
            writeline(line);
            return;
        }
        if (logfile.empty()) {
            if (!configured) kept.push_back(line);
            return;
        }
        kept.push_back(line);
        open();
    }

    void logline(char mark, const std::string& text) {
        localtm t = xlocal(xclock());
        char head[64];
        std::snprintf(head, sizeof head, "%c %02d %s %02d:%02d:%02d [%ld] ", mark, t.mday, months[t.mon], t.hour,
                      t.min, t.sec, pid);
        put(head + text + "\n");
    }

    void line(int stream, const std::string& text, bool failed) override {
        if (failed) ++failures;
        logline(failed ? '!' : stream == 1 ? '+' : '-', text);
    }

    // What the END line says the status stands for.
    std::string meaning(int status) const {
        if (usage) return "usage";
        if (xstopped() != 0) return "stopped by a signal";
        if (!counted) return "error";
        static const char* const nouns[][2] = {{"packet", "packets"}, {"bundle", "bundles"}, {"bundle", "bundles"}};
        const char* const* noun = nouns[static_cast<int>(what)];
        std::string s = status == 0 ? std::string("no ") + noun[1]
                                    : std::to_string(status) + " " + noun[status == 1 ? 0 : 1];
        if (what == tally::listed) s += " listed";
        if (failures > 0) s += ", " + std::to_string(failures) + (failures == 1 ? " failure" : " failures");
        return s;
    }

    void end(int status) override {
        logline('+', "END, exit status " + std::to_string(status & 0xff) + " (" + meaning(status) + ")");
        xclosefd(fd);
        fd = -1;
        active = false;
        kept.clear();
    }
};

// Never destroyed: the streams are flushed at exit, after static objects
// are gone, and may still call in here.
runlog& thelog() {
    static runlog* log = new runlog;
    return *log;
}

}  // namespace

std::string runline(const std::vector<std::string>& words) {
    std::vector<std::string> read = words;
    std::vector<size_t> password = switches(read, false);
    std::string line;
    for (size_t i = 0; i < words.size(); i++) {
        std::string w = words[i];
        if (i == 0) {
            size_t slash = w.find_last_of('/');
            if (slash != std::string::npos && slash + 1 < w.size()) w = w.substr(slash + 1);
        } else if (password[i] != std::string::npos) {
            w = w.substr(0, password[i]) + "****";
        }
        if (w.empty() || w.find_first_of(" \t") != std::string::npos) w = "\"" + w + "\"";
        if (i > 0) line += " ";
        line += w;
    }
    return line;
}

void startlog(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++) words.emplace_back(argv[i] ? argv[i] : "");
    runlog& log = thelog();
    xclosefd(log.fd);
    log = runlog();
    if (!capture(&log)) return;
    log.active = true;
    log.pid = xgetpid();
    log.logline('+', "BEGIN, " + runline(words));
}

void logtally(tally what) {
    runlog& log = thelog();
    log.counted = true;
    log.what = what;
}

void logusage() { thelog().usage = true; }

void logconfigured() {
    runlog& log = thelog();
    if (!log.active) return;
    log.configured = true;
    if (logfile.empty()) {
        log.kept.clear();
        log.active = false;
        capture(nullptr);
        return;
    }
    if (log.fd < 0 && !log.dead) log.open();
}

}  // namespace fardel

// fardel-purge: removes, under the message base lock, the netmail that has
// done its work: Sent messages older than some days, and Sent file-attach
// messages whose bundle is gone. Never a message that is not Sent, never
// one addressed to this system, never one whose bundle still waits, never
// one that an outbound run has a record or a claim on, or a job a mark.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bundles/name.h"
#include "companions/companions.h"
#include "config/config.h"
#include "mailer/attach.h"
#include "msgbase/msgbase.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

const char usagetext[] = "usage: fardel-purge [-d DAYS] [-n]";

namespace {

// A Sent message is removed once its file is this many days old, unless
// told otherwise; no more than a hundred years are taken.
constexpr long DEFAULTDAYS = 14;
constexpr long MOSTDAYS = 36500;
constexpr int64_t DAY = 24 * 60 * 60;

[[noreturn]] void badusage(const std::string& text) { fardel::badusage(text, usagetext); }

struct request {
    long days = DEFAULTDAYS;
    bool dry = false;  // -n: say what would go, remove nothing
};

long readdays(const std::string& word) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        badusage("DAYS \"" + word + "\" is not a whole number of days");
    size_t first = word.find_first_not_of('0');
    if (first == std::string::npos)
        badusage("DAYS must be at least 1: -d 0 would remove a message sent a moment ago");
    if (word.size() - first > 6 || std::stol(word.substr(first)) > MOSTDAYS)
        badusage("DAYS " + word + " is more than " + std::to_string(MOSTDAYS));
    return std::stol(word.substr(first));
}

request readargs(int argc, char** argv) {
    request r;
    int i = readoptions(argc, argv, "d", usagetext, [&r](char o, const std::string& value) {
        if (o == 'n')
            r.dry = true;
        else if (o == 'd')
            r.days = readdays(value);
        else
            return false;
        return true;
    });
    if (i < argc) badusage(std::string("unexpected argument ") + argv[i]);
    return r;
}

// The message numbers an outbound run still has business with: those its
// records of packed messages list (they are marked Sent or deleted by the
// records, and checked against them), those it has claimed for deletion,
// and new messages whose marks say a flush has not yet covered them.
std::set<int> spoken() {
    std::set<int> nums;
    for (const xentry& e : xentries(netmail, ".fardel-")) {
        hiddenname h = parsename(e.name);
        if (h.kind == hidden::claim || h.kind == hidden::stored || h.kind == hidden::attach)
            nums.insert(static_cast<int>(h.n));
    }
    // The records lie in the base directory, the current one. What lies
    // under a record's name that is no regular file is no record: the next
    // outbound run sets it aside, and it protects nothing.
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hidden kind = parsename(e.name).kind;
        if ((kind != hidden::packed && kind != hidden::oldpacked) || e.kind != entkind::file) continue;
        FILE* f = xfopenreg(e.name, false);
        std::string text;
        if (!f || !xreadall(f, text))
            giveup("cannot read " + e.name + ", a record of fardel to: " + errtext() + "; nothing removed", 1);
        // The head, the packet and the destination, then a line for each
        // message: "<number> <checksum> <S or D>". Whatever number begins
        // a line from there on is taken, whole record or not.
        int line = 0;
        for (size_t at = 0; at < text.size();) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            int n = 0;
            if (++line > 3 && std::sscanf(text.substr(at, nl - at).c_str(), "%d", &n) == 1 && n > 0) nums.insert(n);
            at = nl + 1;
        }
    }
    return nums;
}

std::string days(int64_t age) {
    int64_t d = age / DAY;
    return std::to_string(d) + (d == 1 ? " day" : " days");
}

// Why message `h` (its file last written at `mtime`) goes, or "" when it
// stays.
std::string why(const msghdr& h, int64_t mtime, int64_t now, long keepdays) {
    // Mail to this system came in: the Sent bit it arrived with (the
    // inbound job keeps a packet's attributes) says nothing of it, and it
    // is the sysop's to read.
    if (!(h.attr & MSGSENT) || isus(h.destnet, h.destnode)) return std::string();
    if (h.attr & MSGFILE) {
        std::string path = attachedpath(std::string(h.subject, strnlen(h.subject, SUBJECT_LEN)));
        size_t sep = path.find_last_of("\\/:");
        int16_t net = 0, node = 0;
        if (ourbundle(sep == std::string::npos ? path : path.substr(sep + 1), net, node)) {
            // A bundle that cannot be looked at (on a drive that is not
            // mapped, in a directory that may not be read) may still wait.
            if (nativepath(path).empty()) return std::string();
            xstatinfo st;
            if (xstat(path, st) != 0) return lasterr() == ERR_NOTFOUND ? "Sent, its bundle " + shownpath(path) + " is gone" : "";
            // The mailer empties a bundle it has sent, where it does not
            // remove it.
            return !st.isdir && st.size == 0 ? "Sent, its bundle " + shownpath(path) + " is empty" : std::string();
        }
    }
    // The file's time, not the header's date: that is a text in the
    // writer's own time and form, while the file was last written when the
    // message was marked Sent.
    if (now - mtime <= keepdays * DAY) return std::string();
    return "Sent, last written " + days(now - mtime) + " ago";
}

}  // namespace

int purgemain(int argc, char** argv) {
    request r = readargs(argc, argv);
    companionsetup();
    if (netmail.empty()) giveup("the configuration names no netmail area (a MAIL line); nothing removed", 1);
    if (xdirreadable(netmail) != 0)
        giveup("cannot read the netmail area " + shownpath(netmail) + ": " + errtext() + "; nothing removed", 1);

    // Held from the first look at the area to the last removal: fardel
    // packs and marks messages only under it, and fardel-post and the
    // tossers write new ones under it.
    ylock(netmail);
    if (!ylocked() && !r.dry)
        giveup("cannot lock " + shownin(netmail, "LASTREAD") + ", the lock of the netmail area; nothing removed", 1);
    const std::set<int> busy = spoken();
    const int64_t now = xclock();
    int removed = 0, kept = 0, failed = 0;
    // By number, as the index has them (the search gives "10.MSG" before
    // "9.MSG").
    std::vector<std::pair<int, findent>> msgs;
    for (const findent& f : xfind(netmail + "\\*.MSG")) {
        int n = msgnumber(f.name);
        if (n >= 1) msgs.emplace_back(n, f);  // else no message of the index
    }
    std::stable_sort(msgs.begin(), msgs.end(),
                     [](const std::pair<int, findent>& a, const std::pair<int, findent>& b) { return a.first < b.first; });
    for (const auto& [n, f] : msgs) {
        const std::string path = netmail + "\\" + f.native;
        msghdr h{};
        std::string cause;
        if (!busy.count(n) && readhdrpath(path, &h)) cause = why(h, f.mtime, now, r.days);
        if (cause.empty()) {
            ++kept;
        } else if (r.dry) {
            std::printf("Would remove message #%d: %s\n", n, cause.c_str());
            ++removed;
        } else if (xremove(path) != 0) {
            complain("cannot remove " + shownpath(path) + ": " + errtext());
            ++failed;
        } else {
            std::printf("Removed message #%d: %s\n", n, cause.c_str());
            ++removed;
        }
    }
    // One flush for all the removals: a removal the disk has not taken
    // only brings a Sent message back.
    bool flushfail = !r.dry && removed > 0 && xfsyncdir(netmail) != 0;
    std::string flusherr = flushfail ? errtext() : std::string();
    yunlock();
    std::string summary = std::to_string(removed) + (removed == 1 ? " message" : " messages") +
                          (r.dry ? " would be removed from " : " removed from ") + shownpath(netmail) + ", " +
                          std::to_string(kept) + " kept";
    if (failed > 0) summary += ", " + std::to_string(failed) + " could not be removed";
    std::printf("%s\n", summary.c_str());
    if (flushfail) complain("cannot flush the netmail area " + shownpath(netmail) + " to the disk: " + flusherr);
    return failed > 0 || flushfail ? 1 : 0;
}

}  // namespace fardel

int main(int argc, char** argv) {
    fardel::companion = "fardel-purge";
    fardel::helpandversion(argc, argv, fardel::usagetext);
    fardel::xexit(fardel::purgemain(argc, argv));
}

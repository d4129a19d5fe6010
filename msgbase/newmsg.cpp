// The one writer of new messages: the next free number, never replacing,
// never a cut file.
#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The marks of this run: those made, and those found whole at the start.
struct marked {
    std::string token;  // this run's, once made
    std::vector<std::string> paths;  // found at the start
    // Made by this run: "<directory>\\<mark>" and the numbers given it (a
    // run stores thousands; their names differ in nothing else).
    std::vector<std::pair<std::string, std::vector<int>>> made;
    std::set<std::pair<int, std::string>> removed;  // number, the token of its run
    std::vector<std::pair<int, std::string>> copies;  // found whole: number, bytes
};

marked marks;

// What a reader takes for a whole message: a header that is not all NULs
// (a block the disk never got reads as such) and text ended by a NUL.
bool wholemsg(const std::string& b) {
    if (b.size() <= MSGHDR_SIZE) return false;
    if (b.find_first_not_of('\0') >= MSGHDR_SIZE) return false;
    return b.find('\0', MSGHDR_SIZE) != std::string::npos;
}

void notemark(const std::string& prefix, int num) {
    for (auto& m : marks.made)
        if (m.first == prefix) {
            m.second.push_back(num);
            return;
        }
    marks.made.push_back({prefix, {num}});
}

bool readmsgfile(const std::string& path, std::string& bytes) {
    FILE* f = xfopenreg(path, false);
    if (!f) return false;
    return xreadall(f, bytes);
}

}  // namespace

std::string msgdate(int64_t t) {
    localtm l = xlocal(t);
    char when[DATETIME_LEN + 8];
    std::snprintf(when, sizeof when, "%02d %s %02d  %02d:%02d:%02d", l.mday, months[l.mon % 12], l.year % 100,
                  l.hour, l.min, l.sec);
    return when;
}

int highestmsg(const std::string& dir) {
    int top = 0;
    for (const findent& f : xfindnames(dir + "\\*.MSG")) top = std::max(top, msgnumber(f.name));
    return top;
}

newmsg writenewmsg(const std::string& dir, int after, const std::string& bytes, const char* mark, bool durable) {
    newmsg r;
    r.num = after;
    for (;;) {
        if (r.num >= MAXMSGNUM) {
            r.status = MSG_NO_NUMBER;
            return r;
        }
        ++r.num;
        r.path = msgpath(dir, r.num);
        std::string name = mark ? markname(mark, r.num, marktoken()) : std::string();
        newstatus w = xwritenew(r.path, bytes.data(), bytes.size(), name, durable, &r.marked);
        if (w == NEW_WRITTEN) {
            if (mark) notemark(dir + "\\" + mark, r.num);
            r.status = MSG_STORED;
            return r;
        }
        r.err = lasterr();
        if (w == NEW_NOT_WRITTEN || !xtaken(r.path)) {
            // A number whose write failed is not taken again by this call:
            // the caller starts from `num` next time.
            r.status = MSG_NOT_WRITTEN;
            r.writefail = w == NEW_NOT_WRITTEN;
            return r;
        }
        // Another program has written this number since the caller counted.
        ++r.passed;
    }
}

void settlemarks(const std::string& dir, const char* mark) {
    std::string prefix = mark;
    for (const xentry& e : xentries(dir, prefix)) {
        // "<number>-<token>"; a name of another form proves nothing.
        hiddenname h = parsename(e.name);
        bool ours = h.kind == (prefix == STOREDMARK ? hidden::stored : hidden::attach);
        const std::string& token = h.token;
        std::string path = dir + "\\" + e.name;
        int n = ours ? static_cast<int>(h.n) : 0;
        std::string msg = n > 0 && n <= MAXMSGNUM ? msgpath(dir, n) : std::string();
        std::string bytes;
        if (e.kind != entkind::file || msg.empty() || !xsamefile(path, msg) || !readmsgfile(msg, bytes)) {
            // Nothing it proves is there (or can be read, and then nothing
            // of it is removed).
            if (msg.empty() || !xsamefile(path, msg)) xremovetree(path);
            continue;
        }
        if (wholemsg(bytes)) {
            marks.paths.push_back(path);
            marks.copies.push_back({n, bytes});
            continue;
        }
        // The name outlived its data: the file is this job's unfinished
        // work, whose mail the job stores or announces again.
        if (xremove(msg) != 0) continue;
        marks.removed.insert({n, token});
        std::printf("Removed message #%d: a stopped run left it cut short\n", n);
        xremove(path);
    }
}

const std::string& marktoken() {
    if (marks.token.empty()) marks.token = std::to_string(xclock()) + "p" + std::to_string(xgetpid());
    return marks.token;
}

bool markremoved(int n, const std::string& token) { return marks.removed.count({n, token}) != 0; }

int markedcopy(const std::string& bytes) {
    for (auto c = marks.copies.begin(); c != marks.copies.end(); ++c)
        if (c->second == bytes) {
            int n = c->first;
            marks.copies.erase(c);
            return n;
        }
    return 0;
}

void markcounted(int n) {
    for (auto c = marks.copies.begin(); c != marks.copies.end(); ++c)
        if (c->first == n) {
            marks.copies.erase(c);
            return;
        }
}

bool marksheld() { return !marks.paths.empty() || !marks.made.empty(); }

void dropmarks() {
    for (const std::string& p : marks.paths) xremove(p);
    marks.paths.clear();
    for (const auto& m : marks.made)
        for (int n : m.second) xremove(markname(m.first.c_str(), n, marks.token));
    marks.made.clear();
}

void resetmarks() { marks = marked(); }

bool flushmarks(const std::string& dir) {
    if (!marksheld()) return true;
    if (xsyncfs(dir) != 0) return false;
    dropmarks();
    return true;
}

}  // namespace fardel

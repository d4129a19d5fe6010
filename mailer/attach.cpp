// The file-attach message that has the mailer send a new bundle, and what
// the run knows of the attach messages already waiting.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/base.h"
#include "base/record.h"
#include "base/words.h"
#include "bundles/name.h"
#include "config/config.h"
#include "mailer/attach.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

constexpr size_t ATTACH_SIZE = MSGHDR_SIZE + 2;
constexpr uint16_t ATTACH_ATTR = MSGFILE | MSGKILL | MSGLOCAL;

// What the run knows of the netmail area, learnt once from the index and
// kept current with the messages written since: the waiting attach
// messages, by the upper-case name of the file each one names.
bool built = false;
int seen = 0;  // the highest number examined
std::unordered_multimap<std::string, int> bykey;
std::unordered_set<int> examined;
int lastnum = 0;  // the attach message this run wrote last
// The bundles (upper case, the name alone) that this run put a packet into:
// each was announced then, or found announced.
std::unordered_set<std::string> dealt;

bool indexed() { return !mb.empty(); }

std::string lastpart(const std::string& path) {
    size_t sep = path.find_last_of("\\/:");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string subjectof(const msghdr& h) { return std::string(h.subject, strnlen(h.subject, SUBJECT_LEN)); }

bool waiting(const msghdr& h) { return (h.attr & MSGFILE) && !(h.attr & MSGSENT); }

void remember(int num, const std::string& subject) {
    examined.insert(num);
    bykey.emplace(upcase(lastpart(attachedpath(subject))), num);
}

void examine(int num) {
    msghdr h{};
    if (readhdr(netmail, static_cast<int16_t>(num), &h) && waiting(h)) remember(num, subjectof(h));
    examined.insert(num);
}

void catchup() {
    if (!indexed()) {
        // Without an index the directory is the only record, read afresh.
        bykey.clear();
        examined.clear();
        for (const findent& f : xfind(netmail + "\\*.MSG")) {
            int k = msgnumber(f.name);
            if (k > 0 && !examined.count(k)) examine(k);
        }
        return;
    }
    if (!built) {
        // The scan has read every header already: only those that carried
        // a waiting file attach then are read again.
        built = true;
        int top = std::min<int>(mnum, static_cast<int>(mb.size()) - 1);
        seen = top;
        for (int k = 1; k <= top; ++k) {
            const mbent& e = mb[static_cast<size_t>(k)];
            if (e.present && (e.attr & MSGFILE) && !(e.attr & MSGSENT)) examine(k);
        }
    }
    // Messages that other programs or this run have written since.
    while (seen < MAXMSGNUM && xexists(msgpath(netmail, seen + 1))) {
        ++seen;
        if (!examined.count(seen)) examine(seen);
    }
}

bool samepath(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The highest message number in use, as far as the run can tell cheaply:
// the index (which knows what this run deleted) and the attach message it
// wrote last; a number taken since is skipped when the file is created.
int highest() {
    int top = 0;
    if (indexed()) {
        for (int k = std::min<int>(mnum, static_cast<int>(mb.size()) - 1); k >= 1; --k) {
            if (mb[static_cast<size_t>(k)].present) {
                top = k;
                break;
            }
        }
    } else {
        top = highestmsg(netmail);
    }
    if (lastnum > top && xexists(msgpath(netmail, lastnum))) top = lastnum;
    return top;
}

}  // namespace

bool announced(const std::string& bundle) {
    catchup();
    auto range = bykey.equal_range(upcase(lastpart(bundle)));
    for (auto it = range.first; it != range.second;) {
        msghdr h{};
        if (!readhdr(netmail, static_cast<int16_t>(it->second), &h) || !waiting(h)) {
            // Sent or gone since: it announces nothing any more.
            it = bykey.erase(it);
            continue;
        }
        std::string path = attachedpath(subjectof(h));
        if (samepath(path, bundle) || xsamefile(path, bundle)) return true;
        ++it;
    }
    return false;
}

void resetattach() {
    built = false;
    seen = 0;
    bykey.clear();
    examined.clear();
    lastnum = 0;
    dealt.clear();
}

std::string attachedpath(const std::string& subject) {
    return !subject.empty() && subject[0] == '!' ? subject.substr(1) : subject;
}

void dealtwith(const std::string& bundle) { dealt.insert(upcase(lastpart(bundle))); }

void attachmsg(const std::string& bundle, int16_t net, int16_t node) {
    if (!wantsattach()) return;

    std::string subject = attachprefix() + bundle;
    if (subject.size() >= SUBJECT_LEN) {
        // A cut path would attach some other file, or none.
        nosyserr();
        error("Bundle path %s is too long for a file-attach message\n", bundle.c_str());
    }

    msghdr h{};
    putfield(h.fromname, FROMNAME_LEN, "Sysop");
    putfield(h.toname, TONAME_LEN, "Sysop");
    putfield(h.subject, SUBJECT_LEN, subject);
    putfield(h.datetime, DATETIME_LEN, msgdate(xclock()));
    h.destnode = node;
    h.orignode = ournode;
    h.orignet = ournet;
    h.destnet = net;
    h.attr = ATTACH_ATTR;

    uint8_t rec[ATTACH_SIZE] = {};
    packmsghdr(h, rec);

    // Another program may have taken the number since: never replace a
    // message, take the next free number instead. The message is written
    // whole or not at all: an empty one would confuse the mailer.
    newmsg r =
        writenewmsg(netmail, highest(), std::string(reinterpret_cast<const char*>(rec), ATTACH_SIZE), OUTMARK);
    if (r.status == MSG_NO_NUMBER) {
        nosyserr();
        error("Message numbers end at %d: no number is left for the file-attach message for %s\n", MAXMSGNUM,
              shownpath(bundle).c_str());
    }
    if (r.status == MSG_NOT_WRITTEN) {
        if (!r.writefail)
            error("Could not create file-attach message %s for %s\n", shownpath(r.path).c_str(),
                  shownpath(bundle).c_str());
        error("Could not write file-attach message %s for %s\n", shownpath(r.path).c_str(), shownpath(bundle).c_str());
    }
    lastnum = r.num;
    remember(r.num, subject);
}

void announceleft() {
    if (!wantsattach()) return;
    struct left {
        std::string name, bundle;
        int16_t net, node;
    };
    std::vector<left> todo;
    for (const findent& f : xfind(fardeldir + "\\*.*")) {
        int16_t net = 0, node = 0;
        // An empty bundle is one the mailer has sent.
        if (!ourbundle(f.name, net, node) || f.size == 0 || dealt.count(f.name)) continue;
        std::string bundle = fardeldir + "\\" + bundlename(net, node, f.name.substr(9));
        if (!announced(bundle)) todo.push_back({f.name, bundle, net, node});
    }
    if (todo.empty()) return;
    // The number of an attach message must not race with messages that
    // other programs create.
    ylock(netmail);
    for (const left& l : todo) {
        if (announced(l.bundle)) continue;
        if (l.net != 0)
            std::printf("Bundle %s announced for node %d/%d\n", l.name.c_str(), l.net, l.node);
        else
            std::printf("Bundle %s announced for node %d\n", l.name.c_str(), l.node);
        attachmsg(l.bundle, l.net, l.node);
    }
    yunlock();
}

}  // namespace fardel

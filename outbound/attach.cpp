// The file-attach message that has the mailer send a new bundle.
#include <cstdio>

#include "base/base.h"
#include "base/record.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fardel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr size_t ATTACH_SIZE = MSGHDR_SIZE + 2;
constexpr uint16_t ATTACH_ATTR = MSGFILE | MSGKILL | MSGLOCAL;

// The decimal number a message file's name begins with, 0 when it begins
// with no digit. Absurdly long numbers stop growing instead of overflowing.
long leadnum(const std::string& name) {
    long n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') break;
        if (n < 1000000000L) n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

void attachmsg(const std::string& bundle, int16_t net, int16_t node) {
    if (mailer_type == 1) return;

    std::string subject = mailer_type == 2 ? "!" + bundle : bundle;
    if (subject.size() >= SUBJECT_LEN) {
        // A cut path would attach some other file, or none.
        nosyserr();
        error("Bundle path %s is too long for a file-attach message\n", bundle.c_str());
    }

    msghdr h{};
    putfield(h.fromname, FROMNAME_LEN, "Sysop");
    putfield(h.toname, TONAME_LEN, "Sysop");
    putfield(h.subject, SUBJECT_LEN, subject);
    localtm t = xlocal(xclock());
    char when[DATETIME_LEN + 8];
    std::snprintf(when, sizeof when, "%02d %s %02d  %02d:%02d:%02d", t.mday, months[t.mon % 12],
                  t.year % 100, t.hour, t.min, t.sec);
    putfield(h.datetime, DATETIME_LEN, when);
    h.destnode = node;
    h.orignode = ournode;
    h.orignet = ournet;
    h.destnet = net;
    h.attr = ATTACH_ATTR;

    uint8_t rec[ATTACH_SIZE] = {};
    packmsghdr(h, rec);

    long num = 0;
    for (const findent& f : xfind(netmail + "\\*.MSG")) {
        long n = leadnum(f.name);
        if (n > num) num = n;
    }

    // Another program may have taken the number since the search: never
    // replace a message, take the next free number instead.
    std::string path;
    FILE* f = nullptr;
    for (;;) {
        num++;
        path = msgpath(netmail, static_cast<int>(num));
        f = xcreate(path);
        if (f || !xexists(path)) break;
    }
    if (!f) error("Could not create file-attach message %s for %s\n", path.c_str(), bundle.c_str());
    bool ok = std::fwrite(rec, 1, ATTACH_SIZE, f) == ATTACH_SIZE;
    ok = std::fflush(f) == 0 && ok;
    if (!ok) seterr(ERR_OTHER);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        // A short message would confuse the mailer; better none at all.
        xremove(path);
        seterr(ERR_OTHER);
        error("Could not write file-attach message %s for %s\n", path.c_str(), bundle.c_str());
    }
}

}  // namespace fardel

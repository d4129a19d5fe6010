// The one writer of new messages: the next free number, never replacing,
// never a cut file.
#include <algorithm>
#include <cstdio>

#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

namespace {

const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

newmsg writenewmsg(const std::string& dir, int after, const std::string& bytes) {
    newmsg r;
    r.num = after;
    for (;;) {
        if (r.num >= MAXMSGNUM) {
            r.status = MSG_NO_NUMBER;
            return r;
        }
        ++r.num;
        r.path = msgpath(dir, r.num);
        newstatus w = xwritenew(r.path, bytes.data(), bytes.size());
        if (w == NEW_WRITTEN) {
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

}  // namespace fardel

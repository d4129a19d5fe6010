// The one writer of new messages: the next free number, never replacing,
// never a cut file.
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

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

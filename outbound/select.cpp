// The selection rules of the outbound job, in one place.
#include <cstring>
#include <string>

#include "config/config.h"
#include "mailer/attach.h"
#include "outbound/select.h"
#include "platform/platform.h"

namespace fardel {

bool fordest(int16_t net, int16_t node, int16_t tnet, int16_t tnode) {
    for (int j = 0; j < dnum; ++j)
        if (testaddr(net, node, dnet[static_cast<size_t>(j)], dnode[static_cast<size_t>(j)])) return true;
    return testaddr(net, node, tnet, tnode) != 0;
}

bool packable(uint16_t attr, int16_t net, int16_t node) {
    if (attr & (MSGFREQ | MSGUREQ)) return false;
    if ((attr & MSGCRASH) && !optcrsh) return false;
    if ((attr & MSGFILE) && !optfile) return false;
    if (attr & MSGSENT) return false;
    return net >= 0 && node >= 0;
}

bool ownattach(const msghdr& h) {
    if (!(h.attr & MSGFILE)) return false;
    std::string subject = attachedpath(std::string(h.subject, strnlen(h.subject, SUBJECT_LEN)));
    size_t sep = subject.find_last_of("\\/");
    if (sep == std::string::npos) return false;
    std::string dir = subject.substr(0, sep);
    if (dir.empty()) dir = subject.substr(0, 1);  // a file at the root
    // The path as our own attach message spells it, or any other spelling
    // of the same directory (letter case, a drive, a link).
    return dir == fardeldir || xsamefile(dir, fardeldir);
}

}  // namespace fardel

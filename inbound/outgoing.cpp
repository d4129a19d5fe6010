// The outbound job's packets as the inbound job sees them. A `to` run
// writes each packet of the base directory under a hidden name, with its
// record beside it, and gives it its own name (5f3a1b2c.PKT) for the
// archiver: a packet that lies there under that name while the hidden one
// or the record is there is outgoing mail, and a run of `from` that took
// it would store the mail here and the next `to` would send it again.
#include <string>
#include <vector>

#include "inbound/inbound.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

outgoings outgoingnow() {
    outgoings o;
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hiddenname h = parsename(e.name);
        if (h.kind == hidden::packed) o.names.push_back(upcase(h.stem + ".PKT"));
        // The hidden packet of this version, or of the one that made a
        // packet at a time, whose second name may be any.
        if ((h.kind == hidden::packet || h.kind == hidden::oldpacket) && e.kind == entkind::file)
            o.hidden.push_back(e.name);
    }
    return o;
}

bool outgoing(const outgoings& o, const std::string& native) {
    std::string up = upcase(native);
    for (const std::string& n : o.names)
        if (n == up) return true;
    for (const std::string& h : o.hidden)
        if (xsamefile(h, native)) return true;
    return false;
}

bool outgoingname(const std::string& native) {
    std::string up = upcase(native);
    // A hidden packet's own name too, which its run gives it later.
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hiddenname h = parsename(e.name);
        if ((h.kind == hidden::packed || h.kind == hidden::packet) && upcase(h.stem + ".PKT") == up) return true;
    }
    return false;
}

}  // namespace fardel

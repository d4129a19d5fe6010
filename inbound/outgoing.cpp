// The outbound job's packets as the inbound job sees them. A `to` run
// writes each packet of the base directory under a hidden name, with its
// record beside it, and gives it its own name (5f3a1b2c.PKT) for the
// archiver: a packet that lies there under that name while the hidden one
// or the record is there is outgoing mail, and a run of `from` that took
// it would store the mail here and the next `to` would send it again.
#include <string>

#include "inbound/inbound.h"
#include "names/names.h"
#include "platform/platform.h"

namespace fardel {

namespace {

// The packet of that name would be the one the record keeps for `to`.
bool stemof(const hiddenname& h, const std::string& native) {
    return h.kind == hidden::packed && upcase(native) == upcase(h.stem + ".PKT");
}

}  // namespace

bool outgoing(const std::string& native) {
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hiddenname h = parsename(e.name);
        if (stemof(h, native)) return true;
        // The second name of the very file: the hidden packet of this
        // version or of the one that made a packet at a time.
        if ((h.kind == hidden::packet || h.kind == hidden::oldpacket) && e.kind == entkind::file &&
            xsamefile(e.name, native))
            return true;
    }
    return false;
}

bool outgoingname(const std::string& native) {
    for (const xentry& e : xentries(".", PACKPREFIX)) {
        hiddenname h = parsename(e.name);
        if (stemof(h, native)) return true;
        if (h.kind == hidden::packet && upcase(native) == upcase(h.stem + ".PKT")) return true;
    }
    return false;
}

}  // namespace fardel

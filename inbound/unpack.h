// The rule that turns a packed message into a stored one.
#pragma once

#include <string>

#include "msgbase/msgbase.h"
#include "packet/packet.h"

namespace fardel {

// The four strings of a packed message, in packet order, as the packet
// reader kept them.
struct packedtext {
    std::string datetime, toname, fromname, subject;
};

// The stored header of a packed message: the header cleared, then the
// origin, the destination (its node 0 when the net is negative), the
// attribute without Local and with In transit when the destination is none
// of ours, the cost, and the four strings, each cut to its field's width
// less one and ended with zeros.
msghdr storedheader(const pmsghdr& pm, const packedtext& t);

}  // namespace fardel

#include "inbound/inbound.h"

namespace fardel {

// The inbound job is not built yet: it unpacks nothing.
int16_t mailfrom() { return 0; }

}  // namespace fardel

#include "outbound/outbound.h"

namespace fardel {

// The outbound job is not built yet: it packs nothing.
int16_t mailto() { return 0; }

}  // namespace fardel

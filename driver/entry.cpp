// Placeholder until the driver is written.
#include "driver/driver.h"

namespace fardel {

int fardelmain(int, char**) { return 0; }

}  // namespace fardel

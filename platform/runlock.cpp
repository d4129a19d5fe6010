// A second lock byte of a lock file, for runs of this program among
// themselves: other programs know only the first.
#include "platform/internal.h"
#include "platform/platform.h"

namespace fardel {

int lockbyte1(int handle) { return plat::lockbyteat(handle, 1); }

}  // namespace fardel

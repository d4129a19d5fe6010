// Placeholder until the platform layer is written.
#include "platform/platform.h"

#include <ctime>

namespace fardel {

int lockopen(const std::string&) { return -1; }
int lockbyte(int) { return LOCK_FAIL; }
void lockclose(int) {}
int64_t xclock() { return static_cast<int64_t>(std::time(nullptr)); }
void sleepuntil(int64_t) {}

}  // namespace fardel

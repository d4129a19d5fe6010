// What the configured mailer wants of us: how a bundle reaches it.
#include "config/config.h"

namespace fardel {

bool wantsattach() { return mailer_type == MAILER_OLDTVK || mailer_type == MAILER_QUILLAN; }

bool usesflow() { return mailer_type == MAILER_BSO; }

const char* attachprefix() { return mailer_type == MAILER_QUILLAN ? "!" : ""; }

}  // namespace fardel

// Whether the mailer is a Binkley-style one, whose control files share the
// outbound directory with our bundles.
#include "bundles/control.h"

#include "config/config.h"

namespace fardel {

bool bsomode() { return mailer_type == MAILER_BSO; }

}  // namespace fardel

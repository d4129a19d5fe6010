// The netmail area must be there before a job reads or writes it.
#include "base/base.h"
#include "config/config.h"
#include "msgbase/msgbase.h"
#include "platform/platform.h"

namespace fardel {

void checknetmail() {
    if (netmail.empty()) {
        // Every path would start at the root: "\*.MSG", "\LASTREAD".
        seterr(ERR_NOTFOUND);
        error("No netmail directory configured");
    }
    if (xdirreadable(netmail) != 0) error("Cannot read the netmail directory %s", shownpath(netmail).c_str());
}

}  // namespace fardel

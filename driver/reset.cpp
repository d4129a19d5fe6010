/*
 * Restores the starting state through a chain of reset routines, the configuration's first and the
 * platform's last.
 */
#include "bundles/bundles.h"
#include "config/config.h"
#include "driver/driver.h"
#include "inbound/inbound.h"
#include "msgbase/msgbase.h"
#include "outbound/outbound.h"
#include "platform/platform.h"

namespace fardel {

void resetall() {
    resetconfig();
    resetmsgbase();
    resetbundles();
    resetoutbound();
    resetinbound();
    xreset();
}

}  // namespace fardel

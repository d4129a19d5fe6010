#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    fardel::answerhelp(argc, argv);
    fardel::stopsignals();
    fardel::startlog(argc, argv);
    fardel::xexit(fardel::fardelmain(argc, argv));
}

#include "base/base.h"
#include "config/config.h"
#include "driver/driver.h"

int main(int argc, char** argv) { return fardel::fardelmain(argc, argv); }

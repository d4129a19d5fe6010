// The inbound job: extracting bundles and unpacking packets into messages.
#pragma once

#include <cstdint>

namespace fardel {

int16_t mailfrom();

}  // namespace fardel

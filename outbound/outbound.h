// The outbound job: packing messages into packets and packets into bundles.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

int16_t mailto();
int16_t packeach(int t);
int16_t pack(int16_t net, int16_t node);
void arcpkt(const std::string& packet, int16_t net, int16_t node);

}  // namespace fardel

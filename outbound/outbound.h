// The outbound job: packing messages into packets and packets into bundles.
#pragma once

#include <cstdint>
#include <string>

namespace fardel {

int16_t mailto();
int16_t packeach(int t);
int16_t pack(int16_t net, int16_t node);
void arcpkt(const std::string& packet, int16_t net, int16_t node);

// The eight lower-case hexadecimal digits of a bundle name for net/node:
// (ournet - net) and (ournode - node), each modulo 65536.
std::string bundlebase(int16_t net, int16_t node);

// No packet archived and the fallback chain untried, as at start (tests).
void resetoutbound();

// Writes the file-attach message for a new bundle (its path as given to
// the archiver, "%s\%s.%s"), unless the mailer type wants none.
void attachmsg(const std::string& bundle, int16_t net, int16_t node);

}  // namespace fardel

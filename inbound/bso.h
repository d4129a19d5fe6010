// Bare packets that a Binkley-style mailer receives beside the bundles.
#pragma once

#include <cstdint>

namespace fardel {

// In BSO mode (MAILER BSO), moves the bare packets (*.PKT, any case) from
// the inbound directory `netsafer` to the current directory, the base
// directory, where they are unpacked with the packets lying there. A packet
// never replaces a file: when its name is taken it gets the next free one
// (its eight hexadecimal digits counted on, or 00000000 on for any other
// name) and a line says so. A packet that cannot be moved stays where it is,
// with a line saying why. Outside BSO mode, or when the inbound directory is
// the base directory, nothing is done. The number of packets moved.
int16_t movepackets();

}  // namespace fardel

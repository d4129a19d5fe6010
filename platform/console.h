// The console's own characters (console.cpp).
#pragma once

namespace fardel {

// Writes one code page 437 byte to standard error; on a terminal whose
// locale uses UTF-8 (the first set of LC_ALL, LC_CTYPE, LANG names UTF-8)
// the shading blocks 0xB0, 0xB1, 0xB2 and 0xDB become the characters they
// stand for (U+2591, U+2592, U+2593, U+2588), elsewhere the byte itself is
// written. Errors of the write are not reported. The copy of the console
// (`capture`) leaves these characters out.
void putcp437(unsigned char c);

}  // namespace fardel

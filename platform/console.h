// The console's own characters (console.cpp).
#pragma once

#include <string>

namespace fardel {

// Writes one code page 437 byte to standard error; on a terminal whose
// locale uses UTF-8 (the first set of LC_ALL, LC_CTYPE, LANG names UTF-8)
// the shading blocks 0xB0, 0xB1, 0xB2 and 0xDB become the characters they
// stand for (U+2591, U+2592, U+2593, U+2588), elsewhere the byte itself is
// written. Errors of the write are not reported. The copy of the console
// (`capture`) leaves these characters out.
void putcp437(unsigned char c);

// The name of the character set of the locale the environment sets
// (LC_ALL, LC_CTYPE, LANG), as the system gives it: "UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for the C locale; for a locale the
// system does not have, what its name says after the dot ("ISO-8859-1" of
// "de_DE.ISO-8859-1@euro"). The program's own locale stays as it was.
// Cannot fail: "" when nothing tells.
std::string xlocalecharset();

}  // namespace fardel

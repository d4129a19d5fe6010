// The string fields behind a packed-message header, as the packet builder
// writes them; packet/reader.h reads them back.
#pragma once

#include <cstddef>
#include <cstdio>

namespace fardel {

// Writes a stored header's text field up to its NUL, then one NUL; a field
// without a NUL gives its first width - 1 bytes, so that the string with
// its NUL never takes more than `width` bytes. Returns 0, or EOF when a
// write failed.
int putstr(FILE* f, const char* field, size_t width);

// The number of bytes putstr writes of that field, its NUL included.
size_t strbytes(const char* field, size_t width);

// Writes a field that the layout gives a fixed width (the date of a packed
// message) as width - 1 characters and a NUL, a shorter string filled out
// with blanks: a reader that takes the field whole and one that reads it
// to its NUL then both find the next field where it is, which NULs behind
// a short string would deny the second. Returns 0, or EOF when a write
// failed.
int putwhole(FILE* f, const char* field, size_t width);

}  // namespace fardel

#include "packet/writer.h"

#include <cstring>

namespace fardel {

// A field that fills its whole width gives up its last byte to the NUL:
// the string then still fits the receiver's field of the same width, which
// keeps at most width - 1 characters.
int putstr(FILE* f, const char* field, size_t width) {
    for (size_t i = 0; i + 1 < width && field[i] != '\0'; ++i)
        if (std::putc(static_cast<unsigned char>(field[i]), f) == EOF) return EOF;
    return std::putc('\0', f) == EOF ? EOF : 0;
}

size_t strbytes(const char* field, size_t width) {
    size_t n = strnlen(field, width);
    return (n < width ? n : width - 1) + 1;
}

int putwhole(FILE* f, const char* field, size_t width) {
    size_t i = 0;
    for (; i + 1 < width && field[i] != '\0'; ++i)
        if (std::putc(static_cast<unsigned char>(field[i]), f) == EOF) return EOF;
    for (; i + 1 < width; ++i)
        if (std::putc(' ', f) == EOF) return EOF;
    return std::putc('\0', f) == EOF ? EOF : 0;
}

}  // namespace fardel

#include "base/record.h"

namespace fardel {

void putfield(char* field, size_t width, const std::string& text) {
    if (width == 0) return;
    // Stop at an embedded NUL too: the bytes after a field's text must be
    // zero in every record this system creates.
    size_t n = 0;
    while (n < width - 1 && n < text.size() && text[n] != '\0') {
        field[n] = text[n];
        ++n;
    }
    while (n < width) field[n++] = '\0';
}

std::string fieldtext(const char* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    return std::string(field, n);
}

}  // namespace fardel

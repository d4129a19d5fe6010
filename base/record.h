// Byte-level helpers for the binary records: 16-bit little-endian words and
// fixed-width NUL-terminated texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fardel {

inline void put16le(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint16_t get16le(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline int16_t gets16le(const uint8_t* p) { return static_cast<int16_t>(get16le(p)); }

// Copies a text into a field of `width` bytes: at most width - 1 characters,
// then zeros to the end of the field.
void putfield(char* field, size_t width, const std::string& text);

// The text of a field: up to its first NUL, never past its width.
std::string fieldtext(const char* field, size_t width);

}  // namespace fardel

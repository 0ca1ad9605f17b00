// The IBM PC code page 437: the picture of every code, and the code of a typed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The Unicode picture of a code (all lie in the Basic Multilingual Plane).
char32_t code_page_437_glyph(std::uint8_t code);

// The code of a Unicode character typed on the keyboard; none when the code page has
// no such character. Code points below 128 are themselves.
std::optional<std::uint8_t> code_page_437_code(char32_t code_point);

// UTF-8 bytes of a code point below 10000h into `out` (room for 3); returns the count.
std::size_t encode_utf8(char32_t code_point, char* out);

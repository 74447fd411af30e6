// White space as Unicode's White_Space property has it (25 code points), and
// trimming it from both ends of a text.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldra {

// Whether `cp` has the White_Space property: U+0009-U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
// Others that look blank (U+001C-U+001F, U+180E, U+200B, U+FEFF) are not.
// The set has not changed since Unicode 6.3; the table generator checks it.
constexpr bool is_white_space(uint32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

// The part of `text` between its leading and its trailing white space (a
// view into `text`; empty when nothing else is left). Only the characters at
// the two ends are decoded: from the front while they are white space, then
// from the back, never past the first kept character. Bytes that are not
// valid UTF-8 count as a character that is not white space.
std::string_view trim_white_space(std::string_view text);

}  // namespace keldra

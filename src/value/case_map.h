// Upper and lower case of UTF-8 text by the default (untailored) full case
// mapping of Unicode 17.0: each character becomes the unconditional mapping
// of SpecialCasing where it has one, else its simple mapping, else itself;
// one character may become two or three. The one conditional mapping applied
// is the final sigma: under lower case, U+03A3 becomes U+03C2 where the
// Final_Sigma condition holds and U+03C3 elsewhere. No language tailoring.
//
// The data are generated into case_tables.inc (tools/gen_unicode_tables.mjs)
// and cover the code points above U+007F; ASCII is handled by rule, so ASCII
// text never reads the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "value/arena.h"
#include "value/simd.h"

namespace keldra {

enum class LetterCase : uint8_t { Upper, Lower };

// `text` in `to` case, as new bytes in `arena` holding exactly the result
// (never the input's own bytes); an empty text gives an empty view and
// allocates nothing. An ASCII text takes one block, copied with its letters
// flipped; any other text is mapped as a whole by the general path. Bytes
// that are not valid UTF-8 are copied unchanged. Throws OutOfMemory when the
// arena can give no more.
std::string_view change_case(std::string_view text, LetterCase to, Arena& arena);

// The general path on any text, ASCII included; same answer as change_case.
// Maps into an ArenaText whose first capacity is the text's length, which is
// then shrunk to fit (no spare room stays while it is the newest block).
std::string_view change_case_general(std::string_view text, LetterCase to, Arena& arena);

// Copies `n` bytes from `src` to `dst` (the same place or disjoint), turning
// a-z into A-Z (Upper) or A-Z into a-z (Lower); every other byte, 0x80 and
// above included, is copied unchanged. Per byte b: b minus 'a' (or 'A')
// modulo 256 is at most 25 exactly for the letters to flip, whose bit 0x20
// then flips. 32 bytes per step with SSE2, then 8-byte words, then bytes;
// the result never depends on the path.
void ascii_change_case(const char* src, size_t n, char* dst, LetterCase to);
void ascii_change_case_bytes(const char* src, size_t n, char* dst, LetterCase to);
void ascii_change_case_swar(const char* src, size_t n, char* dst, LetterCase to);
#ifdef KELDRA_HAVE_SSE2
void ascii_change_case_sse2(const char* src, size_t n, char* dst, LetterCase to);
#endif

// The full case mapping of one scalar value, without the final sigma rule:
// `count` (1 to 3) code points in `cps`.
struct CaseMapping {
  uint32_t cps[3];
  uint8_t count;
};
CaseMapping full_case_mapping(uint32_t cp, LetterCase to);

// The Cased and Case_Ignorable properties, which decide the final sigma.
bool is_cased(uint32_t cp);
bool is_case_ignorable(uint32_t cp);

}  // namespace keldra

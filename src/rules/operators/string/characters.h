// The text operators that count or walk characters (Unicode scalar values)
// and answer with parts of the text they were given: `length`, `substr`,
// `trim` and `split`. The entries are declared by operator_entries.h.
//
// A character is counted as a byte that is not a continuation byte
// (0x80-0xBF) and walked by the width its first byte gives; every walk stays
// within the text's bytes, whatever they hold. `substr`, `trim` and `split`
// borrow the text's bytes: they copy nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace keldra {

// The bytes [begin, end) of `text` that `substr` cuts for a start and an
// optional length in characters, negative ones counted from the end: the
// cut begins at character s (start, or C - |start| for a negative start,
// within [0, C]) and ends at e (C without a length; min(C, s + length) for
// a length >= 0; max(s, C - |length|) for a negative one), C being the
// number of characters. An ASCII text is cut by byte positions. In another
// text the characters are counted only for a negative start or length, and
// each end of the cut is then walked to from the nearer end of the text;
// otherwise both are walked to from its start.
struct TextCut {
  size_t begin;
  size_t end;
};
TextCut substring_cut(std::string_view text, int64_t start, std::optional<int64_t> length);

// The same cut without the shortcuts: the characters always counted and
// walked. The answer is substring_cut's.
TextCut substring_cut_walked(std::string_view text, int64_t start, std::optional<int64_t> length);

}  // namespace keldra

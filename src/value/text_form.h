// The text of a value where an operator needs text (joining, substrings,
// data path components): a string is itself, null is empty, booleans are
// "true"/"false", numbers their display form, and every other kind its
// compact JSON text.
//
// Number display form: integers in decimal; NaN and infinities "null";
// integral floats within [-2^63, 2^63) as the integer plus ".0" ("3.0",
// "0.0" for -0.0); other integral floats in exponent form ("1e20"); floats
// with a fraction always positional ("0.0000001").
#pragma once

#include <string_view>

#include "value/arena.h"
#include "value/text_sink.h"
#include "value/value.h"

namespace keldra {

// The text, borrowed from static data, from the value itself or from new
// bytes in `arena`; valid as long as both are. An array or object nested too
// deep for the thread's stack marks `watch` (its text then holds null there).
std::string_view value_to_text(const ArenaValue& v, Arena& arena, WatchArg watch = {});

// Writes the display form of `n`; returns the sink's failure.
bool number_fmt(Number n, TextSink& sink);

// The display form of `n` into `out` (at least kDisplayFloatTextMax bytes,
// float_text.h); returns the length.
size_t number_display_text(Number n, char* out);

}  // namespace keldra

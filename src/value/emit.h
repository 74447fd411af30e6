// The JSON writer: compact text (no whitespace), members and elements in
// stored order, duplicate keys written as often as they occur. Integers in
// decimal; floats in their shortest round-trip digits ("1.0", "1e16", "1e-7"),
// NaN and infinities as null; date-times as their UTC text and durations as
// "{d}d:{h}h:{m}m:{s}s", both as JSON strings; tensors as
// {"tensor":{"dtype":...,"shape":[...],"data":"<base64>"}}.
#pragma once

#include <cstddef>
#include <string>

#include "value/text_sink.h"
#include "value/value.h"

namespace keldra {

// Appends the JSON text of `v` to `out`. False when the thread's stack is too
// small for the value's nesting; the text then holds null in place of the
// levels it could not reach.
[[nodiscard]] bool write_json(const ArenaValue& v, std::string& out);
// The same text for an owned value.
[[nodiscard]] bool emit_owned_json_vec(const OwnedValue& v, std::string& out);
// Appends "[", the values separated by ",", "]"; false as write_json.
[[nodiscard]] bool write_json_array(const ArenaValue* const* values, size_t count, std::string& out);

// Appends the text that write_json_value gives of
// arena_to_json_value_tagged(v) (json_bridge.h), written from the value
// itself: object keys sorted with the last of repeated keys kept, date-times
// as {"datetime": text} and durations as {"timestamp": text}, positive float
// exponents with "+". False as write_json.
[[nodiscard]] bool write_tagged_json(const ArenaValue& v, std::string& out);

// Appends the first (`from_end` false) or the last `n` bytes of write_json's
// text of `v` (the whole text when it is shorter), walking no more of the
// value than those bytes come from: a value whose parts are shared can stand
// for a text far longer than its memory. False when the thread's stack is
// too small for the part it walks.
[[nodiscard]] bool write_json_end(const ArenaValue& v, size_t n, bool from_end, std::string& out);

// Writes the JSON text of `v` to `sink` through a 128-byte staging buffer
// (pieces of 128 bytes or more that do not fit go to the sink directly).
// Returns false at the sink's first failure, after which nothing is written,
// and when the thread's stack is too small for the value's nesting (written
// as for write_json).
bool value_fmt_json(const ArenaValue& v, TextSink& sink);

// Convenience for values known to fit the stack (tests, messages): the JSON
// text as a new string, cut to null otherwise. Results leave through write_json.
std::string json_text(const ArenaValue& v);
std::string json_text(const OwnedValue& v);

}  // namespace keldra

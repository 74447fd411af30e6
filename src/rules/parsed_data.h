// Data converted once into an arena of its own, so that it can be evaluated
// many times without conversion: the payload of a data handle.
#pragma once

#include <memory>
#include <string_view>

#include "rules/error/result.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra {

// The value lives in `arena` (strings, arrays, objects) and is valid as long
// as the record; the arena is never reset. Read-only after construction.
struct ParsedData {
  Arena arena;
  ArenaValue value;
};

// JSON text read into a fresh arena whose first chunk is twice the text's
// length: the text is copied there and strings without escapes point into
// the copy. Malformed text fails with a ParseError carrying the reader's
// error text (no node ids, no operator); nothing of the arena survives.
Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text);

// A general JSON value copied into a fresh arena; fails when the thread's
// stack is too small for the value's nesting.
Result<std::unique_ptr<ParsedData>> parsed_data_from_json_value(const JsonValue& value);

}  // namespace keldra

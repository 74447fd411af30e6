// Data converted once into an arena of its own, so that it can be evaluated
// many times without conversion: the payload of a data handle.
#pragma once

#include <cstddef>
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

// JSON text read into a fresh arena whose first chunk holds at least twice
// the text's length: every string and key is copied there, so the value
// refers to nothing in `text`, and the arena holds no copy of the text's
// spaces, punctuation and numbers. The first chunk is sized near three times
// the text, which holds the values of most documents without another chunk;
// values that need more are copied once more into one chunk of their size.
// Malformed text fails with a ParseError carrying the reader's error text
// (no node ids, no operator); nothing of the arena survives.
Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text);

// The usable bytes asked for the first chunk of a text of `length` bytes:
// three times the length less a page (so that rounding the chunk to whole
// pages keeps it within three times), and never below twice the length.
size_t parsed_data_first_chunk(size_t length) noexcept;

// A general JSON value copied into a fresh arena; fails when the thread's
// stack is too small for the value's nesting.
Result<std::unique_ptr<ParsedData>> parsed_data_from_json_value(const JsonValue& value);

// A JSON value (null, booleans, numbers, strings, arrays, objects) copied
// whole, every string too, into a fresh arena of one chunk that holds the
// copy exactly and at least `min_capacity` bytes; without anything to hold
// (a scalar, an empty string) and `min_capacity` 0, the arena has no chunk.
// Fails when the thread's stack is too small for the value's nesting.
Result<std::unique_ptr<ParsedData>> parsed_data_copied(const ArenaValue& value, size_t min_capacity);

}  // namespace keldra

// Data converted once into an arena of its own, so that it can be evaluated
// many times without conversion: the payload of a data handle.
#pragma once

#include <cstddef>
#include <cstdint>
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

// JSON text read into a fresh arena that holds the values exactly, and at
// least twice the text's length: every string and key is copied there (a
// short text once, however often it occurs), so the value refers to nothing
// in `text`, and the arena holds no copy of the text's spaces, punctuation
// and numbers. Nothing but the values is faulted in (see TextRead).
// Malformed text fails with a ParseError carrying the reader's error text
// (no node ids, no operator); nothing of the arena survives.
Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text);

// The ways of parsed_data_from_text, which takes the first that applies.
enum class TextRead : uint8_t {
  // Texts of up to 4 KB: into regions kept per thread, then copied into one
  // chunk of the values' size.
  Scratch,
  // Texts of 256 KB to 10 MB: into the first chunk of the arena that grows
  // (below), the runs from its start and the strings from its end, and the
  // chunk is held whole. Handles let go leave chunks of that size to the
  // thread and to the allocator, whose pages the next handle of about the
  // same size finds faulted in; a block built in place is trimmed to a size
  // of its own, so every one is new, and at these sizes faulting it in costs
  // about as much as reading the text. Where the values do not fit:
  Chunk,
  // Into two blocks as large as the text can need (json_runs_bound), whose
  // memory is only reserved until written: the values are built in place,
  // the blocks trimmed to what they use and taken over as the arena's two
  // chunks (Arena::adopt_block). Where no such blocks can be had:
  InPlace,
  // Into an arena that grows as the values need, from a first chunk near
  // three times the text; values that outgrow it are copied once more into
  // one chunk of their size.
  Growing,
};

// parsed_data_from_text from the way given on (for tests of each way).
Result<std::unique_ptr<ParsedData>> parsed_data_from_text_by(std::string_view text, TextRead way);

// The usable bytes asked for the first chunk of the arena that grows, for a
// text of `length` bytes: three times the length less a page (so that
// rounding the chunk to whole pages keeps it within three times), and never
// below twice the length.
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

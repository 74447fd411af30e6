// The JSON reader into arena and owned values: strict grammar, exact
// positioned errors, a nesting limit of 256 levels below the top value,
// integers kept exact as int64 wherever they fit, and strings without escapes
// borrowed from the input (which must then outlive the value). Duplicate keys
// are kept, in text order.
#pragma once

#include <string_view>

#include "value/arena.h"
#include "value/expected.h"
#include "value/json_parse_error.h"
#include "value/key_index.h"
#include "value/value.h"

namespace keldra {

// Reads one value from `text` into `arena`; only whitespace may follow it.
// Strings without escapes point into `text`. Containers are exact-size runs;
// an empty array or object allocates nothing. Wide objects come with room
// for their key index, built as `indexing` says (value/key_index.h): lazily
// for data that one evaluation reads, now for data that many may read at once.
Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena,
                                                      KeyIndexing indexing = KeyIndexing::Lazy);

// The same with every string and key copied into `arena`: the value refers
// to nothing in `text`, which may go once it is read.
Expected<ArenaValue, JsonParseError> parse_json_arena_copying(std::string_view text, Arena& arena,
                                                              KeyIndexing indexing = KeyIndexing::Lazy);

// The same reading into an OwnedValue that borrows nothing. The reading
// itself holds any nesting up to its limit; the copy into owned memory
// recurses, and marks `watch` where the thread's stack is too small for it
// (arena_to_owned).
Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text, WatchArg watch = {});

}  // namespace keldra

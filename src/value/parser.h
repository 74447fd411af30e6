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

// Memory given to parse_json_regions: a region for the runs (the items of
// arrays, the entries of objects), aligned to 8, and one for the copied
// strings and keys.
struct JsonRegions {
  char* runs;
  size_t runs_bytes;
  char* strings;
  size_t strings_bytes;
};

// What parse_json_regions wrote: the bytes the value takes in each region,
// and whether they fit. When they do not, the value read is not to be used,
// but the sizes still tell the regions that hold it, so a second read into
// regions of those sizes does (a parse error is reported all the same).
struct RegionsFill {
  size_t runs_used = 0;
  size_t strings_used = 0;
  bool fit = true;
};

// The most bytes of runs that a text of `length` bytes reads into; its
// strings take at most `length` bytes.
size_t json_runs_bound(size_t length) noexcept;

// Reads like parse_json_arena_copying with KeyIndexing::Eager, into two
// regions instead of an arena: the runs (wide objects' headers and indexes
// among them) from the start of one upward, the copies of strings and keys
// (a short text once, however often it occurs) from the start of the other,
// each exactly as long as it must be, so the value lies in the first bytes
// of the two. Regions of json_runs_bound(text.size()) and text.size() bytes
// always hold it. An empty string or key points at static data.
Expected<ArenaValue, JsonParseError> parse_json_regions(std::string_view text, const JsonRegions& regions,
                                                        RegionsFill& fill);

// The same in one block of `bytes` (aligned to 8): the runs from its start
// upward, the strings from its end downward, so `fill` reports a region at
// each end of it.
Expected<ArenaValue, JsonParseError> parse_json_shared(std::string_view text, char* block, size_t bytes,
                                                       RegionsFill& fill);

// A range of memory whose bytes were copied to `to`.
struct RegionMove {
  const void* from;
  size_t bytes;
  void* to;
};

// After the regions of a value read by parse_json_regions were copied (a
// region that stayed in place moves none of its bytes): moves every address
// of the value, and of the runs it reaches (found where their addresses
// point once moved), that lies in the moved part of its region.
void relocate_json_value(ArenaValue& value, const RegionMove& runs, const RegionMove& strings);

// The same reading into an OwnedValue that borrows nothing. The reading
// itself holds any nesting up to its limit; the copy into owned memory
// recurses, and marks `watch` where the thread's stack is too small for it
// (arena_to_owned).
Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text, WatchArg watch = {});

}  // namespace keldra

#include "rules/parsed_data.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rules/error/eval_error.h"
#include "rules/error/stack_error.h"
#include "value/json_bridge.h"
#include "value/json_parse_error.h"
#include "value/key_index.h"
#include "value/parser.h"

namespace keldra {
namespace {

// The bytes of the copy: the runs of array items and object entries, and
// the strings and keys, each counted where it occurs.
struct CopySize {
  size_t runs = 0;
  size_t strings = 0;
};

// Stops descending where the thread's stack has no room, with `watch` marked.
void measure(const ArenaValue& v, CopySize& size, StackWatch& watch) {
  if (v.is_string()) {
    size.strings += v.as_string().size();
  } else if (v.is_array()) {
    if (watch.exhausted()) return;
    size.runs += v.array_size() * sizeof(ArenaValue);
    for (size_t i = 0; i < v.array_size(); ++i) measure(v.array_data()[i], size, watch);
  } else if (v.is_object()) {
    if (watch.exhausted()) return;
    const size_t n = v.object_size();
    size.runs += key_indexable(n) ? key_indexed_entries_bytes(n) + key_index_bytes(n) : n * sizeof(ObjectEntry);
    for (size_t i = 0; i < v.object_size(); ++i) {
      const ObjectEntry& e = v.object_data()[i];
      size.strings += e.key().size();
      measure(e.value, size, watch);
    }
  }
}

// Copies into two blocks taken up front, runs first and strings after, so
// no alignment padding falls between them. Where the thread's stack has no
// room (its frames are not measure's), a container copies as null with
// `watch` marked, and the copy is dropped.
class Copier {
 public:
  Copier(char* runs, char* strings, StackWatch& watch) noexcept : runs_(runs), strings_(strings), watch_(watch) {}

  ArenaValue copy(const ArenaValue& v) {
    if (v.is_string()) return ArenaValue::string(text(v.as_string()));
    if ((v.is_array() || v.is_object()) && watch_.exhausted()) return ArenaValue::null();
    if (v.is_array()) {
      const size_t n = v.array_size();
      if (n == 0) return *static_empty_array();
      auto* items = reinterpret_cast<ArenaValue*>(take(n * sizeof(ArenaValue)));
      for (size_t i = 0; i < n; ++i) ::new (&items[i]) ArenaValue(copy(v.array_data()[i]));
      return ArenaValue::array(items, n);
    }
    if (v.is_object()) {
      const size_t n = v.object_size();
      if (n == 0) return *static_empty_object();
      const bool wide = key_indexable(n);
      auto* entries = wide ? key_indexed_entries_at(take(key_indexed_entries_bytes(n)), nullptr)
                           : reinterpret_cast<ObjectEntry*>(take(n * sizeof(ObjectEntry)));
      for (size_t i = 0; i < n; ++i) {
        const ObjectEntry& e = v.object_data()[i];
        const std::string_view key = text(e.key());
        ::new (&entries[i]) ObjectEntry(key, copy(e.value));
      }
      // The entries keep their order: keys unique and sorted stay so.
      if (!wide) return v.object_keys_sorted() ? ArenaValue::sorted_object(entries, n) : ArenaValue::object(entries, n);
      (void)build_key_index_at(take(key_index_bytes(n)), entries, n);
      return ArenaValue::key_indexed_object(entries, n);
    }
    return v;
  }

 private:
  char* take(size_t bytes) noexcept {
    char* p = runs_;
    runs_ += bytes;
    return p;
  }
  std::string_view text(std::string_view s) noexcept {
    char* p = strings_;
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    strings_ += s.size();
    return {p, s.size()};
  }

  char* runs_;
  char* strings_;
  StackWatch& watch_;
};

}  // namespace

Result<std::unique_ptr<ParsedData>> parsed_data_copied(const ArenaValue& value, size_t min_capacity) {
  CopySize size;
  StackWatch watch;
  measure(value, size, watch);
  KELDRA_TRY(data_fit_stack(watch));
  const size_t total = size.runs + size.strings;
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(std::max(total, min_capacity)), ArenaValue::null()});
  char* runs = total ? static_cast<char*>(data->arena.alloc(size.runs, alignof(ObjectEntry))) : nullptr;
  char* strings = total ? static_cast<char*>(data->arena.alloc(size.strings, 1)) : nullptr;
  data->value = Copier(runs, strings, watch).copy(value);
  KELDRA_TRY(data_fit_stack(watch));
  return data;
}

size_t parsed_data_first_chunk(size_t length) noexcept {
  constexpr size_t kPage = 4096;
  const size_t twice = length * 2;
  const size_t thrice = length * 3;
  return thrice - kPage > twice && thrice > kPage ? thrice - kPage : std::max(twice, thrice);
}

namespace {

Unexpected<EvalError> text_parse_error(const JsonParseError& e) {
  return unexpected(parse_error(json_parse_error_text(e)));
}

// The text read into an arena that grows as the values need: a first chunk
// near three times the text, and where the values outgrew it, an exact copy.
Result<std::unique_ptr<ParsedData>> read_growing(std::string_view text) {
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(parsed_data_first_chunk(text.size())), ArenaValue::null()});
  auto parsed = parse_json_arena_copying(text, data->arena, KeyIndexing::Eager);
  if (!parsed.has_value()) return text_parse_error(parsed.error());
  data->value = parsed.value();
  // Values that outgrew the first chunk spilled into a second of twice its
  // size or more: an exact copy holds them in a fraction of that. Where the
  // stack is too small for the copy's recursion, the spilled arena stays.
  if (data->arena.chunk_count() > 1) {
    if (auto exact = parsed_data_copied(data->value, 0)) return exact;
  }
  return data;
}

size_t round16(size_t n) noexcept { return (n + 15) & ~size_t{15}; }

// A block from std::malloc that no arena took yet.
struct FreeBlock {
  void operator()(char* p) const noexcept { std::free(p); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// `usable` bytes and an arena chunk's bookkeeping, or null.
Block new_block(size_t usable) {
  if (usable > Arena::kMaxRequest) return nullptr;
  return Block(static_cast<char*>(std::malloc(round16(usable) + Arena::kBlockBookkeeping)));
}

// The usable bytes of a text handle's arena: the values', and at least
// twice the text's length.
size_t floor_bytes(std::string_view text) noexcept {
  return text.size() > Arena::kMaxRequest / 2 ? Arena::kMaxRequest : 2 * text.size();
}

// The regions that texts of up to kScratchText bytes are read into, kept
// per thread: as a text's value lies in a fraction of them, it is copied
// into one chunk of its size, not given back piece by piece.
constexpr size_t kScratchText = 4096;
struct ScratchRegions {
  std::unique_ptr<char[]> bytes;  // json_runs_bound(kScratchText) for runs, then kScratchText for strings
  bool busy = false;
};
thread_local ScratchRegions t_regions;

// Null where the way does not apply (a long text, the regions in use).
Result<std::unique_ptr<ParsedData>> read_via_scratch(std::string_view text, bool& applies) {
  ScratchRegions& scratch = t_regions;
  applies = text.size() <= kScratchText && !scratch.busy;
  if (!applies) return nullptr;
  const size_t runs_room = json_runs_bound(kScratchText);
  if (!scratch.bytes) scratch.bytes.reset(new char[runs_room + kScratchText]);
  scratch.busy = true;
  struct Release {
    bool& busy;
    ~Release() { busy = false; }
  } release{scratch.busy};
  char* const runs = scratch.bytes.get();
  char* const strings = runs + runs_room;
  RegionsFill fill;
  auto parsed = parse_json_regions(text, {runs, runs_room, strings, kScratchText}, fill);
  if (!parsed.has_value()) return text_parse_error(parsed.error());
  if (!fill.fit) return read_growing(text);
  const size_t usable = round16(std::max(fill.runs_used + fill.strings_used, floor_bytes(text)));
  Block block = new_block(usable);
  if (!block) throw OutOfMemory();
  char* const to = block.get();
  if (fill.runs_used != 0) std::memcpy(to, runs, fill.runs_used);
  if (fill.strings_used != 0) std::memcpy(to + fill.runs_used, strings, fill.strings_used);
  ArenaValue value = parsed.value();
  relocate_json_value(value, {runs, fill.runs_used, to}, {strings, fill.strings_used, to + fill.runs_used});
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(), value});
  (void)data->arena.adopt_block(block.release(), usable + Arena::kBlockBookkeeping, usable);
  return data;
}

// Into two blocks as large as the text can need (their memory is only
// reserved until it is written), trimmed to what the values use and taken
// over as they are: nothing is copied and nothing but the values is faulted
// in. Null where no such blocks can be had.
Result<std::unique_ptr<ParsedData>> read_in_place(std::string_view text) {
  const size_t runs_room = json_runs_bound(text.size());
  const size_t strings_room = text.size();
  Block runs = new_block(runs_room);
  Block strings = runs ? new_block(strings_room) : nullptr;
  if (!strings) return nullptr;
  RegionsFill fill;
  auto parsed = parse_json_regions(text, {runs.get(), runs_room, strings.get(), strings_room}, fill);
  if (!parsed.has_value()) return text_parse_error(parsed.error());
  if (!fill.fit) return nullptr;
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(), parsed.value()});
  // The strings' chunk first, then the runs', which makes up the floor.
  const size_t strings_usable = round16(fill.strings_used);
  const size_t runs_usable =
      round16(std::max(fill.runs_used, floor_bytes(text) - std::min(floor_bytes(text), strings_usable)));
  // Where the allocator moved a block to trim it, the value follows.
  auto adopt = [&](Block& block, size_t room, size_t used, size_t usable) -> RegionMove {
    char* const from = block.get();
    void* const to = data->arena.adopt_block(block.release(), round16(room) + Arena::kBlockBookkeeping, usable);
    return {from, to != from ? used : 0, to};
  };
  const RegionMove strings_moved =
      fill.strings_used != 0 ? adopt(strings, strings_room, fill.strings_used, strings_usable) : RegionMove{};
  const RegionMove runs_moved = adopt(runs, runs_room, fill.runs_used, runs_usable);
  if (strings_moved.bytes != 0 || runs_moved.bytes != 0) relocate_json_value(data->value, runs_moved, strings_moved);
  return data;
}

// Into one block of the size the values take (`need`, what a first read of
// the same text found). Null where no block can be had.
Result<std::unique_ptr<ParsedData>> read_exactly(std::string_view text, const RegionsFill& need) {
  const size_t usable = round16(std::max(need.runs_used + need.strings_used, floor_bytes(text)));
  Block block = new_block(usable);
  if (!block) return nullptr;
  char* const at = block.get();
  RegionsFill fill;
  auto parsed = parse_json_regions(text, {at, need.runs_used, at + need.runs_used, need.strings_used}, fill);
  if (!parsed.has_value()) return text_parse_error(parsed.error());
  if (!fill.fit) return nullptr;
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(), parsed.value()});
  (void)data->arena.adopt_block(block.release(), usable + Arena::kBlockBookkeeping, usable);
  return data;
}

// Into the first chunk of the arena that grows, the runs from its start and
// the strings from its end, held whole; where the values do not fit, into a
// block of their size, which the first read measured.
Result<std::unique_ptr<ParsedData>> read_into_chunk(std::string_view text) {
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(parsed_data_first_chunk(text.size())), ArenaValue::null()});
  const size_t bytes = data->arena.allocated_bytes();
  char* const block = static_cast<char*>(data->arena.alloc(bytes, 16));
  RegionsFill fill;
  auto parsed = parse_json_shared(text, block, bytes, fill);
  if (!parsed.has_value()) return text_parse_error(parsed.error());
  if (!fill.fit) return read_exactly(text, fill);
  data->value = parsed.value();
  return data;
}

// The texts read into one chunk (TextRead::Chunk).
constexpr size_t kChunkTextMin = size_t{256} << 10;
constexpr size_t kChunkTextMax = size_t{10} << 20;

}  // namespace

Result<std::unique_ptr<ParsedData>> parsed_data_from_text_by(std::string_view text, TextRead way) {
  if (way == TextRead::Scratch) {
    bool applies = false;
    auto data = read_via_scratch(text, applies);
    if (applies) return data;
  }
  if (way == TextRead::Scratch || way == TextRead::Chunk) {
    if (way == TextRead::Chunk || (text.size() > kChunkTextMin && text.size() <= kChunkTextMax)) {
      auto data = read_into_chunk(text);
      if (!data || *data) return data;
    }
  }
  if (way != TextRead::Growing) {
    auto data = read_in_place(text);
    if (!data || *data) return data;
  }
  return read_growing(text);
}

Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text) {
  return parsed_data_from_text_by(text, TextRead::Scratch);
}

Result<std::unique_ptr<ParsedData>> parsed_data_from_json_value(const JsonValue& value) {
  auto data = std::make_unique<ParsedData>();
  StackWatch watch;
  data->value = json_value_to_arena_copied(value, data->arena, watch);
  KELDRA_TRY(data_fit_stack(watch));
  return data;
}

}  // namespace keldra

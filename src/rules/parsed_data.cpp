#include "rules/parsed_data.h"

#include <algorithm>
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

Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text) {
  auto data =
      std::make_unique<ParsedData>(ParsedData{Arena(parsed_data_first_chunk(text.size())), ArenaValue::null()});
  auto parsed = parse_json_arena_copying(text, data->arena, KeyIndexing::Eager);
  if (!parsed.has_value()) return unexpected(parse_error(json_parse_error_text(parsed.error())));
  data->value = parsed.value();
  // Values that outgrew the first chunk spilled into a second of twice its
  // size or more: an exact copy holds them in a fraction of that. Where the
  // stack is too small for the copy's recursion, the spilled arena stays.
  if (data->arena.chunk_count() > 1) {
    if (auto exact = parsed_data_copied(data->value, 0)) return exact;
  }
  return data;
}

Result<std::unique_ptr<ParsedData>> parsed_data_from_json_value(const JsonValue& value) {
  auto data = std::make_unique<ParsedData>();
  StackWatch watch;
  data->value = json_value_to_arena_copied(value, data->arena, watch);
  KELDRA_TRY(data_fit_stack(watch));
  return data;
}

}  // namespace keldra

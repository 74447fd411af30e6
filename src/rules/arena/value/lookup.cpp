#include "rules/arena/value/lookup.h"

#include "value/key_index.h"

namespace keldra {

namespace {

// Plain byte-string order: the first differing byte decides, else the shorter key is smaller.
int compare_keys(const ObjectEntry& e, std::string_view key) noexcept {
  const size_t a = e.key_len;
  const size_t b = key.size();
  const size_t common = a < b ? a : b;
  if (common != 0) {
    const int c = std::memcmp(e.key_ptr, key.data(), common);
    if (c != 0) return c;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool keys_equal(const ObjectEntry& e, std::string_view key) noexcept {
  return e.key_len == key.size() && key_bytes_equal(e.key_ptr, key.data(), key.size());
}

thread_local uint64_t tls_scanned = 0;

// The first entry with `key` after a miss of the search, or n: the scan, or
// the object's key index, which a scan may build; none in an object whose
// keys are sorted and unique, where the search has looked everywhere.
size_t first_after_miss(const ArenaValue& object, std::string_view key) noexcept {
  const ObjectEntry* entries = object.object_data();
  const size_t n = object.object_size();
  if (object.object_keys_sorted()) return n;
  const bool indexed = object.object_has_key_index();
  if (indexed) {
    if (const KeyIndex* index = key_index_header(entries).index) return key_index_find(*index, entries, n, key);
  }
  if (!indexed) {
    const size_t i = scan_keys(entries, n, key);
    tls_scanned += i < n ? i + 1 : n;
    return i;
  }
  // The scan's work counts towards the index: its entries, and the bytes of
  // the keys of the key's length it compared.
  const size_t len = key.size();
  uint64_t compared = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    if (entries[i].key_len != len) continue;
    compared += len;
    if (key_bytes_equal(entries[i].key_ptr, key.data(), len)) break;
  }
  const size_t read = i < n ? i + 1 : n;
  tls_scanned += read;
  key_index_note_scan(entries, n, read + compared / kKeyIndexBytesPerUnit);
  return i;
}

// The index of a wide object that holds each of its keys once: the entry it
// names is the one entry the search would find, so it answers first. Null
// for any other object.
const KeyIndex* unique_key_index(const ArenaValue& object) noexcept {
  if (!object.object_has_key_index()) return nullptr;
  const KeyIndex* index = key_index_header(object.object_data()).index;
  return index != nullptr && index->repeats == 0 ? index : nullptr;
}

}  // namespace

uint64_t lookup_scanned_entries() noexcept { return tls_scanned; }

KeySearch search_sorted_keys(const ObjectEntry* entries, size_t n, std::string_view key) noexcept {
  size_t lo = 0;
  size_t hi = n;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = compare_keys(entries[mid], key);
    if (c > 0) {
      hi = mid;
    } else if (c < 0) {
      lo = mid + 1;
    } else {
      size_t i = mid;
      while (i > 0 && keys_equal(entries[i - 1], key)) --i;
      return {true, i};
    }
  }
  return {false, lo};
}

const ArenaValue* lookup_key(const ArenaValue& object, std::string_view key) noexcept {
  const ObjectEntry* entries = object.object_data();
  const size_t n = object.object_size();
  if (const KeyIndex* index = unique_key_index(object)) {
    const size_t i = key_index_find(*index, entries, n, key);
    return i < n ? &entries[i].value : nullptr;
  }
  const KeySearch s = search_sorted_keys(entries, n, key);
  if (s.found) return &entries[s.index].value;
  const size_t i = first_after_miss(object, key);
  return i < n ? &entries[i].value : nullptr;
}

std::optional<size_t> lookup_key_index(const ArenaValue& object, std::string_view key) noexcept {
  const ObjectEntry* entries = object.object_data();
  const size_t n = object.object_size();
  if (n < kLookupSortedMin) {
    const size_t i = scan_keys(entries, n, key);
    if (i < n) return i;
    return std::nullopt;
  }
  if (const KeyIndex* index = unique_key_index(object)) {
    const size_t i = key_index_find(*index, entries, n, key);
    if (i < n) return i;
    return std::nullopt;
  }
  const KeySearch s = search_sorted_keys(entries, n, key);
  if (s.found) return s.index;
  const size_t i = first_after_miss(object, key);
  if (i < n) return i;
  return std::nullopt;
}

}  // namespace keldra

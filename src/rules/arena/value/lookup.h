// Key lookup among the entries of an arena object.
//
// Objects keep their entries in order and may hold a key twice, so a lookup
// is a scan for the first entry with the same bytes. Objects made from host
// values arrive with their keys in ascending byte order, so from
// `kLookupSortedMin` entries on a binary search is tried first; a miss of the
// search proves nothing (the object need not be sorted) and is followed by
// the scan, or, for a wide object made with room for one, by its key
// index, which finds the entry the scan would (value/key_index.h); in an
// object marked as sorted with unique keys (`ArenaValue::sorted_object`) a
// miss is final. An index over keys held once each answers before the
// search: there both find the one entry of a key.
// Nothing here fails; only a scan of an indexed object may build its index,
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "value/value.h"

namespace keldra {

// Objects with at least this many entries are searched before they are scanned.
inline constexpr size_t kLookupSortedMin = 32;

// Whether `entry_key` (bytes, len) equals `key`; the caller has already
// compared the lengths. Keys up to 16 bytes take two overlapping loads a
// side (the first byte and the last two below 4 bytes), never reading past
// either text.
[[gnu::always_inline]] inline bool key_bytes_equal_inline(const char* a, const char* b, size_t len) noexcept {
  auto load16 = [](const char* p) { uint16_t v; std::memcpy(&v, p, 2); return v; };
  auto load32 = [](const char* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
  auto load64 = [](const char* p) { uint64_t v; std::memcpy(&v, p, 8); return v; };
  if (len < 4) {
    if (len == 0) return true;
    if (a[0] != b[0]) return false;
    return len == 1 || load16(a + len - 2) == load16(b + len - 2);
  }
  if (len < 8) return load32(a) == load32(b) && load32(a + len - 4) == load32(b + len - 4);
  if (len <= 16) return load64(a) == load64(b) && load64(a + len - 8) == load64(b + len - 8);
  return std::memcmp(a, b, len) == 0;
}

// The same, inlined where the compiler chooses.
inline bool key_bytes_equal(const char* a, const char* b, size_t len) noexcept { return key_bytes_equal_inline(a, b, len); }

// Index of the first entry whose key equals `key`, or `n` when none does.
inline size_t scan_keys(const ObjectEntry* entries, size_t n, std::string_view key) noexcept {
  const size_t len = key.size();
  for (size_t i = 0; i < n; ++i) {
    if (entries[i].key_len == len && key_bytes_equal(entries[i].key_ptr, key.data(), len)) return i;
  }
  return n;
}

struct KeySearch {
  bool found;
  size_t index;  // the entry found; on a miss, where the key would go
};

// Binary search in byte order. On a hit, walks back over equal neighbours,
// so in a sorted object the first of a run of equal keys is the answer.
KeySearch search_sorted_keys(const ObjectEntry* entries, size_t n, std::string_view key) noexcept;

// The value of the object's matching entry, or null: the binary search
// first (a key index over unique keys before it); after a miss the key
// index where the object has one, else the scan.
const ArenaValue* lookup_key(const ArenaValue& object, std::string_view key) noexcept;

// The position of the object's matching entry, or nothing: the search first
// for objects of `kLookupSortedMin` entries or more, then as `lookup_key`;
// the scan for smaller objects.
std::optional<size_t> lookup_key_index(const ArenaValue& object, std::string_view key) noexcept;

// The entries this thread's lookups have read by scans after a miss of the
// search, in all: the work a key index spares, for tests that count it.
uint64_t lookup_scanned_entries() noexcept;

// The value found under `key` in an object: the scan below
// `kLookupSortedMin` entries, `lookup_key` from there on. Null for a miss.
[[gnu::always_inline]] inline const ArenaValue* object_find(const ArenaValue& object, std::string_view key) noexcept {
  const ObjectEntry* e = object.object_data();
  const size_t n = object.object_size();
  if (n >= kLookupSortedMin) [[unlikely]]
    return lookup_key(object, key);
  const size_t len = key.size();
  for (const ObjectEntry* end = e + n; e != end; ++e) {
    if (e->key_len == len && key_bytes_equal_inline(e->key_ptr, key.data(), len)) return &e->value;
  }
  return nullptr;
}

// Whether `value` is an object holding an entry with `key` (its value may be null).
inline bool has_key(const ArenaValue& value, std::string_view key) noexcept {
  return value.is_object() && object_find(value, key) != nullptr;
}

}  // namespace keldra

// The key index of a wide object: a hash table from each key of the object
// to its first entry, which answers in about one probe what a scan of the
// entries answers in time that grows with the object's width.
//
// Every object the engine makes with `kKeyIndexMin` entries or more (up to
// `kKeyIndexMax`) is made with a `KeyIndexHeader` in the record before its
// first entry, and its value is marked (`ArenaValue::object_has_key_index`):
// objects read from JSON text or copied into a data handle, the ready forms
// of a rule's literals, and the objects an evaluation makes (templates,
// filtered objects, owned values brought into its arena). Objects converted
// from host values, and the parts of them a rule reads, arrive with unique
// keys in byte order (`ArenaValue::sorted_object`) and need none. The
// lookups keep their order (the binary search first) and take the index
// where they would scan, after a miss of the search; an index that records
// no repeated key (`KeyIndex::repeats`) answers before the search, which
// could only find the same one entry.
//
// Invariants:
// - An index, once recorded in the header, maps every key of the object to
//   the position of its first entry (the entry a scan in entry order finds)
//   and knows no other key; the object's entries never change once made.
// - The index lies in the memory that holds the object (its arena, or a
//   handle's regions) and lives as long as the object; nothing frees it on
//   its own.
// - `KeyIndexing::Eager` builds the index as the object is made, and nothing
//   writes the header again: for objects that several evaluations read,
//   possibly at once on several threads: a data handle's, and a compiled
//   rule's literals (their index lies in the program's literal storage, so
//   it is part of the memory the rule holds). Such objects stay read-only.
// - `KeyIndexing::Lazy` leaves it to the lookups: once the scans after
//   misses of one object have done `kKeyIndexLazyScans` times the work of
//   the build (one unit per entry and per 64 bytes of a key, which the
//   build hashes and a scan compares), that scan builds the index in the
//   arena the header names, and the header names none from then on. So an
//   object whose keys are long is indexed only once its scans have read as
//   much as the build will. Such objects belong to one evaluation
//   (its data text read into the evaluation's arena, the objects it makes
//   there), and the arena and its values to the one thread that runs it, so
//   these writes race with nothing. Objects that several threads may read
//   at once must be made with `Eager`.
// - A build that cannot get memory, or whose table would take more than
//   `kKeyIndexMaxProbes` probes per key on average (keys crafted to
//   collide), records no index: the lookups scan, as without one.
// The hash is seeded from the addresses of the table and of this code, so
// that keys cannot be chosen in advance to collide; no answer depends on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// Objects of this many entries or more, up to `kKeyIndexMax`, are made
// with room for an index; narrower ones are scanned.
inline constexpr size_t kKeyIndexMin = 64;
inline constexpr size_t kKeyIndexMax = size_t{1} << 30;
// A lazy index is built once the scans of its object have done this many
// times the work of the build: for short keys a few misses, about half of
// what the build costs (some eight scans), so that an object missed once or
// twice is not indexed and one that is looked up more waits little for its
// index.
inline constexpr uint64_t kKeyIndexLazyScans = 4;
// The key bytes that count as one unit of a build's or a scan's work.
inline constexpr uint64_t kKeyIndexBytesPerUnit = 64;
// The probes past the first that a build may take per key on average
// before it gives up.
inline constexpr uint64_t kKeyIndexMaxProbes = 8;

inline constexpr bool key_indexable(size_t n) noexcept { return n >= kKeyIndexMin && n <= kKeyIndexMax; }

// The table: a power-of-two number of 32-bit slots after this record. A
// slot holds 0 (empty) or, in the bits of `position_mask`, the entry's
// position + 1, and above them bits of the key's hash.
struct KeyIndex {
  uint64_t seed;
  uint32_t mask;  // slots - 1
  uint32_t position_mask;
  // Whether the object holds some key twice. Without, its one entry of a
  // key is what the binary search would find, and the index may answer first.
  uint64_t repeats;

  uint32_t* slots() noexcept { return reinterpret_cast<uint32_t*>(this + 1); }
  const uint32_t* slots() const noexcept { return reinterpret_cast<const uint32_t*>(this + 1); }
};
static_assert(sizeof(KeyIndex) == 24);

// The record before the first entry of an object made with room for an index.
struct KeyIndexHeader {
  const KeyIndex* index;  // null until built, and where a build gave up
  Arena* arena;           // where a lazy build allocates; null: no build to come
  // The work scans after misses may still do before a lazy build; 0 until
  // the first such scan, which sets it.
  uint64_t scans_left;
};
static_assert(sizeof(KeyIndexHeader) % alignof(ObjectEntry) == 0);

// The header of an object made with room for an index.
inline KeyIndexHeader& key_index_header(const ObjectEntry* entries) noexcept {
  // The header and the entries are one block of the arena, written by its
  // builder; the entries are handed out as const, the header is not.
  return *reinterpret_cast<KeyIndexHeader*>(reinterpret_cast<char*>(const_cast<ObjectEntry*>(entries)) -
                                            sizeof(KeyIndexHeader));
}

// The bytes of `n` entries with their header, and of their index.
constexpr size_t key_indexed_entries_bytes(size_t n) noexcept {
  return sizeof(KeyIndexHeader) + n * sizeof(ObjectEntry);
}
size_t key_index_bytes(size_t n) noexcept;

// The entries of a block of key_indexed_entries_bytes(n) bytes, aligned for
// entries, whose header starts empty: lazy when it names `lazy_arena` (the
// arena that holds the block), eager (no build to come) without.
ObjectEntry* key_indexed_entries_at(void* block, Arena* lazy_arena) noexcept;

// Room for `n` entries with their header, from `arena`; a lazy header names
// `arena`.
ObjectEntry* alloc_key_indexed_entries(Arena& arena, size_t n, KeyIndexing indexing);

// Room for the entries of an object of up to `capacity` entries, from
// `arena`: with a header in front where `capacity` is wide
// (`key_indexable`), whose index comes as `indexing` says. Write the
// entries, then make the object with `object_of_entries`.
inline ObjectEntry* alloc_object_entries(Arena& arena, size_t capacity, KeyIndexing indexing) {
  if (key_indexable(capacity)) [[unlikely]]
    return alloc_key_indexed_entries(arena, capacity, indexing);
  return arena.alloc_array<ObjectEntry>(capacity);
}

// A wide object over `n` entries that have their header: marked, and with
// an eager index built now, in `arena`.
ArenaValue key_indexed_object_in(Arena& arena, const ObjectEntry* entries, size_t n, KeyIndexing indexing);

// The object of the first `n` written entries of alloc_object_entries'
// room for `capacity`: marked as having its header where the room has one
// and `n` is wide too, a plain object otherwise.
inline ArenaValue object_of_entries(Arena& arena, const ObjectEntry* entries, size_t n, size_t capacity,
                                    KeyIndexing indexing) {
  if (key_indexable(capacity) && n >= kKeyIndexMin) [[unlikely]]
    return key_indexed_object_in(arena, entries, n, indexing);
  return ArenaValue::object(entries, n);
}
inline ArenaValue object_of_entries(Arena& arena, const ObjectEntry* entries, size_t n, KeyIndexing indexing) {
  return object_of_entries(arena, entries, n, n, indexing);
}

// Gives alloc_object_entries' room for `capacity` back where it is still
// the arena's newest allocation.
void release_object_entries(Arena& arena, const ObjectEntry* entries, size_t capacity) noexcept;

// Builds the index of the `n` written entries into `memory`
// (key_index_bytes(n) bytes, aligned to 8) and records it in their header;
// returns false, recording nothing, where the keys collide beyond the bound
// (`probes`: the probes past the first that the build may take in all).
bool build_key_index_at(void* memory, const ObjectEntry* entries, size_t n) noexcept;
bool build_key_index_at(void* memory, const ObjectEntry* entries, size_t n, uint64_t probes) noexcept;

// The same with the memory taken from `arena`, and given back when the
// build gives up. Fails as the arena fails.
void build_key_index(Arena& arena, const ObjectEntry* entries, size_t n);

// The position of the first entry with `key`, or `n` when no entry has it.
size_t key_index_find(const KeyIndex& index, const ObjectEntry* entries, size_t n, std::string_view key) noexcept;

// Counts a scan after a miss that did `units` of work (entries read, and a
// unit per kKeyIndexBytesPerUnit bytes of the keys it compared); once the
// scans have passed their allowance, builds a lazy index (without memory
// for it, none).
void key_index_note_scan(const ObjectEntry* entries, size_t n, uint64_t units) noexcept;

// The bytes of keys this thread's builds have hashed, in all: for tests
// that count the work of lazy builds.
uint64_t key_index_hashed_bytes() noexcept;

}  // namespace keldra

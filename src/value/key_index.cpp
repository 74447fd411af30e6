#include "value/key_index.h"

#include <bit>
#include <cstring>
#include <new>

namespace keldra {

namespace {

uint64_t load64(const char* p) noexcept {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t load32(const char* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The two halves of the 128-bit product, folded.
uint64_t fold_mul(uint64_t a, uint64_t b) noexcept {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t kMulA = 0xa0761d6478bd642full;
constexpr uint64_t kMulB = 0xe7037ed1a0b428dbull;
constexpr uint64_t kMulC = 0x9e3779b97f4a7c15ull;

// The key's length and bytes, eight at a time, the last one to eight in
// one word, each folded into the seeded state.
uint64_t key_hash(const char* p, size_t n, uint64_t seed) noexcept {
  uint64_t h = seed ^ (static_cast<uint64_t>(n) * kMulC);
  while (n > 8) {
    h = fold_mul(h ^ load64(p), kMulA);
    p += 8;
    n -= 8;
  }
  uint64_t tail = 0;
  if (n >= 4) {
    tail = static_cast<uint64_t>(load32(p)) << 32 | load32(p + n - 4);
  } else if (n > 0) {
    tail = static_cast<uint64_t>(static_cast<uint8_t>(p[0])) << 16 |
           static_cast<uint64_t>(static_cast<uint8_t>(p[n >> 1])) << 8 | static_cast<uint8_t>(p[n - 1]);
  }
  return fold_mul(h ^ tail, kMulB);
}

bool same_key(const ObjectEntry& e, const char* key, size_t len) noexcept {
  return e.key_len == len && (len == 0 || std::memcmp(e.key_ptr, key, len) == 0);
}

thread_local uint64_t tls_hashed = 0;

// At most two thirds of the slots in use.
size_t slot_count(size_t n) noexcept { return std::bit_ceil(n + n / 2 + 1); }

// Where this table's hash starts: the table's address and this code's, so
// that neither is known before the process runs.
uint64_t seed_for(const void* table) noexcept {
  return fold_mul(reinterpret_cast<uintptr_t>(table) ^ kMulC, reinterpret_cast<uintptr_t>(&key_hash) | 1);
}

}  // namespace

uint64_t key_index_hashed_bytes() noexcept { return tls_hashed; }

size_t key_index_bytes(size_t n) noexcept { return sizeof(KeyIndex) + slot_count(n) * sizeof(uint32_t); }

ObjectEntry* key_indexed_entries_at(void* block, Arena* lazy_arena) noexcept {
  ::new (block) KeyIndexHeader{nullptr, lazy_arena, 0};
  return reinterpret_cast<ObjectEntry*>(static_cast<char*>(block) + sizeof(KeyIndexHeader));
}

ObjectEntry* alloc_key_indexed_entries(Arena& arena, size_t n, KeyIndexing indexing) {
  void* block = arena.alloc(key_indexed_entries_bytes(n), alignof(ObjectEntry));
  return key_indexed_entries_at(block, indexing == KeyIndexing::Lazy ? &arena : nullptr);
}

ArenaValue key_indexed_object_in(Arena& arena, const ObjectEntry* entries, size_t n, KeyIndexing indexing) {
  if (indexing == KeyIndexing::Eager) build_key_index(arena, entries, n);
  return ArenaValue::key_indexed_object(entries, n);
}

void release_object_entries(Arena& arena, const ObjectEntry* entries, size_t capacity) noexcept {
  if (!key_indexable(capacity)) {
    (void)arena.try_release_last(entries, capacity * sizeof(ObjectEntry));
    return;
  }
  (void)arena.try_release_last(&key_index_header(entries), key_indexed_entries_bytes(capacity));
}

bool build_key_index_at(void* memory, const ObjectEntry* entries, size_t n) noexcept {
  return build_key_index_at(memory, entries, n, kKeyIndexMaxProbes * n);
}

bool build_key_index_at(void* memory, const ObjectEntry* entries, size_t n, uint64_t probes) noexcept {
  const size_t slots = slot_count(n);
  auto* index = ::new (memory)
      KeyIndex{seed_for(memory), static_cast<uint32_t>(slots - 1), static_cast<uint32_t>(std::bit_ceil(n + 1) - 1), 0};
  uint32_t* table = index->slots();
  std::memset(table, 0, slots * sizeof(uint32_t));
  const uint32_t positions = index->position_mask;
  // The hashes of the next keys, their slots fetched ahead: a wide table
  // lies beyond the nearest caches, and its slots are met at random.
  constexpr size_t kAhead = 16;
  uint64_t ahead[kAhead];
  const auto hash_at = [&](size_t i) {
    const uint64_t h = key_hash(entries[i].key_ptr, entries[i].key_len, index->seed);
    __builtin_prefetch(&table[h & index->mask], 1);
    return h;
  };
  for (size_t i = 0; i < n; ++i) tls_hashed += entries[i].key_len;
  for (size_t i = 0; i < kAhead && i < n; ++i) ahead[i] = hash_at(i);
  for (size_t i = 0; i < n; ++i) {
    const ObjectEntry& e = entries[i];
    const uint64_t h = ahead[i % kAhead];
    if (i + kAhead < n) ahead[i % kAhead] = hash_at(i + kAhead);
    const uint32_t tag = static_cast<uint32_t>(h >> 32) & ~positions;
    for (size_t s = h & index->mask;; s = (s + 1) & index->mask) {
      const uint32_t v = table[s];
      if (v == 0) {
        table[s] = tag | static_cast<uint32_t>(i + 1);
        break;
      }
      // A later copy of a key keeps the first's slot.
      if ((v & ~positions) == tag && same_key(entries[(v & positions) - 1], e.key_ptr, e.key_len)) {
        index->repeats = 1;
        break;
      }
      if (probes-- == 0) return false;
    }
  }
  key_index_header(entries).index = index;
  return true;
}

void build_key_index(Arena& arena, const ObjectEntry* entries, size_t n) {
  const size_t bytes = key_index_bytes(n);
  void* memory = arena.alloc(bytes, alignof(KeyIndex));
  if (!build_key_index_at(memory, entries, n)) (void)arena.try_release_last(memory, bytes);
}

size_t key_index_find(const KeyIndex& index, const ObjectEntry* entries, size_t n, std::string_view key) noexcept {
  const uint32_t* table = index.slots();
  const uint32_t positions = index.position_mask;
  const uint64_t h = key_hash(key.data(), key.size(), index.seed);
  const uint32_t tag = static_cast<uint32_t>(h >> 32) & ~positions;
  for (size_t s = h & index.mask;; s = (s + 1) & index.mask) {
    const uint32_t v = table[s];
    if (v == 0) return n;
    if ((v & ~positions) == tag) {
      const size_t at = (v & positions) - 1;
      if (same_key(entries[at], key.data(), key.size())) return at;
    }
  }
}

void key_index_note_scan(const ObjectEntry* entries, size_t n, uint64_t units) noexcept {
  KeyIndexHeader& header = key_index_header(entries);
  if (header.arena == nullptr) return;
  if (header.scans_left == 0) {
    // The build's work: its entries and the bytes of its long keys.
    uint64_t build = n;
    for (size_t i = 0; i < n; ++i) build += entries[i].key_len / kKeyIndexBytesPerUnit;
    header.scans_left = kKeyIndexLazyScans * build;
  }
  if (units < header.scans_left) {
    header.scans_left -= units;
    return;
  }
  Arena& arena = *header.arena;
  header.arena = nullptr;  // one build, whatever comes of it
  try {
    build_key_index(arena, entries, n);
  } catch (const std::bad_alloc&) {
    // Without memory for the index the lookups go on scanning; the arena is
    // unchanged by the failed request.
  }
}

}  // namespace keldra

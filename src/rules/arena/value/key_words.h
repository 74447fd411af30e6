// A key read once into the words its comparison needs, for loops that
// compare one key with the keys of many entries: whether a text of the
// key's length holds the key's bytes takes one or two loads of that text
// (overlapping where the length is no power of two, never past its last
// byte) and none of the key. Keys longer than 16 bytes, and the empty key,
// are compared by their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "value/value.h"

namespace keldra {

// The width of the words a key of `n` bytes is compared by: 1, 2, 4 or 8,
// 0 for the empty key and kLongKey for keys of more than 16 bytes.
inline constexpr uint8_t kLongKey = 255;
constexpr uint8_t key_width(size_t n) noexcept {
  return n == 0 ? 0 : n == 1 ? 1 : n < 4 ? 2 : n < 8 ? 4 : n <= 16 ? 8 : kLongKey;
}

namespace key_words_detail {

template <class W>
[[gnu::always_inline]] inline uint64_t load_word(const char* p) noexcept {
  W v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <uint8_t W>
[[gnu::always_inline]] inline uint64_t load_as(const char* p) noexcept {
  if constexpr (W == 1) return load_word<uint8_t>(p);
  if constexpr (W == 2) return load_word<uint16_t>(p);
  if constexpr (W == 4) return load_word<uint32_t>(p);
  return load_word<uint64_t>(p);
}

}  // namespace key_words_detail

class KeyWords {
 public:
  KeyWords() noexcept = default;
  explicit KeyWords(std::string_view key) noexcept : width_(key_width(key.size())) {
    using key_words_detail::load_as;
    const char* k = key.data();
    const size_t n = key.size();
    switch (width_) {
      case 1: head_ = load_as<1>(k); break;
      case 2: head_ = load_as<2>(k), tail_ = load_as<2>(k + n - 2); break;
      case 4: head_ = load_as<4>(k), tail_ = load_as<4>(k + n - 4); break;
      case 8: head_ = load_as<8>(k), tail_ = load_as<8>(k + n - 8); break;
      default: return;
    }
    tail_at_ = static_cast<uint8_t>(n - width_);
  }

  // Whether the `key.size()` bytes at `p` are `key`, the key these words
  // were read from. Tests instead of a jump table: a lookup takes one or
  // two of them.
  [[gnu::always_inline]] bool same(const char* p, std::string_view key) const noexcept {
    if (width_ < 4) {
      if (width_ == 2) return both<2>(p);
      return width_ == 0 || static_cast<uint8_t>(*p) == head_;
    }
    if (width_ == 4) return both<4>(p);
    if (width_ == 8) return both<8>(p);
    return std::memcmp(p, key.data(), key.size()) == 0;
  }

  // The first of the `n` entries whose key is `key`, or null: the scan in
  // entry order that the general lookup makes below `kLookupSortedMin`
  // entries. The words are compared only where the length is the key's,
  // which is rare in most objects: choosing the width once per scan would
  // cost more than it saves.
  [[gnu::always_inline]] const ObjectEntry* first_entry(const ObjectEntry* e, size_t n,
                                                        std::string_view key) const noexcept {
    const uint64_t len = key.size();
    for (const ObjectEntry* end = e + n; e != end; ++e) {
      if (e->key_len == len && same(e->key_ptr, key)) return e;
    }
    return nullptr;
  }

 private:
  template <uint8_t W>
  [[gnu::always_inline]] bool both(const char* p) const noexcept {
    using key_words_detail::load_as;
    return load_as<W>(p) == head_ && load_as<W>(p + tail_at_) == tail_;
  }

  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  uint8_t tail_at_ = 0;
  uint8_t width_ = 0;
};

}  // namespace keldra

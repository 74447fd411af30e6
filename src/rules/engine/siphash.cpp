/*
 * Hashes a byte string under a 128-bit key: full 8-byte words pass through the four-word state
 * first, then one closing word with the leftover bytes and the length, then D more rounds fold the
 * state to 64 bits.
 */
#include "rules/engine/siphash.h"

#include <bit>

namespace keldra {
namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Little-endian load of n <= 8 bytes.
uint64_t load_le(const uint8_t* p, size_t n) noexcept {
  uint64_t w = 0;
  for (size_t i = 0; i < n; ++i) w |= uint64_t{p[i]} << (8 * i);
  return w;
}

}  // namespace

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const void* data, size_t size) noexcept {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = static_cast<const uint8_t*>(data);
  const size_t full = size - size % 8;
  for (size_t i = 0; i < full; i += 8) {
    const uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The low byte of the size sits on top, so trailing zero bytes change the word. For 11 bytes,
  // full is 8, three bytes fill bits 0 to 23 and 11 goes in bits 56 to 63.
  const uint64_t last = load_le(p + full, size % 8) | (uint64_t{size & 0xFF} << 56);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template uint64_t siphash<1, 3>(uint64_t, uint64_t, const void*, size_t) noexcept;
template uint64_t siphash<2, 4>(uint64_t, uint64_t, const void*, size_t) noexcept;

}  // namespace keldra

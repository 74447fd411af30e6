// SipHash with c compression and d finalisation rounds over a byte string,
// 64-bit output. The engine uses SipHash-1-3 for configuration fingerprints.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldra {

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const void* data, size_t size) noexcept;

inline uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t size) noexcept {
  return siphash<1, 3>(k0, k1, data, size);
}

}  // namespace keldra

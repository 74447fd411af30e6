// The feature-flag operators: `fractional` (weighted bucketing of a key) and
// `sem_ver` (semantic-version comparison). The entries are declared by
// operator_entries.h.
//
// Neither raises an error of its own: input that does not fit answers null,
// and the only failures are those of evaluating an argument. `fractional`
// evaluates its arguments one at a time as it needs them, so a missing key
// or a malformed bucket leaves the arguments after it unevaluated and
// uncharged; `sem_ver` evaluates all three before it looks at any.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldra {

// MurmurHash3 in its x86 32-bit form over `bytes`: 4-byte blocks read
// little-endian, the last one to three bytes as its tail, the byte length
// mixed in as a 32-bit number. `fractional` hashes its key with seed 0.
uint32_t murmur3_x86_32(std::string_view bytes, uint32_t seed) noexcept;

}  // namespace keldra

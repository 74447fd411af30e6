/*
 * Resolves operator names to ids and renders the static tables as descriptions for hosts.
 * operator_from_name picks a matcher by the name's length, which compares two packed words with
 * candidates prepared at compile time. operator_description gathers names, arity, traits and the
 * feature word, which feature_name_of cuts out of the gate text with the white-space helpers.
 * Nothing here changes after compilation, and the texts returned are views of static tables or of
 * the caller's gate text.
 */
#include "rules/engine/operators.h"

#include <bit>
#include <cstring>

#include "value/value.h"

namespace keldra {
namespace {

// ---- name matching ----
//
// A name of length L is compared against the builtin names of that length
// only, each packed at compile time into two machine words in the byte order
// that memcpy gives at run time.

inline constexpr size_t kMaxNameLength = 12;

// Puts byte i where memcpy would: byte 1 is shifted by 8 on a little-endian machine and by 48 on a
// big-endian one.
constexpr unsigned byte_shift(size_t i) {
  return std::endian::native == std::endian::little ? static_cast<unsigned>(8 * i) : static_cast<unsigned>(56 - 8 * i);
}

// Bytes past the end stay zero, as in load_word. On a little-endian machine "if" packs to 0x6669,
// and a `from` at or past the end gives 0.
constexpr uint64_t pack_word(std::string_view s, size_t from) {
  uint64_t w = 0;
  for (size_t i = 0; i < 8 && from + i < s.size(); ++i) w |= uint64_t{static_cast<uint8_t>(s[from + i])} << byte_shift(i);
  return w;
}

struct PackedName {
  uint64_t lo = 0;
  uint64_t hi = 0;
  OperatorId id = OperatorId::NotBuiltin;
};

// Counted separately because the candidate array's size must be a constant. A length without names
// gives an empty array, and matching then finds nothing.
constexpr size_t count_of_length(size_t len) {
  size_t n = 0;
  for (const BuiltinName& b : kBuiltinNames) n += b.name.size() == len ? 1 : 0;
  return n;
}

template <size_t L>
constexpr auto make_candidates() {
  std::array<PackedName, count_of_length(L)> out{};
  size_t k = 0;
  // Uses the same length test as count_of_length, so the array is filled exactly.
  for (const BuiltinName& b : kBuiltinNames)
    if (b.name.size() == L) out[k++] = {pack_word(b.name, 0), pack_word(b.name, 8), b.id};
  return out;
}

template <size_t L>
inline constexpr auto kCandidates = make_candidates<L>();

// A longer name would match nothing, as operator_from_name has no case for it. Raising the limit
// means adding cases there too; two words hold at most 16 bytes.
static_assert([] {
  size_t n = 0;
  for (size_t len = 1; len <= kMaxNameLength; ++len) n += count_of_length(len);
  return n == kBuiltinNameCount;
}(), "every builtin name is 1 to 12 bytes long");

// Copies exactly N bytes, so it never reads past a name that has no terminator, and memcpy accepts
// any alignment. The rest of the word stays zero.
template <size_t N>
inline uint64_t load_word(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, N);
  return w;
}

template <size_t L>
OperatorId match_length(const char* p) {
  // For a name of 12 bytes, `lo` takes 8 and `hi` the other 4. Up to 8 bytes `hi` stays 0 on both
  // sides. Zero padding cannot cause a false match, since the candidates all have length L.
  const uint64_t lo = load_word<(L < 8 ? L : 8)>(p);
  uint64_t hi = 0;
  if constexpr (L > 8) hi = load_word<L - 8>(p + 8);
  for (const PackedName& c : kCandidates<L>)
    if (c.lo == lo && c.hi == hi) return c.id;
  return OperatorId::NotBuiltin;
}

// ---- gate texts ----

// Length in bytes of the Unicode white-space character at the start of s, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && s.size() >= 2) {
    const auto b1 = static_cast<uint8_t>(s[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<uint8_t>(s[1]);
  const auto b2 = static_cast<uint8_t>(s[2]);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80) {
    if (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
    return 0;
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// Needs a non-empty s. The result is at least 1, so the scan advances, and is cut to what remains,
// so it cannot run past the end of a truncated character.
size_t utf8_length_at(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  return n <= s.size() ? n : s.size();
}

std::string_view trim_white_space(std::string_view s) {
  while (size_t n = white_space_at(s)) s.remove_prefix(n);
  // The end is found by scanning forward, because a wide space is recognised from its first byte.
  // `end` moves only past other characters: for "a b " it becomes 1, then 3, giving "a b".
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = white_space_at(s.substr(i))) {
      i += n;
    } else {
      i += utf8_length_at(s.substr(i));
      end = i;
    }
  }
  return s.substr(0, end);
}

}  // namespace

OperatorId operator_from_name(std::string_view name) noexcept {
  const char* p = name.data();
  switch (name.size()) {
    case 1: return match_length<1>(p);
    case 2: return match_length<2>(p);
    case 3: return match_length<3>(p);
    case 4: return match_length<4>(p);
    case 5: return match_length<5>(p);
    case 6: return match_length<6>(p);
    case 7: return match_length<7>(p);
    case 8: return match_length<8>(p);
    case 9: return match_length<9>(p);
    case 10: return match_length<10>(p);
    case 11: return match_length<11>(p);
    case 12: return match_length<12>(p);
    // Empty names and names over 12 bytes end here without the pointer being read.
    default: return OperatorId::NotBuiltin;
  }
}

const ArenaValue* static_result_value(StaticResult r) noexcept {
  switch (r) {
    case StaticResult::Null: return static_null();
    case StaticResult::True: return static_true();
    case StaticResult::False: return static_false();
    case StaticResult::EmptyArray: return static_empty_array();
    case StaticResult::EmptyString: return static_empty_string();
    case StaticResult::NullText: return static_null_text();
  }
  return static_null();
}

std::string_view effect_word(OperatorEffect e) {
  // Indexed by the enumerator's code, so the words must stay in the enumeration's order; the same
  // holds for cost_word.
  static constexpr std::string_view kWords[] = {"pure", "clock", "throws", "catches"};
  return kWords[static_cast<uint8_t>(e)];
}

std::string_view cost_word(OperatorCost c) {
  static constexpr std::string_view kWords[] = {"node", "bytes", "per_item", "n_log_n", "quadratic", "elements"};
  return kWords[static_cast<uint8_t>(c)];
}

std::optional<std::string_view> feature_name_of(std::string_view gate) {
  constexpr std::string_view kFeature = "feature";
  // Eight bytes is the least that holds "feature" and an equals sign, so "all()" leaves here. For
  // `feature = "ext-string"` the steps below drop the spaces, the sign and the quotes, leaving
  // ext-string.
  if (gate.size() < 8 || gate.substr(0, kFeature.size()) != kFeature) return std::nullopt;
  std::string_view rest = gate.substr(kFeature.size());
  while (size_t n = white_space_at(rest)) rest.remove_prefix(n);
  if (rest.empty() || rest[0] != '=') return std::nullopt;
  rest = trim_white_space(rest.substr(1));
  while (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

std::optional<OperatorDescription> operator_description(OperatorId id) {
  const OperatorMetadata& m = operator_metadata(id);
  // Also guards names[0] and subspan(1) below, which need at least one name.
  if (m.names.empty()) return std::nullopt;
  const OperatorTraits& t = operator_traits(id);
  const uint32_t arity = operator_arity(id);
  OperatorDescription d;
  // Without a maximum the packed field holds 0, which would read as "takes no arguments"; max_args
  // stays empty instead.
  if (arity_has_max(arity)) d.max_args = arity_max(arity);
  d.scoped_arg = t.scoped_arg;
  d.name = m.names[0];
  d.aliases = m.names.subspan(1);
  d.family = m.family;
  d.effect = effect_word(t.effect);
  d.cost = cost_word(t.cost);
  d.feature = feature_name_of(m);
  d.min_args = arity_min(arity);
  d.reads_context = t.reads_context != 0;
  return d;
}

}  // namespace keldra

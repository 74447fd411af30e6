#include "rules/operators/flagd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "rules/arena/value/lookup.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/arithmetic/basic.h"
#include "value/float_text.h"

namespace keldra {

// ---- MurmurHash3 ----

uint32_t murmur3_x86_32(std::string_view bytes, uint32_t seed) noexcept {
  constexpr uint32_t c1 = 0xcc9e2d51;
  constexpr uint32_t c2 = 0x1b873593;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  auto scramble = [](uint32_t k) noexcept { return std::rotl(k * c1, 15) * c2; };
  uint32_t h = seed;
  for (const unsigned char* end = p + (n & ~size_t{3}); p != end; p += 4) {
    const uint32_t k = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    h = std::rotl(h ^ scramble(k), 13) * 5 + 0xe6546b64;
  }
  uint32_t tail = 0;
  switch (n & 3) {
    case 3: tail ^= uint32_t{p[2]} << 16; [[fallthrough]];
    case 2: tail ^= uint32_t{p[1]} << 8; [[fallthrough]];
    case 1: h ^= scramble(tail ^ p[0]); break;
    default: break;
  }
  h ^= static_cast<uint32_t>(n);
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

namespace {

// ---- fractional ----

// One accepted bucket: its array's first element (a string, returned as the
// result when the bucket is chosen) and its weight.
struct FractionalBucket {
  const ArenaValue* name;
  uint64_t weight;
};

constexpr int64_t kMaxBucketWeight = 2147483647;

// A bucket: an array whose first element is a string (the name), weighted
// by its second element when that is an integral number (a float only when
// whole and within the 64-bit integers), by 1 without one or for anything
// else, the weight then limited to [0, 2^31 - 1]. Elements after the second
// do not count. Nothing for a value that is no bucket.
std::optional<FractionalBucket> read_bucket(const ArenaValue& v) noexcept {
  if (!v.is_array() || v.array_size() == 0 || !v.array_data()[0].is_string()) return std::nullopt;
  const int64_t w = v.array_size() < 2 ? 1 : integral_number_value(v.array_data()[1]).value_or(1);
  return FractionalBucket{v.array_data(), static_cast<uint64_t>(std::clamp<int64_t>(w, 0, kMaxBucketWeight))};
}

// The text under `key` in `object` when it is a non-empty string.
std::optional<std::string_view> nonempty_text_at(const ArenaValue& object, std::string_view key) noexcept {
  const ArenaValue* v = object_find(object, key);
  if (v == nullptr || !v->is_string() || v->string_size() == 0) return std::nullopt;
  return v->as_string();
}

// The key of the top-level data: its "targetingKey" text, preceded by the
// "flagKey" text of its "$flagd" object when there is one (the combination
// is built in the arena). Nothing when there is no non-empty targeting key.
std::optional<std::string_view> fractional_default_key(const ArenaValue& root, Arena& arena) {
  if (!root.is_object()) return std::nullopt;
  const std::optional<std::string_view> targeting = nonempty_text_at(root, "targetingKey");
  if (!targeting) return std::nullopt;
  const ArenaValue* flagd = object_find(root, "$flagd");
  if (flagd == nullptr || !flagd->is_object()) return targeting;
  const std::optional<std::string_view> flag = nonempty_text_at(*flagd, "flagKey");
  if (!flag) return targeting;
  const size_t len = flag->size() + targeting->size();
  char* key = static_cast<char*>(arena.alloc(len, 1));
  std::memcpy(key, flag->data(), flag->size());
  std::memcpy(key + flag->size(), targeting->data(), targeting->size());
  return std::string_view(key, len);
}

// The bucket list's arena block, given back when the operation ends (it is
// scratch) if nothing was allocated after it.
struct BucketList {
  Arena& arena;
  FractionalBucket* items;
  size_t capacity;

  BucketList(Arena& a, size_t n) : arena(a), items(a.alloc_array<FractionalBucket>(n)), capacity(n) {}
  ~BucketList() { arena.try_release_last(items, capacity * sizeof(FractionalBucket)); }
  BucketList(const BucketList&) = delete;
  BucketList& operator=(const BucketList&) = delete;
};

}  // namespace

// The key is the first argument when it is a string (even empty), else the
// key of the data; a first argument that is neither a string nor null is
// then the first bucket. The key's MurmurHash3 (seed 0) times the total
// weight, shifted right by 32 (a product of up to 96 bits), is the pick; the
// chosen bucket is the first whose running sum of weights exceeds it.
EvalResult eval_fractional(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return static_null();
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  std::string_view key;
  const ArenaValue* first_bucket = nullptr;  // evaluated already, when the first argument is one
  if (first->is_string()) {
    key = first->as_string();
  } else {
    const std::optional<std::string_view> data_key = fractional_default_key(*ctx.root_data, arena);
    if (!data_key) return static_null();
    key = *data_key;
    if (!first->is_null()) first_bucket = first;
  }
  const CompiledNode* const end = args + argc;
  const size_t count = argc - 1 + (first_bucket != nullptr ? 1 : 0);
  if (count == 0) return static_null();

  BucketList list(arena, count);
  size_t n = 0;
  uint64_t total = 0;
  auto append = [&](const ArenaValue& v) noexcept {
    const std::optional<FractionalBucket> bucket = read_bucket(v);
    if (!bucket) return false;
    list.items[n++] = *bucket;
    total += bucket->weight;
    return true;
  };
  if (first_bucket != nullptr && !append(*first_bucket)) return static_null();
  for (const CompiledNode* node = args + 1; node != end; ++node) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(*node, ctx, engine, arena));
    if (!append(*v)) return static_null();
  }
  if (total == 0) return static_null();

  // Hashing reads every byte of the key: a long key is charged by its bytes.
  KELDRA_TRY(charge_byte_cost(ctx, key.size()));
  const uint32_t hash = murmur3_x86_32(key, 0);
  const auto pick = static_cast<uint64_t>((static_cast<unsigned __int128>(hash) * total) >> 32);
  uint64_t running = 0;
  for (size_t i = 0; i < count; ++i) {
    running += list.items[i].weight;
    if (running > pick) return list.items[i].name;
  }
  return static_null();  // not reached: the pick lies below the total
}

namespace {

// ---- sem_ver ----

// A version as Semantic Versioning 2.0.0 defines it, without build metadata.
// The pre-release identifiers stay in the text they were read from.
struct ParsedVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string_view pre;  // identifiers separated by single dots; empty without a pre-release
};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) noexcept { return std::all_of(s.begin(), s.end(), is_digit); }

// The version a text names, read in one pass. One leading "v" or "V" is
// dropped and the first "+" ends the text (build metadata is not read). Then
// MAJOR, MINOR and PATCH, digits without a leading zero (but "0" itself) and
// at most 2^64 - 1, separated by dots; a core of one or two numbers stands
// for one completed with ".0" parts ("1" for "1.0.0", "1.2-rc" for
// "1.2.0-rc"). A hyphen starts the pre-release: identifiers separated by
// single dots, each non-empty, of ASCII letters, digits and hyphens, without
// a leading zero when all digits. No other character may appear anywhere.
std::optional<ParsedVersion> parse_version(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  auto at_end = [&]() noexcept { return p == end || *p == '+'; };
  if (p != end && (*p == 'v' || *p == 'V')) ++p;
  ParsedVersion out;
  uint64_t* const parts[3] = {&out.major, &out.minor, &out.patch};
  for (size_t i = 0;; ++i) {
    const char* const digits = p;
    uint64_t v = 0;
    for (; p != end && is_digit(*p); ++p) {
      if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t(*p - '0'), &v))
        return std::nullopt;
    }
    if (p == digits || (*digits == '0' && p - digits > 1)) return std::nullopt;
    *parts[i] = v;
    if (at_end()) return out;
    if (*p == '-') break;
    if (*p != '.' || i == 2) return std::nullopt;
    ++p;
  }
  const char* const pre = ++p;
  while (true) {
    const char* const id = p;
    bool numeric = true;
    for (; !at_end() && *p != '.'; ++p) {
      if (!is_identifier_char(*p)) return std::nullopt;
      numeric = numeric && is_digit(*p);
    }
    if (p == id || (numeric && *id == '0' && p - id > 1)) return std::nullopt;
    if (at_end()) break;
    ++p;
  }
  out.pre = std::string_view(pre, static_cast<size_t>(p - pre));
  return out;
}

// The identifier at the front of `rest`, which then holds what follows its
// dot (or nothing).
std::string_view next_identifier(std::string_view& rest) noexcept {
  const size_t dot = rest.find('.');
  const std::string_view id = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  return id;
}

// Room for the text of any number: a fraction's positional display text, or
// the up to 309 digits of a whole double with its sign.
constexpr size_t kNumberTextMax = kDisplayFloatTextMax;

// The text a number stands for as a version: an integer's digits (a whole
// float within the 64-bit integers counts as that integer, so -0.0 gives
// "0"), else the shortest digits that read back as the float, written
// positionally. Nothing for NaN and the infinities, which name no version.
std::optional<std::string_view> number_text(Number n, char* out) noexcept {
  if (n.is_int()) return std::string_view(out, format_int64(n.int_value(), out));
  const double x = n.float_value();
  if (!std::isfinite(x)) return std::nullopt;
  if (double_fits_i64(x)) return std::string_view(out, format_int64(static_cast<int64_t>(x), out));
  if (x != std::trunc(x)) return std::string_view(out, format_display_float(x, out));
  // Whole and beyond 2^63 in magnitude: the digits, then zeros up to the point.
  const detail::DecimalDigits g = detail::shortest_digits(std::fabs(x));
  char* o = out;
  if (x < 0) *o++ = '-';
  o += format_uint64(g.digits, o);
  std::memset(o, '0', static_cast<size_t>(g.kk - g.n));
  o += g.kk - g.n;
  return std::string_view(out, static_cast<size_t>(o - out));
}

// The text a value stands for as a version: a string's text as it stands,
// a number's text (built in `scratch`, kNumberTextMax bytes); nothing for
// other kinds.
std::optional<std::string_view> version_text(const ArenaValue& v, char* scratch) noexcept {
  if (v.is_string()) return v.as_string();
  if (!v.is_number()) return std::nullopt;
  return number_text(v.as_number(), scratch);
}

// The version a value stands for, its text charged by its bytes before it
// is read; nothing (and no charge) for a value that names no version text.
Result<std::optional<ParsedVersion>> sem_ver_normalize(const ArenaValue& v, char* scratch, EvalContext& ctx) {
  const std::optional<std::string_view> text = version_text(v, scratch);
  if (!text) return std::optional<ParsedVersion>();
  KELDRA_TRY(charge_byte_cost(ctx, text->size()));
  return parse_version(*text);
}

int sign_of(int c) noexcept { return (c > 0) - (c < 0); }

template <class T>
int three_way(T a, T b) noexcept {
  return (a > b) - (a < b);
}

// Two pre-release identifiers: numeric ones by value (no leading zeros, so
// the longer is larger, else digit by digit), numeric before alphanumeric,
// others byte by byte.
int compare_identifiers(std::string_view a, std::string_view b) noexcept {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return a.size() != b.size() ? three_way(a.size(), b.size()) : sign_of(a.compare(b));
  if (a_num != b_num) return a_num ? -1 : 1;
  return sign_of(a.compare(b));
}

// Precedence: the numbers in order, then a version without pre-release after
// one with, then the identifiers pairwise, a longer list after its prefix.
int compare_versions(const ParsedVersion& a, const ParsedVersion& b) noexcept {
  if (a.major != b.major) return three_way(a.major, b.major);
  if (a.minor != b.minor) return three_way(a.minor, b.minor);
  if (a.patch != b.patch) return three_way(a.patch, b.patch);
  if (a.pre.empty() || b.pre.empty()) return three_way(a.pre.empty(), b.pre.empty());
  std::string_view ra = a.pre;
  std::string_view rb = b.pre;
  while (!ra.empty() && !rb.empty()) {
    const int c = compare_identifiers(next_identifier(ra), next_identifier(rb));
    if (c != 0) return c;
  }
  return three_way(!ra.empty(), !rb.empty());
}

enum class VersionRelation : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, SameMajor, SameMinor };

// The relation an operator text names, byte for byte.
std::optional<VersionRelation> relation_named(std::string_view op) noexcept {
  if (op == "=") return VersionRelation::Equal;
  if (op == "!=") return VersionRelation::NotEqual;
  if (op == "<") return VersionRelation::Less;
  if (op == "<=") return VersionRelation::LessEqual;
  if (op == ">") return VersionRelation::Greater;
  if (op == ">=") return VersionRelation::GreaterEqual;
  if (op == "^") return VersionRelation::SameMajor;
  if (op == "~") return VersionRelation::SameMinor;
  return std::nullopt;
}

bool in_relation(const ParsedVersion& a, VersionRelation r, const ParsedVersion& b) noexcept {
  switch (r) {
    case VersionRelation::Equal: return compare_versions(a, b) == 0;
    case VersionRelation::NotEqual: return compare_versions(a, b) != 0;
    case VersionRelation::Less: return compare_versions(a, b) < 0;
    case VersionRelation::LessEqual: return compare_versions(a, b) <= 0;
    case VersionRelation::Greater: return compare_versions(a, b) > 0;
    case VersionRelation::GreaterEqual: return compare_versions(a, b) >= 0;
    case VersionRelation::SameMajor: return a.major == b.major;
    case VersionRelation::SameMinor: return a.major == b.major && a.minor == b.minor;
  }
  return false;
}

// The answer for three evaluated arguments. Kept out of the entry so that
// the number texts' room is taken only here, after the arguments ran.
[[gnu::noinline]] EvalResult sem_ver_answer(const ArenaValue& left, const ArenaValue& op, const ArenaValue& right,
                                            EvalContext& ctx) {
  char left_text[kNumberTextMax];
  char right_text[kNumberTextMax];
  KELDRA_TRY_ASSIGN(const std::optional<ParsedVersion> a, sem_ver_normalize(left, left_text, ctx));
  if (!a) return static_null();
  KELDRA_TRY_ASSIGN(const std::optional<ParsedVersion> b, sem_ver_normalize(right, right_text, ctx));
  if (!b) return static_null();
  if (!op.is_string()) return static_null();
  const std::optional<VersionRelation> relation = relation_named(op.as_string());
  if (!relation) return static_null();
  return static_bool(in_relation(*a, *relation, *b));
}

}  // namespace

// Exactly three arguments (the version, the operator text, the version to
// compare with), all evaluated before any is looked at; any other count
// answers null with none evaluated.
EvalResult eval_sem_ver(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc != 3) return static_null();
  KELDRA_TRY_ASSIGN(const ArenaValue* left, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* op, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* right, eval_node(args[2], ctx, engine, arena));
  return sem_ver_answer(*left, *op, *right, ctx);
}

}  // namespace keldra

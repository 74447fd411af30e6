/*
 * Builds the evaluation configuration from a preset and JSON text, then serves two readers of it:
 * the truth test and the fingerprint. engine_config_from_json parses the text, starts from the
 * preset's record and passes each remaining member to read_key, which checks the value and writes
 * one field. Errors travel back as configuration errors, and the half-filled record is dropped
 * with them. The only shared state is the predicate serial counter, which config_fingerprint
 * relies on to tell custom predicates apart.
 */
#include "rules/engine/engine_config.h"

#include <atomic>
#include <limits>
#include <string>

#include "rules/engine/quote.h"
#include "rules/engine/siphash.h"
#include "value/json_value.h"

namespace keldra {
namespace {

// Starts at 1 because the fingerprint uses 0 for "no predicate".
std::atomic<uint64_t> next_predicate_serial{1};

// ---- messages ----

EvalError must_be(std::string_view key, const char* what) {
  std::string text = "config key ";
  append_quoted_cut(text, key);
  text += " must be ";
  text += what;
  return configuration_error(std::move(text));
}

EvalError unknown_word(const char* what, std::string_view word, const char* expected) {
  // `expected` is appended directly after the quoted word, so it brings its own leading space; it
  // is empty where no list of choices is given.
  std::string text = "unknown ";
  text += what;
  text += ' ';
  append_quoted_cut(text, word);
  text += expected;
  return configuration_error(std::move(text));
}

// ---- values ----

// The value as an unsigned integer literal, if it was written as one.
std::optional<uint64_t> unsigned_literal(const JsonValue& v) {
  if (!v.is_number() || !v.as_number().is_unsigned()) return std::nullopt;
  return v.as_number().as_u64();
}

// Looks `word` up among the configuration words of an enumeration.
template <class E, size_t N>
std::optional<E> word_to_enum(std::string_view word, const std::string_view (&words)[N]) {
  // The position found becomes the enumerator, so the comparison is exact and the order of the
  // word list carries meaning.
  for (size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  return std::nullopt;
}

// Each list must follow the numbering of its enumeration: "coerce_to_zero" at position 2 becomes
// NanHandling::CoerceToZero = 2. Custom has no word here, so a text naming it is refused as
// unknown.
constexpr std::string_view kTruthyWords[] = {"javascript", "python", "strict_boolean"};
constexpr std::string_view kMissingVarWords[] = {"null", "error"};
constexpr std::string_view kNanWords[] = {"throw_error", "ignore_value", "coerce_to_zero", "return_null"};
constexpr std::string_view kDivisionWords[] = {"return_saturated", "throw_error", "return_null", "return_infinity"};
constexpr std::string_view kPresetWords[] = {"default", "safe_arithmetic", "strict"};

// A key whose value is one word of an enumeration.
template <class E, size_t N>
Result<E> read_word(std::string_view key, const JsonValue& v, const std::string_view (&words)[N], const char* what,
                    const char* expected) {
  if (!v.is_string()) return unexpected(must_be(key, "a string"));
  if (auto e = word_to_enum<E>(v.as_string(), words)) return *e;
  return unexpected(unknown_word(what, v.as_string(), expected));
}

// Flags the text does not name keep what the preset gave them. Flags read before a bad key stay
// written, which does no harm because the caller then discards the whole record.
Result<void> read_numeric_coercion(const JsonValue& v, NumericCoercion& out) {
  if (!v.is_object()) return unexpected(must_be("numeric_coercion", "an object"));
  for (const JsonMember& m : v.as_object()) {  // sorted by key in byte order
    // The key is settled before the value's type is looked at, so an unknown key is reported as
    // unknown whatever its value is.
    bool* flag = nullptr;
    if (m.key == "bool_to_number") {
      flag = &out.bool_to_number;
    } else if (m.key == "empty_string_to_zero") {
      flag = &out.empty_string_to_zero;
    } else if (m.key == "null_to_zero") {
      flag = &out.null_to_zero;
    } else if (m.key == "reject_non_numeric") {
      flag = &out.reject_non_numeric;
    } else {
      return unexpected(unknown_word("numeric_coercion key", m.key, ""));
    }
    if (!m.value.is_bool()) return unexpected(must_be(m.key, "a boolean"));
    *flag = m.value.as_bool();
  }
  return {};
}

Result<void> read_key(const JsonMember& m, EngineConfig& config) {
  const std::string& key = m.key;
  const JsonValue& v = m.value;
  if (key == "arithmetic_nan_handling") {
    KELDRA_TRY_ASSIGN(config.arithmetic_nan_handling,
                      read_word<NanHandling>(key, v, kNanWords, "arithmetic_nan_handling",
                                             " (expected \"throw_error\", \"ignore_value\", \"coerce_to_zero\", or "
                                             "\"return_null\")"));
  } else if (key == "division_by_zero") {
    KELDRA_TRY_ASSIGN(config.division_by_zero,
                      read_word<DivisionByZero>(key, v, kDivisionWords, "division_by_zero",
                                                " (expected \"return_saturated\", \"throw_error\", \"return_null\", "
                                                "or \"return_infinity\")"));
  } else if (key == "loose_equality_errors") {
    if (!v.is_bool()) return unexpected(must_be(key, "a boolean"));
    config.loose_equality_errors = v.as_bool();
  } else if (key == "max_recursion_depth") {
    const auto n = unsigned_literal(v);
    // The upper bound keeps the cast below exact: 4294967296 is refused here, where the cast alone
    // would turn it into 0. The first test also guards the reads of *n.
    if (!n || *n < 1 || *n > std::numeric_limits<uint32_t>::max()) return unexpected(max_recursion_depth_error());
    config.max_recursion_depth = static_cast<uint32_t>(*n);
  } else if (key == "missing_var") {
    KELDRA_TRY_ASSIGN(config.missing_var, read_word<MissingVar>(key, v, kMissingVarWords, "missing_var",
                                                                 " (expected \"null\" or \"error\")"));
  } else if (key == "numeric_coercion") {
    KELDRA_TRY(read_numeric_coercion(v, config.numeric_coercion));
  } else if (key == "ops_budget") {
    // An explicit null lifts any limit. Zero is refused below, so null or leaving the key out is
    // the way to ask for an unlimited evaluation.
    if (v.is_null()) {
      config.ops_budget.reset();
    } else {
      const auto n = unsigned_literal(v);
      if (!n || *n < 1) return unexpected(ops_budget_error());
      config.ops_budget = *n;
    }
  } else if (key == "truthy_evaluator") {
    // Read into a local first, because the field is a whole evaluator; `of` then pairs the kind
    // with an empty predicate pointer.
    TruthyEvaluator::Kind kind;
    KELDRA_TRY_ASSIGN(kind, read_word<TruthyEvaluator::Kind>(
                                key, v, kTruthyWords, "truthy_evaluator",
                                " (expected \"javascript\", \"python\", or \"strict_boolean\"; custom evaluators "
                                "can only be installed from host code)"));
    config.truthy_evaluator = TruthyEvaluator::of(kind);
  } else {
    return unexpected(unknown_word("config key", key, ""));
  }
  return {};
}

// Takes the cursor by reference and advances it. The cast keeps only the low byte, which lets
// callers pass a shifted wider value.
void put_byte(uint8_t*& p, uint64_t v) { *p++ = static_cast<uint8_t>(v); }

}  // namespace

// Relaxed order is enough: the atomic addition alone makes serials distinct, and no other memory
// is published through the counter.
TruthyPredicate::TruthyPredicate() noexcept
    : serial_(next_predicate_serial.fetch_add(1, std::memory_order_relaxed)) {}

EngineConfig engine_config_preset(ConfigPreset preset) {
  // Starts from the member initialisers, which are the default preset. The cases name only what
  // they change, so a new field takes its default in every preset unless it is added there.
  EngineConfig c;
  switch (preset) {
    case ConfigPreset::Default: break;
    case ConfigPreset::SafeArithmetic:
      c.loose_equality_errors = false;
      c.arithmetic_nan_handling = NanHandling::IgnoreValue;
      c.division_by_zero = DivisionByZero::ReturnNull;
      break;
    case ConfigPreset::Strict:
      // In declaration order: empty strings, null and booleans no longer convert, and
      // reject_non_numeric is on.
      c.numeric_coercion = NumericCoercion{false, false, false, true};
      c.division_by_zero = DivisionByZero::ThrowError;
      break;
  }
  return c;
}

Result<EngineConfig> engine_config_from_json(std::string_view text) {
  auto parsed = parse_json_value(text);
  if (!parsed) return unexpected(configuration_error("config is not valid JSON: " + json_parse_error_text(parsed.error())));
  if (!parsed->is_object()) return unexpected(configuration_error("config must be a JSON object"));
  const JsonObject& object = parsed->as_object();

  ConfigPreset preset = ConfigPreset::Default;
  // The preset is read ahead of the loop because it supplies the whole record. In key order
  // "division_by_zero" precedes "preset", so applying the preset in turn would erase it. With
  // "throw_error" and preset "safe_arithmetic", the result keeps ThrowError for division and takes
  // IgnoreValue for NaN handling.
  if (const JsonValue* p = object.find("preset")) {
    KELDRA_TRY_ASSIGN(preset, read_word<ConfigPreset>("preset", *p, kPresetWords, "preset",
                                                      " (expected \"default\", \"safe_arithmetic\", or \"strict\")"));
  }
  EngineConfig config = engine_config_preset(preset);
  for (const JsonMember& m : object) {
    // Already used above; read_key does not know this key and would refuse it.
    if (m.key == "preset") continue;
    KELDRA_TRY(read_key(m, config));
  }
  return config;
}

bool is_truthy(const ArenaValue& value, const EngineConfig& config) {
  const TruthyEvaluator& evaluator = config.truthy_evaluator;
  // A Custom evaluator without a predicate falls through to the built-in rules. There it matches
  // neither StrictBoolean nor Python, so it behaves as Javascript.
  if (evaluator.kind == TruthyEvaluator::Kind::Custom && evaluator.custom) [[unlikely]]
    return evaluator.custom->test(arena_to_owned(value));
  switch (value.kind()) {
    case ValueKind::Null: return false;
    case ValueKind::Bool: return value.as_bool();
    case ValueKind::DateTime:
    case ValueKind::Duration: return true;
    default: break;
  }
  // Under StrictBoolean only null and false are false; 0, "" and [] count as true. This must
  // follow the switch that has already answered for those two.
  if (evaluator.kind == TruthyEvaluator::Kind::StrictBoolean) return true;
  switch (value.kind()) {
    case ValueKind::Number: {
      const Number n = value.as_number();
      if (n.is_int()) return n.int_value() != 0;
      const double d = n.float_value();
      // NaN is the one value unequal to itself. It needs its own answer because NaN != 0.0 holds:
      // true under Python, false otherwise. Negative zero equals 0.0 and so is false below.
      if (d != d) return evaluator.kind == TruthyEvaluator::Kind::Python;  // NaN
      return d != 0.0;
    }
    // Only the length counts, so the text "0" is true.
    case ValueKind::String: return value.string_size() != 0;
    case ValueKind::Array: return value.array_size() != 0;
    case ValueKind::Object: return value.object_size() != 0;
    // Every element has at least one byte, so no bytes means no elements.
    case ValueKind::Tensor: return value.as_tensor().byte_len != 0;
    default: return true;
  }
}

uint64_t config_fingerprint(const EngineConfig& config) {
  // Filled exactly: 4 single bytes, 8 of predicate serial and 4 coercion flags. A field added to
  // the hash needs a larger array. The operation budget, recursion depth and missing_var are left
  // out, so configurations differing only in those share a fingerprint.
  uint8_t bytes[16];
  uint8_t* p = bytes;
  put_byte(p, static_cast<uint8_t>(config.arithmetic_nan_handling));
  put_byte(p, static_cast<uint8_t>(config.division_by_zero));
  put_byte(p, config.loose_equality_errors ? 1 : 0);
  put_byte(p, static_cast<uint8_t>(config.truthy_evaluator.kind));
  // The pointer counts only under Custom, matching is_truthy, which ignores it under the other
  // kinds.
  const TruthyPredicate* predicate =
      config.truthy_evaluator.kind == TruthyEvaluator::Kind::Custom ? config.truthy_evaluator.custom.get() : nullptr;
  const uint64_t identity = predicate ? predicate->serial() : 0;
  // Written low byte first by shifting, so the layout does not depend on the machine: serial 258
  // gives 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) put_byte(p, identity >> (8 * i));
  const NumericCoercion& nc = config.numeric_coercion;
  put_byte(p, nc.empty_string_to_zero);
  put_byte(p, nc.null_to_zero);
  put_byte(p, nc.bool_to_number);
  put_byte(p, nc.reject_non_numeric);
  return siphash13(0, 0, bytes, sizeof bytes);
}

}  // namespace keldra

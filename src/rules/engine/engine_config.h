// The engine's evaluation behaviour: built once when an engine is made, from
// a preset and a configuration text, and read by every evaluation after.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "rules/error/result.h"
#include "value/value.h"

namespace keldra {

// A truthiness rule supplied by host code. Called from any thread that
// evaluates, possibly concurrently, so implementations must be thread-safe.
class TruthyPredicate {
 public:
  TruthyPredicate() noexcept;
  virtual ~TruthyPredicate() = default;
  TruthyPredicate(const TruthyPredicate&) = delete;
  TruthyPredicate& operator=(const TruthyPredicate&) = delete;

  virtual bool test(const OwnedValue& value) const = 0;

  // Identifies the predicate in configuration fingerprints; unique in the
  // process and never reused, unlike an address.
  uint64_t serial() const noexcept { return serial_; }

 private:
  uint64_t serial_;
};

struct TruthyEvaluator {
  enum class Kind : uint8_t { Javascript = 0, Python = 1, StrictBoolean = 2, Custom = 3 };
  Kind kind = Kind::Javascript;
  std::shared_ptr<const TruthyPredicate> custom;  // Custom only

  static TruthyEvaluator of(Kind k) { return TruthyEvaluator{k, nullptr}; }
  static TruthyEvaluator with_predicate(std::shared_ptr<const TruthyPredicate> p) {
    return TruthyEvaluator{Kind::Custom, std::move(p)};
  }
};

// How operands that are not numbers convert to numbers in arithmetic.
struct NumericCoercion {
  bool empty_string_to_zero = true;
  bool null_to_zero = true;
  bool bool_to_number = true;
  bool reject_non_numeric = false;
};

// Result of a variable that is not found and has no default.
enum class MissingVar : uint8_t { Null = 0, Error = 1 };
// What arithmetic does with an operand that is not a number.
enum class NanHandling : uint8_t { ThrowError = 0, IgnoreValue = 1, CoerceToZero = 2, ReturnNull = 3 };
// Result of division and modulo by zero.
enum class DivisionByZero : uint8_t { ReturnSaturated = 0, ThrowError = 1, ReturnNull = 2, ReturnInfinity = 3 };

struct EngineConfig {
  std::optional<uint64_t> ops_budget;  // default budget of an evaluation; absent = unlimited; else >= 1
  TruthyEvaluator truthy_evaluator;
  NumericCoercion numeric_coercion;
  uint32_t max_recursion_depth = 256;  // nested evaluation entries on one thread, >= 1
  bool loose_equality_errors = true;   // incomparable loose comparisons fail instead of giving false
  MissingVar missing_var = MissingVar::Null;
  NanHandling arithmetic_nan_handling = NanHandling::ThrowError;
  DivisionByZero division_by_zero = DivisionByZero::ReturnSaturated;
};

enum class ConfigPreset : uint8_t { Default, SafeArithmetic, Strict };

// The record a preset starts from.
EngineConfig engine_config_preset(ConfigPreset preset);
// The engine default: the "default" preset.
inline EngineConfig default_engine_config() { return engine_config_preset(ConfigPreset::Default); }

// Reads a configuration text (JSON): "preset" first, then every other key in
// ascending byte order over the preset's record. Fails with a
// ConfigurationError (no node path, no operator) at the first bad key.
Result<EngineConfig> engine_config_from_json(std::string_view text);

// Truth of a value under the configuration's truthiness rule. Has no side
// effects except a custom predicate's own.
bool is_truthy(const ArenaValue& value, const EngineConfig& config);

// Hash of the configuration fields that compiled programs depend on:
// arithmetic_nan_handling, division_by_zero, loose_equality_errors, the
// truthiness rule (and which custom predicate) and the numeric coercion.
uint64_t config_fingerprint(const EngineConfig& config);

}  // namespace keldra

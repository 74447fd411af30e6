// Static description of the builtin operators: ids, families, names, arity,
// metadata, traits and host-facing descriptions, all generated from
// KELDRA_OPERATOR_TABLE (operator_table.h). Every accessor is a constant
// indexed read, valid for the ids 0..84 only; `OperatorId::NotBuiltin` must
// never be passed to them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rules/engine/operator_table.h"

namespace keldra {

// ---- families ----

enum class OperatorFamily : uint8_t {
  Core = 0,
  DateTime = 1,
  ExtString = 2,
  ExtArray = 3,
  ExtObject = 4,
  ExtControl = 5,
  ErrorHandling = 6,
  ExtMath = 7,
  Tensor = 8,
  Flagd = 9,
};
inline constexpr size_t kFamilyCount = 10;

struct FamilyInfo {
  std::string_view type_name;     // "Core", "ExtString", ...: the name hosts enable families by
  std::string_view feature_word;  // "ext-string", ...; empty for Core, which has none
  std::string_view gate;          // "all()" or feature = "<word>"
};

inline constexpr std::array<FamilyInfo, kFamilyCount> kFamilies = {{
    {"Core", "", "all()"},
    {"DateTime", "datetime", "feature = \"datetime\""},
    {"ExtString", "ext-string", "feature = \"ext-string\""},
    {"ExtArray", "ext-array", "feature = \"ext-array\""},
    {"ExtObject", "ext-object", "feature = \"ext-object\""},
    {"ExtControl", "ext-control", "feature = \"ext-control\""},
    {"ErrorHandling", "error-handling", "feature = \"error-handling\""},
    {"ExtMath", "ext-math", "feature = \"ext-math\""},
    {"Tensor", "tensor", "feature = \"tensor\""},
    {"Flagd", "flagd", "feature = \"flagd\""},
}};

constexpr const FamilyInfo& family_info(OperatorFamily f) { return kFamilies[static_cast<uint8_t>(f)]; }

// Bit of a family in an engine's enabled-family mask (the code modulo 32).
constexpr uint32_t family_bit(OperatorFamily f) { return uint32_t{1} << (static_cast<uint8_t>(f) % 32); }

// ---- trait vocabulary ----

// How the evaluator's dispatch calls an operator's entry.
enum class CallShape : uint8_t {
  Standard,   // (args, argc, context, engine, arena)
  InputForm,  // (args, argc, input_form, context, engine, arena)
  AndOr,      // (args, argc, context, engine, arena, 0 = and / 1 = or)
  ArenaOnly,  // (arena)
};

// Where the node routine of an operator comes from (node_routine.h).
enum class NodeRoutineSource : uint8_t {
  Built,  // the evaluator builds it around a call of the entry
  Own,    // the operator's group defines it, with the entry's body inside
};

// The fixed results an operator can answer without evaluating anything.
enum class StaticResult : uint8_t { Null, True, False, EmptyArray, EmptyString, NullText };

class ArenaValue;
// The static value of a fixed result (null, true, false, [], "" or "null").
const ArenaValue* static_result_value(StaticResult r) noexcept;

struct TooFewArgs {
  enum class Kind : uint8_t {
    Plain,        // nothing special: the checker reports the count
    FailWith,     // fails with InvalidArguments carrying `text`
    ReturnValue,  // answers `value` without evaluating anything
  };
  Kind kind = Kind::Plain;
  std::string_view text;
  StaticResult value = StaticResult::Null;
};

// Meaningful only for operators that have a maximum.
struct TooManyArgs {
  enum class Kind : uint8_t {
    Ignored,      // the extra arguments are never evaluated
    Fail,         // fails with InvalidArguments
    FailWith,     // fails with InvalidArguments carrying `text`
    ReturnValue,  // answers `value` without evaluating any argument
  };
  Kind kind = Kind::Ignored;
  std::string_view text;
  StaticResult value = StaticResult::Null;
};

// Which compile hook specialises an operator's node; the compiler maps the
// hook to its function. The two date operators share one hook.
enum class CompileHook : uint8_t { None, Val, Missing, MissingSome, Date, Exists, Throw, Tensor };
enum class HookTiming : uint8_t {
  None,
  Before,  // runs on the raw argument value, before the arguments are compiled
  After,   // runs on the compiled arguments
};
struct CompileHookSpec {
  HookTiming timing = HookTiming::None;
  CompileHook hook = CompileHook::None;
};

// The argument that runs once per item (or per caught error) in a scope of
// its own.
struct ScopedArg {
  enum class Kind : uint8_t { None, AtIndex, Last };
  Kind kind = Kind::None;
  uint8_t index = 0;  // for AtIndex, 0-based
};

// Whether argument `i` of `count` is the scoped one: the one at the index,
// or the last of two or more.
constexpr bool is_scoped_argument(const ScopedArg& scoped, size_t i, size_t count) {
  switch (scoped.kind) {
    case ScopedArg::Kind::AtIndex: return i == scoped.index;
    case ScopedArg::Kind::Last: return count >= 2 && i + 1 == count;
    case ScopedArg::Kind::None: return false;
  }
  return false;
}

// Which arguments the compiler compiles unfolded (never computed at compile time).
enum class ArgCompileMode : uint8_t {
  Ordinary = 0,  // none
  All = 1,       // every argument
  Sole = 2,      // the argument, when it is the only one
  AtIndex = 3,   // only the argument at `arg_compile_index`
};

enum class OperatorEffect : uint8_t { Pure = 0, Clock = 1, Throws = 2, Catches = 3 };
enum class OperatorCost : uint8_t { Node = 0, Bytes = 1, PerItem = 2, NLogN = 3, Quadratic = 4, Elements = 5 };

// The shared evaluation bodies: operators that are evaluated by one body,
// told apart by its variant. The constant folder, the dead-code pass and the
// array analysis recognise operators by the pair.
enum class BodyKind : uint8_t {
  LooseEquality = 0,   // `EqualityVariant`: `==`, `!=`
  StrictEquality = 1,  // `EqualityVariant`: `===`, `!==`
  Arithmetic = 2,      // `ArithmeticVariant`: `+`, `-`, `*`
  Division = 3,        // `DivisionVariant`: `/`, `%`
  Ordering = 4,        // `PredicateComparison`: `>`, `>=`, `<`, `<=`
  Logical = 6,         // `LogicalVariant`: `and`, `or`
  Extremum = 7,        // `ExtremumVariant`: `max`, `min`
  Quantifier = 8,      // `QuantifierVariant`: `all`, `some`, `none`
  Truth = 9,           // `TruthVariant`: `!`, `!!`
  Concatenation = 10,  // `ConcatenationVariant`: `cat`
  None = 255,          // no shared body
};

enum class EqualityVariant : uint8_t { Equal = 0, NotEqual = 1 };
enum class ArithmeticVariant : uint8_t { Add = 0, Subtract = 1, Multiply = 2 };
enum class DivisionVariant : uint8_t { Divide = 0, Modulo = 1 };
// Also the comparison of a `CompareNumber` item predicate (rules/node/item_predicate.h).
enum class PredicateComparison : uint8_t { Greater = 0, GreaterEqual = 1, Less = 2, LessEqual = 3 };
enum class LogicalVariant : uint8_t { And = 0, Or = 1 };
enum class ExtremumVariant : uint8_t { Max = 0, Min = 1 };
enum class QuantifierVariant : uint8_t { All = 0, Some = 1, None = 2 };
enum class TruthVariant : uint8_t { Not = 0, BoolCast = 1 };
enum class ConcatenationVariant : uint8_t { Concat = 0 };

// The variant of an operator without a body.
inline constexpr uint8_t kNoBody = 255;

struct OperatorTraits {
  TooFewArgs too_few_args;
  CompileHookSpec compile_hook;
  TooManyArgs too_many_args;
  ScopedArg scoped_arg;
  ArgCompileMode arg_compile_mode = ArgCompileMode::Ordinary;
  uint8_t arg_compile_index = 0;
  BodyKind body_kind = BodyKind::None;  // shared evaluation body
  uint8_t body_variant = kNoBody;       // its variant enum's value; kNoBody without a body
  uint8_t array_args = 0;               // arguments must be written as an array
  uint8_t reads_context = 0;            // reads the data or scope: not a function of its arguments
  uint8_t never_constant = 0;           // never evaluated at compile time
  uint8_t never_shared = 0;             // never shared by common-subexpression elimination
  OperatorEffect effect = OperatorEffect::Pure;
  OperatorCost cost = OperatorCost::Node;

  // The variant as the body's variant enum (see `BodyKind`).
  template <class Variant>
  constexpr Variant variant_of_body() const noexcept {
    return static_cast<Variant>(body_variant);
  }
};

// ---- the rows ----

namespace optable {

struct Arity {
  uint8_t min;
  uint8_t max;
  uint8_t has_max;
};
constexpr Arity at_least(uint8_t min) { return {min, 0, 0}; }
constexpr Arity between(uint8_t min, uint8_t max) { return {min, max, 1}; }

inline constexpr TooFewArgs plain{};
constexpr TooFewArgs few_fail(std::string_view text) { return {TooFewArgs::Kind::FailWith, text, StaticResult::Null}; }
constexpr TooFewArgs few_value(StaticResult v) { return {TooFewArgs::Kind::ReturnValue, {}, v}; }

struct TooMany {
  TooManyArgs value;
  bool unbounded;  // the operator has no maximum, so the value is never read
};
inline constexpr TooMany unbounded{{}, true};
inline constexpr TooMany ignored{{TooManyArgs::Kind::Ignored, {}, StaticResult::Null}, false};
inline constexpr TooMany fail{{TooManyArgs::Kind::Fail, {}, StaticResult::Null}, false};
constexpr TooMany many_fail(std::string_view text) { return {{TooManyArgs::Kind::FailWith, text, StaticResult::Null}, false}; }
constexpr TooMany many_value(StaticResult v) { return {{TooManyArgs::Kind::ReturnValue, {}, v}, false}; }

inline constexpr CompileHookSpec no_hook{};
constexpr CompileHookSpec before(CompileHook h) { return {HookTiming::Before, h}; }
constexpr CompileHookSpec after(CompileHook h) { return {HookTiming::After, h}; }

inline constexpr ScopedArg unscoped{};
inline constexpr ScopedArg scoped_last{ScopedArg::Kind::Last, 0};
constexpr ScopedArg scoped_at(uint8_t i) { return {ScopedArg::Kind::AtIndex, i}; }

struct ArgMode {
  ArgCompileMode mode;
  uint8_t index;
};
inline constexpr ArgMode args_ordinary{ArgCompileMode::Ordinary, 0};
inline constexpr ArgMode unfolded_all{ArgCompileMode::All, 0};
inline constexpr ArgMode unfolded_sole{ArgCompileMode::Sole, 0};
constexpr ArgMode unfolded_at(uint8_t i) { return {ArgCompileMode::AtIndex, i}; }

struct Body {
  BodyKind kind;
  uint8_t variant;
};
inline constexpr Body no_body{BodyKind::None, kNoBody};

// Which kinds each variant enum serves.
constexpr bool variant_fits(BodyKind k, EqualityVariant) {
  return k == BodyKind::LooseEquality || k == BodyKind::StrictEquality;
}
constexpr bool variant_fits(BodyKind k, ArithmeticVariant) { return k == BodyKind::Arithmetic; }
constexpr bool variant_fits(BodyKind k, DivisionVariant) { return k == BodyKind::Division; }
constexpr bool variant_fits(BodyKind k, PredicateComparison) { return k == BodyKind::Ordering; }
constexpr bool variant_fits(BodyKind k, LogicalVariant) { return k == BodyKind::Logical; }
constexpr bool variant_fits(BodyKind k, ExtremumVariant) { return k == BodyKind::Extremum; }
constexpr bool variant_fits(BodyKind k, QuantifierVariant) { return k == BodyKind::Quantifier; }
constexpr bool variant_fits(BodyKind k, TruthVariant) { return k == BodyKind::Truth; }
constexpr bool variant_fits(BodyKind k, ConcatenationVariant) { return k == BodyKind::Concatenation; }
// Never defined: reached only when a row names a variant of another body,
// which then fails to compile.
void body_variant_of_another_kind();

// `variant` is a value of the body's own variant enum (see `BodyKind`).
template <class Variant>
consteval Body body(BodyKind kind, Variant variant) {
  if (!variant_fits(kind, variant)) body_variant_of_another_kind();
  return {kind, static_cast<uint8_t>(variant)};
}

inline constexpr uint8_t kArrayArgs = 1;
inline constexpr uint8_t kReadsContext = 2;
inline constexpr uint8_t kNeverConstant = 4;
inline constexpr uint8_t kNeverShared = 8;

inline constexpr size_t kMaxNamesPerOperator = 2;
struct NameList {
  uint8_t count;
  std::array<std::string_view, kMaxNamesPerOperator> items;
};
template <class... S>
constexpr NameList names(S... s) {
  static_assert(sizeof...(S) <= kMaxNamesPerOperator);
  return NameList{static_cast<uint8_t>(sizeof...(S)), {std::string_view(s)...}};
}

struct Row {
  std::string_view variant;
  CallShape call;
  NodeRoutineSource routine;
  uint8_t null_below;
  OperatorFamily family;
  Arity arity;
  std::string_view strategy;
  TooFewArgs too_few;
  TooMany too_many;
  CompileHookSpec hook;
  ScopedArg scoped;
  ArgMode arg_mode;
  Body body;
  uint8_t flags;
  OperatorEffect effect;
  OperatorCost cost;
  NameList names;
};

#define KELDRA_OPTABLE_ROW(variant, entry, call, routine, null_below, family, arity, strategy, too_few, too_many, \
                           hook, scoped, arg_mode, body, flags, effect, cost, names)                              \
  Row{#variant, CallShape::call, NodeRoutineSource::routine, null_below, OperatorFamily::family, arity, strategy, \
      too_few, too_many, hook, scoped, arg_mode, body, flags, OperatorEffect::effect, OperatorCost::cost, names},
inline constexpr Row kRows[] = {KELDRA_OPERATOR_TABLE(KELDRA_OPTABLE_ROW)};
#undef KELDRA_OPTABLE_ROW

}  // namespace optable

// ---- ids ----

#define KELDRA_OPERATOR_ENUMERATOR(variant, ...) variant,
enum class OperatorId : uint8_t {
  KELDRA_OPERATOR_TABLE(KELDRA_OPERATOR_ENUMERATOR)
  NotBuiltin = 255,  // a name that is not a builtin one
};
#undef KELDRA_OPERATOR_ENUMERATOR

inline constexpr size_t kOperatorCount = std::size(optable::kRows);
static_assert(kOperatorCount == 85, "the builtin operators are 85 ids");
static_assert(static_cast<uint8_t>(OperatorId::SemVer) == 84);

constexpr uint8_t operator_index(OperatorId id) { return static_cast<uint8_t>(id); }

// ---- names ----

struct BuiltinName {
  std::string_view name;
  OperatorId id;
};

namespace optable {
constexpr size_t total_names() {
  size_t n = 0;
  for (const Row& r : kRows) n += r.names.count;
  return n;
}
}  // namespace optable

inline constexpr size_t kBuiltinNameCount = optable::total_names();
static_assert(kBuiltinNameCount == 87, "the builtin operators answer to 87 names");

// Every builtin name in id order, the names of one id adjacent: the order in
// which names are listed to hosts and tried by the did-you-mean search.
inline constexpr std::array<BuiltinName, kBuiltinNameCount> kBuiltinNames = [] {
  std::array<BuiltinName, kBuiltinNameCount> out{};
  size_t k = 0;
  for (size_t i = 0; i < kOperatorCount; ++i)
    for (size_t j = 0; j < optable::kRows[i].names.count; ++j)
      out[k++] = {optable::kRows[i].names.items[j], static_cast<OperatorId>(i)};
  return out;
}();

// The builtin operator a name answers to, or NotBuiltin. Exact bytes: case
// matters, nothing is trimmed or normalised, prefixes do not match. Whether
// the operator's family is enabled is the caller's question. Allocates
// nothing and never hashes.
OperatorId operator_from_name(std::string_view name) noexcept;

// ---- metadata ----

struct OperatorMetadata {
  std::string_view family;        // family type name, e.g. "Core"
  std::string_view feature_gate;  // "all()" or feature = "<word>"
  std::string_view variant;       // enumerator name, e.g. "StrictEquals"
  std::span<const std::string_view> names;  // accepted names, primary first; empty for VarDefault
  std::string_view strategy;      // "raw", "each", "iter" or "eager (<argument kinds>)"
};

inline constexpr std::array<OperatorMetadata, kOperatorCount> kOperatorMetadata = [] {
  std::array<OperatorMetadata, kOperatorCount> out{};
  for (size_t i = 0; i < kOperatorCount; ++i) {
    const optable::Row& r = optable::kRows[i];
    const FamilyInfo& f = family_info(r.family);
    out[i] = {f.type_name, f.gate, r.variant, std::span<const std::string_view>(r.names.items.data(), r.names.count),
              r.strategy};
  }
  return out;
}();

inline constexpr std::array<OperatorTraits, kOperatorCount> kOperatorTraits = [] {
  std::array<OperatorTraits, kOperatorCount> out{};
  for (size_t i = 0; i < kOperatorCount; ++i) {
    const optable::Row& r = optable::kRows[i];
    OperatorTraits& t = out[i];
    t.too_few_args = r.too_few;
    t.compile_hook = r.hook;
    t.too_many_args = r.too_many.value;
    t.scoped_arg = r.scoped;
    t.arg_compile_mode = r.arg_mode.mode;
    t.arg_compile_index = r.arg_mode.index;
    t.body_kind = r.body.kind;
    t.body_variant = r.body.variant;
    t.array_args = (r.flags & optable::kArrayArgs) ? 1 : 0;
    t.reads_context = (r.flags & optable::kReadsContext) ? 1 : 0;
    t.never_constant = (r.flags & optable::kNeverConstant) ? 1 : 0;
    t.never_shared = (r.flags & optable::kNeverShared) ? 1 : 0;
    t.effect = r.effect;
    t.cost = r.cost;
  }
  return out;
}();

// An operator with a maximum says what happens past it; one without says nothing.
static_assert([] {
  for (const optable::Row& r : optable::kRows)
    if ((r.arity.has_max != 0) == r.too_many.unbounded) return false;
  return true;
}());

constexpr const OperatorMetadata& operator_metadata(OperatorId id) { return kOperatorMetadata[operator_index(id)]; }
constexpr const OperatorTraits& operator_traits(OperatorId id) { return kOperatorTraits[operator_index(id)]; }
constexpr OperatorFamily operator_family(OperatorId id) { return optable::kRows[operator_index(id)].family; }

// Primary name: the first accepted name; "var" for VarDefault, which has none.
constexpr std::string_view operator_name(OperatorId id) {
  const optable::NameList& n = optable::kRows[operator_index(id)].names;
  return n.count != 0 ? n.items[0] : std::string_view("var");
}

// Arity packed into one word: minimum in bits 16-23, maximum in bits 8-15,
// has-maximum in bit 0 (when clear the maximum means nothing).
constexpr uint32_t operator_arity(OperatorId id) {
  const optable::Arity& a = optable::kRows[operator_index(id)].arity;
  return (uint32_t{a.min} << 16) | (uint32_t{a.max} << 8) | a.has_max;
}
constexpr uint8_t arity_min(uint32_t packed) { return static_cast<uint8_t>(packed >> 16); }
constexpr uint8_t arity_max(uint32_t packed) { return static_cast<uint8_t>(packed >> 8); }
constexpr bool arity_has_max(uint32_t packed) { return (packed & 1) != 0; }

struct OperatorDispatch {
  CallShape call;
  NodeRoutineSource routine;
  uint8_t null_below;  // fewer arguments than this: the static null, entry not called
};
constexpr OperatorDispatch operator_dispatch(OperatorId id) {
  const optable::Row& r = optable::kRows[operator_index(id)];
  return {r.call, r.routine, r.null_below};
}

// ---- descriptions ----

std::string_view effect_word(OperatorEffect e);
std::string_view cost_word(OperatorCost c);

// The feature word of a gate text (`feature = "<word>"`), or none ("all()").
std::optional<std::string_view> feature_name_of(std::string_view gate);
inline std::optional<std::string_view> feature_name_of(const OperatorMetadata& m) { return feature_name_of(m.feature_gate); }

// What hosts are told about one operator. All texts are static.
struct OperatorDescription {
  std::optional<uint64_t> max_args;
  ScopedArg scoped_arg;
  std::string_view name;
  std::span<const std::string_view> aliases;
  std::string_view family;
  std::string_view effect;
  std::string_view cost;
  std::optional<std::string_view> feature;
  uint64_t min_args = 0;
  bool reads_context = false;
};

// None only for an operator that accepts no name (VarDefault).
std::optional<OperatorDescription> operator_description(OperatorId id);

}  // namespace keldra

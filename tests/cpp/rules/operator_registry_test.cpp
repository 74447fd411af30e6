// The operator registry read back through its accessors, row by row, against
// the registry as documented (identity and arity, then traits), in the same
// cell notation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/engine/operators.h"
#include "value/value.h"

namespace keldra {
namespace {

// variant | names | family | min | max | strategy | too few | too many |
// compile hook | scoped argument | argument mode | body | flags | effect | cost
const char* const kRegistry[] = {
    R"(Val | "val", "var" | Core | 0 | - | raw | - | - | after: `val` hook | - | all | - | R | pure | node)",
    R"(VarDefault | (none) | Core | 0 | - | raw | - | - | - | - | - | - | R | pure | node)",
    R"(Equals | "==" | Core | 2 | - | raw | - | - | - | - | - | 0/0 | - | pure | per_item)",
    R"(StrictEquals | "===" | Core | 2 | - | raw | - | - | - | - | - | 1/0 | - | pure | per_item)",
    R"(NotEquals | "!=" | Core | 2 | 2 | raw | - | ignored | - | - | - | 0/1 | - | pure | per_item)",
    R"(StrictNotEquals | "!==" | Core | 2 | 2 | raw | - | ignored | - | - | - | 1/1 | - | pure | per_item)",
    R"(GreaterThan | ">" | Core | 2 | - | raw | - | - | - | - | - | 4/0 | - | pure | node)",
    R"(GreaterThanEqual | ">=" | Core | 2 | - | raw | - | - | - | - | - | 4/1 | - | pure | node)",
    R"(LessThan | "<" | Core | 2 | - | raw | - | - | - | - | - | 4/2 | - | pure | node)",
    R"(LessThanEqual | "<=" | Core | 2 | - | raw | - | - | - | - | - | 4/3 | - | pure | node)",
    R"(Not | "!" | Core | 0 | 1 | eager (Opt<Truthy>) | - | ignored | - | - | - | 9/0 | - | pure | node)",
    R"(BoolCast | "!!" | Core | 0 | 1 | eager (Opt<Truthy>) | - | ignored | - | - | - | 9/1 | - | pure | node)",
    R"(And | "and" | Core | 1 | - | raw | value null | - | - | - | - | 6/0 | A | pure | node)",
    R"(Or | "or" | Core | 1 | - | raw | value null | - | - | - | - | 6/1 | A | pure | node)",
    R"(If | "if", "?:" | Core | 1 | - | raw | value null | - | - | - | - | - | A | pure | node)",
    R"(Add | "+" | Core | 0 | - | raw | - | - | - | - | sole | 2/0 | - | pure | per_item)",
    R"(Subtract | "-" | Core | 1 | - | raw | - | - | - | - | - | 2/1 | - | pure | per_item)",
    R"(Multiply | "*" | Core | 0 | - | raw | - | - | - | - | sole | 2/2 | - | pure | per_item)",
    R"(Divide | "/" | Core | 1 | - | raw | - | - | - | - | - | 3/0 | - | pure | per_item)",
    R"(Modulo | "%" | Core | 1 | - | raw | - | - | - | - | - | 3/1 | - | pure | per_item)",
    R"(Max | "max" | Core | 1 | - | iter | - | - | - | - | sole | 7/0 | N | pure | per_item)",
    R"(Min | "min" | Core | 1 | - | iter | - | - | - | - | sole | 7/1 | N | pure | per_item)",
    R"(Concat | "cat" | Core | 0 | - | eager (Rest<Any>) | - | - | - | - | - | 10/0 | - | pure | bytes)",
    R"(Substr | "substr" | Core | 1 | 3 | eager (Str, Lenient<Int>, Lenient<Int>) | value "" | ignored | - | - | - | - | - | pure | bytes)",
    R"(In | "in" | Core | 2 | 2 | eager (Any, Any) | value false | ignored | - | - | - | - | - | pure | bytes)",
    R"(Merge | "merge" | Core | 0 | - | raw | - | - | - | - | - | - | N | pure | per_item)",
    R"(Filter | "filter" | Core | 2 | 2 | each | - | error | - | index 1 | - | - | - | pure | per_item)",
    R"(Map | "map" | Core | 2 | 2 | each | - | error | - | index 1 | - | - | - | pure | per_item)",
    R"(Reduce | "reduce" | Core | 2 | 3 | iter | - | error | - | index 1 | - | - | - | pure | per_item)",
    R"(All | "all" | Core | 2 | 2 | each | - | error | - | index 1 | - | 8/0 | - | pure | per_item)",
    R"(Some | "some" | Core | 2 | 2 | each | - | error | - | index 1 | - | 8/1 | - | pure | per_item)",
    R"(None | "none" | Core | 2 | 2 | each | - | error | - | index 1 | - | 8/2 | - | pure | per_item)",
    R"(Missing | "missing" | Core | 0 | - | eager (Rest<Any>) | - | - | after: `missing` hook | - | - | - | R | pure | per_item)",
    R"(MissingSome | "missing_some" | Core | 2 | 2 | eager (Any, Any) | value [] | ignored | after: `missing_some` hook | - | - | - | R | pure | per_item)",
    R"(Datetime | "datetime" | DateTime | 1 | 1 | eager (Any) | error "datetime requires an argument" | ignored | - | - | - | - | - | pure | node)",
    R"(Timestamp | "timestamp" | DateTime | 1 | 1 | eager (Any) | error "timestamp requires an argument" | ignored | - | - | - | - | - | pure | node)",
    R"(ParseDate | "parse_date" | DateTime | 2 | 3 | eager (Any, Any, Lazy) | error "parse_date requires date string and format" | ignored | after: date hook | - | index 2 | - | - | pure | node)",
    R"(FormatDate | "format_date" | DateTime | 2 | 3 | eager (Any, Any, Lazy) | error "format_date requires datetime and format" | ignored | after: date hook | - | index 2 | - | - | pure | node)",
    R"(DateDiff | "date_diff" | DateTime | 3 | 3 | eager (Any, Any, Any) | error "date_diff requires two dates and a unit" | ignored | - | - | - | - | - | pure | node)",
    R"(Now | "now" | DateTime | 0 | 0 | eager () | - | ignored | - | - | - | - | - | clock | node)",
    R"(Length | "length" | ExtString | 1 | 1 | eager (Any) | - | error | - | - | - | - | - | pure | bytes)",
    R"(StartsWith | "starts_with" | ExtString | 2 | 2 | eager (Str, Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(EndsWith | "ends_with" | ExtString | 2 | 2 | eager (Str, Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(Upper | "upper" | ExtString | 1 | 1 | eager (Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(Lower | "lower" | ExtString | 1 | 1 | eager (Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(Trim | "trim" | ExtString | 1 | 1 | eager (Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(Split | "split" | ExtString | 2 | 2 | eager (Str, Str) | - | ignored | - | - | - | - | - | pure | bytes)",
    R"(Sort | "sort" | ExtArray | 1 | 3 | iter | - | ignored | - | index 2 | index 0 | - | - | pure | n_log_n)",
    R"(Slice | "slice" | ExtArray | 1 | 4 | raw | - | ignored | - | - | - | - | - | pure | per_item)",
    R"(GroupBy | "group_by" | ExtArray | 2 | 2 | each | - | ignored | - | index 1 | - | - | - | pure | quadratic)",
    R"(Distinct | "distinct" | ExtArray | 1 | 2 | each | - | ignored | - | index 1 | - | - | - | pure | quadratic)",
    R"(Keys | "keys" | ExtObject | 1 | 1 | eager (Nullable<Obj>) | - | ignored | - | - | - | - | - | pure | per_item)",
    R"(Values | "values" | ExtObject | 1 | 1 | eager (Nullable<Obj>) | - | ignored | - | - | - | - | - | pure | per_item)",
    R"(Entries | "entries" | ExtObject | 1 | 1 | eager (Nullable<Obj>) | - | ignored | - | - | - | - | - | pure | per_item)",
    R"(Exists | "exists" | ExtControl | 1 | - | eager (Any, Rest<Any>) | value true | - | after: `exists` hook | - | - | - | R | pure | node)",
    R"(Coalesce | "??" | ExtControl | 0 | - | eager (Rest<Any>) | - | - | - | - | - | - | - | pure | node)",
    R"(Switch | "switch", "match" | ExtControl | 2 | 3 | raw | value null | ignored | - | - | index 1 | - | - | pure | node)",
    R"(Type | "type" | ExtControl | 1 | 1 | eager (Any) | value "null" | ignored | - | - | - | - | - | pure | node)",
    R"(Try | "try" | ErrorHandling | 1 | - | raw | value null | - | - | last | - | - | - | catches | node)",
    R"(Throw | "throw" | ErrorHandling | 0 | - | raw | - | - | after: `throw` hook | - | - | - | - | throws | node)",
    R"(Abs | "abs" | ExtMath | 1 | - | eager (StrictNum, Rest<StrictNum>) | - | - | - | - | - | - | - | pure | node)",
    R"(Ceil | "ceil" | ExtMath | 1 | - | eager (StrictNum, Rest<StrictNum>) | - | - | - | - | - | - | - | pure | node)",
    R"(Floor | "floor" | ExtMath | 1 | - | eager (StrictNum, Rest<StrictNum>) | - | - | - | - | - | - | - | pure | node)",
    R"(TensorMake | "tensor" | Tensor | 1 | 2 | eager (Any, Lazy) | error "missing argument" | error "too many arguments" | before: `tensor` hook | - | - | - | N, S | pure | elements)",
    R"(TensorZeros | "zeros" | Tensor | 2 | 2 | eager (ShapeArg, DTypeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorFull | "full" | Tensor | 3 | 3 | eager (ShapeArg, DTypeArg, Any) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorScatter | "scatter" | Tensor | 3 | 4 | eager (Any, ShapeArg, DTypeArg, Opt<Any>) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorRleExpand | "rle_expand" | Tensor | 3 | 3 | eager (Any, ShapeArg, DTypeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorOneHot | "one_hot" | Tensor | 3 | 3 | eager (Any, UsizeArg, DTypeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorStack | "stack" | Tensor | 2 | 2 | eager (Any, I64Arg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorConcat | "concat" | Tensor | 2 | 2 | eager (Any, I64Arg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorUnstack | "unstack" | Tensor | 2 | 2 | eager (TensorArg, I64Arg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorReshape | "reshape" | Tensor | 2 | 2 | eager (TensorArg, ShapeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | node)",
    R"(TensorTranspose | "transpose" | Tensor | 1 | 2 | eager (TensorArg, Opt<ShapeArg>) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorPad | "pad" | Tensor | 3 | 4 | eager (TensorArg, ShapeArg, ShapeArg, Opt<Any>) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorCrop | "crop" | Tensor | 3 | 3 | eager (TensorArg, ShapeArg, ShapeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorCast | "cast" | Tensor | 2 | 2 | eager (TensorArg, DTypeArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorNormalize | "normalize" | Tensor | 2 | 3 | eager (TensorArg, F64Arg, Opt<F64Arg>) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorArgmax | "argmax" | Tensor | 2 | 2 | eager (TensorArg, I64Arg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorGather | "gather" | Tensor | 2 | 3 | eager (TensorArg, I64List, Opt<I64Arg>) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorToList | "to_list" | Tensor | 1 | 1 | eager (TensorArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | elements)",
    R"(TensorShape | "shape" | Tensor | 1 | 1 | eager (TensorArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | node)",
    R"(TensorDtype | "dtype" | Tensor | 1 | 1 | eager (TensorArg) | error "missing argument" | error "too many arguments" | - | - | - | - | N, S | pure | node)",
    R"(Fractional | "fractional" | Flagd | 1 | - | raw | value null | - | - | - | - | - | R, S | pure | node)",
    R"(SemVer | "sem_ver" | Flagd | 3 | 3 | eager (Any, Any, Any) | value null | value null | - | - | - | - | S | pure | node)",
};
// render(id) is compared with the row at the same position, so the rows must stay in OperatorId
// order with exactly one per operator. This catches a missing or extra row at compile time; a
// swapped pair shows only when the test runs.
static_assert(std::size(kRegistry) == kOperatorCount);

// Spells a fixed result the way the rows do after the word value. Strings keep their quotes, so
// the text "null", which `type` returns for too few arguments, can't be mistaken for the null
// value that `if` returns.
std::string static_text(StaticResult v) {
  switch (v) {
    case StaticResult::Null: return "null";
    case StaticResult::True: return "true";
    case StaticResult::False: return "false";
    case StaticResult::EmptyArray: return "[]";
    case StaticResult::EmptyString: return "\"\"";
    case StaticResult::NullText: return "\"null\"";
  }
  // Reached only by a value outside the cases above. No row contains `value ?`, so such an
  // operator fails the comparison instead of passing unnoticed.
  return "?";
}

// Joins the hook's timing and name into one cell. ParseDate and FormatDate share the Date hook and
// both read `after: date hook`; TensorMake is the one row that starts with `before: `.
std::string hook_text(CompileHookSpec h) {
  // The timing decides whether there is a hook at all; the hook field isn't looked at when it is
  // None.
  if (h.timing == HookTiming::None) return "-";
  std::string out = h.timing == HookTiming::Before ? "before: " : "after: ";
  switch (h.hook) {
    case CompileHook::Val: return out + "`val` hook";
    case CompileHook::Missing: return out + "`missing` hook";
    case CompileHook::MissingSome: return out + "`missing_some` hook";
    case CompileHook::Date: return out + "date hook";
    case CompileHook::Exists: return out + "`exists` hook";
    case CompileHook::Throw: return out + "`throw` hook";
    case CompileHook::Tensor: return out + "`tensor` hook";
    case CompileHook::None: break;
  }
  return "?";
}

// Builds one registry row from three sources: the metadata gives the texts, the traits give the
// behaviour and the packed arity gives the bounds. The cells are pushed in the column order listed
// above the rows, 15 in all, and joined at the end. Each section must push exactly one cell, even
// when there is nothing to say, because a skipped push would shift every later column.
std::string render(OperatorId id) {
  const OperatorMetadata& m = operator_metadata(id);
  const OperatorTraits& t = operator_traits(id);
  const uint32_t arity = operator_arity(id);
  std::vector<std::string> cells;
  cells.emplace_back(m.variant);

  std::string names;
  // The separator depends on whether something was added before: the first name of If adds "if",
  // the second adds a comma and "?:", and the cell reads "if", "?:".
  for (std::string_view n : m.names) names += (names.empty() ? "\"" : ", \"") + std::string(n) + "\"";
  // An operator without names, as VarDefault is, still needs a cell, or its family would move into
  // the names column.
  cells.push_back(names.empty() ? "(none)" : names);
  cells.emplace_back(m.family);
  cells.push_back(std::to_string(arity_min(arity)));
  // A maximum is printed only when the arity says there is one. Now has the maximum 0 and shows
  // `0`, while Add has none and shows `-`; testing the number for zero would mix the two up.
  cells.push_back(arity_has_max(arity) ? std::to_string(arity_max(arity)) : "-");
  cells.emplace_back(m.strategy);

  // Plain sets no special outcome for a short argument list and prints `-`. FailWith shows its
  // message, as in error "missing argument" for the tensor operators, and ReturnValue shows the
  // fixed result, as in value [] for MissingSome.
  switch (t.too_few_args.kind) {
    case TooFewArgs::Kind::Plain: cells.push_back("-"); break;
    case TooFewArgs::Kind::FailWith: cells.push_back("error \"" + std::string(t.too_few_args.text) + "\""); break;
    case TooFewArgs::Kind::ReturnValue: cells.push_back("value " + static_text(t.too_few_args.value)); break;
  }
  // Without a maximum there can't be too many arguments, so the trait is skipped and the cell is
  // `-`. Printing it anyway would show a policy that never applies.
  if (!arity_has_max(arity)) {
    cells.push_back("-");
  } else {
    // Fail and FailWith are both errors, but only FailWith brings its own text: Map shows a plain
    // `error`, while the tensor operators show error "too many arguments".
    switch (t.too_many_args.kind) {
      case TooManyArgs::Kind::Ignored: cells.push_back("ignored"); break;
      case TooManyArgs::Kind::Fail: cells.push_back("error"); break;
      case TooManyArgs::Kind::FailWith: cells.push_back("error \"" + std::string(t.too_many_args.text) + "\""); break;
      case TooManyArgs::Kind::ReturnValue: cells.push_back("value " + static_text(t.too_many_args.value)); break;
    }
  }
  cells.push_back(hook_text(t.compile_hook));

  // The index counts from 0, so index 1 for Map means its second argument. Last carries no number
  // because the position depends on the length of the list: Try takes one or more arguments.
  switch (t.scoped_arg.kind) {
    case ScopedArg::Kind::None: cells.push_back("-"); break;
    case ScopedArg::Kind::AtIndex: cells.push_back("index " + std::to_string(t.scoped_arg.index)); break;
    case ScopedArg::Kind::Last: cells.push_back("last"); break;
  }
  // The index has a meaning only with AtIndex, so it is read in that case alone. Sort prints index
  // 0 here and index 2 in the scoped column, as the two columns describe different arguments.
  switch (t.arg_compile_mode) {
    case ArgCompileMode::Ordinary: cells.push_back("-"); break;
    case ArgCompileMode::All: cells.push_back("all"); break;
    case ArgCompileMode::Sole: cells.push_back("sole"); break;
    case ArgCompileMode::AtIndex: cells.push_back("index " + std::to_string(t.arg_compile_index)); break;
  }
  // The kind is printed as its number, followed by the variant within it: Subtract is 2/1 and
  // Modulo is 3/1. None has to be tested by name, since 0 is a real kind (Equals is 0/0).
  cells.push_back(t.body_kind == BodyKind::None ? "-"
                                                : std::to_string(static_cast<int>(t.body_kind)) + "/" +
                                                      std::to_string(t.body_variant));
  std::string flags;
  // Adds one letter if the trait is non-zero, with a comma when others came before. The order of
  // the calls below, A, R, N, S, fixes the order in the cell, so Fractional must read `R, S` and
  // not `S, R`.
  auto flag = [&](uint8_t on, const char* letter) {
    if (on) flags += (flags.empty() ? "" : ", ") + std::string(letter);
  };
  flag(t.array_args, "A");
  flag(t.reads_context, "R");
  flag(t.never_constant, "N");
  flag(t.never_shared, "S");
  cells.push_back(flags.empty() ? "-" : flags);
  cells.emplace_back(effect_word(t.effect));
  cells.emplace_back(cost_word(t.cost));

  std::string out;
  for (const std::string& c : cells) out += (out.empty() ? "" : " | ") + c;
  return out;
}

TEST(OperatorRegistry, EveryRowMatchesTheRegistry) {
  for (size_t i = 0; i < kOperatorCount; ++i) {
    // The whole row is compared as one string, so a change to any trait shown in it needs the same
    // change in the row text. A failure prints both rows and the id.
    EXPECT_EQ(render(static_cast<OperatorId>(i)), kRegistry[i]) << "id " << i;
  }
}

TEST(OperatorRegistry, FixedResultsAreStaticValues) {
  EXPECT_TRUE(static_result_value(StaticResult::Null)->is_null());
  EXPECT_TRUE(static_result_value(StaticResult::True)->as_bool());
  EXPECT_FALSE(static_result_value(StaticResult::False)->as_bool());
  // Checks the type too, since a false reading alone wouldn't show that the value is a bool.
  EXPECT_TRUE(static_result_value(StaticResult::False)->is_bool());
  EXPECT_EQ(static_result_value(StaticResult::EmptyArray)->array_size(), 0u);
  EXPECT_TRUE(static_result_value(StaticResult::EmptyArray)->is_array());
  EXPECT_EQ(static_result_value(StaticResult::EmptyString)->as_string(), "");
  EXPECT_EQ(static_result_value(StaticResult::NullText)->as_string(), "null");
  // Compares addresses, not contents: both calls must hand out the same object.
  EXPECT_EQ(static_result_value(StaticResult::Null), static_null()) << "static: nothing is allocated";
}

TEST(OperatorRegistry, FamiliesCoverIdRangesWithTheirGates) {
  struct Range {
    int first, last;
    const char* family;
    const char* gate;
  };
  // The ranges follow one another without a gap and take in ids 0 to 84, so each operator belongs
  // to just one family. An operator added in the middle would move all later ranges.
  const Range ranges[] = {
      {0, 33, "Core", "all()"},
      {34, 39, "DateTime", "feature = \"datetime\""},
      {40, 46, "ExtString", "feature = \"ext-string\""},
      {47, 50, "ExtArray", "feature = \"ext-array\""},
      {51, 53, "ExtObject", "feature = \"ext-object\""},
      {54, 57, "ExtControl", "feature = \"ext-control\""},
      {58, 59, "ErrorHandling", "feature = \"error-handling\""},
      {60, 62, "ExtMath", "feature = \"ext-math\""},
      {63, 82, "Tensor", "feature = \"tensor\""},
      {83, 84, "Flagd", "feature = \"flagd\""},
  };
  // Counts the families in table order, and that position must equal the enum value: Tensor is the
  // ninth row, so its code is 8.
  int code = 0;
  for (const Range& r : ranges) {
    for (int id = r.first; id <= r.last; ++id) {
      const auto op = static_cast<OperatorId>(id);
      EXPECT_EQ(static_cast<int>(operator_family(op)), code) << id;
      EXPECT_EQ(operator_metadata(op).family, r.family) << id;
      EXPECT_EQ(operator_metadata(op).feature_gate, r.gate) << id;
    }
    // The family's bit in a mask follows from the same code: for Tensor it is 1 << 8 = 256.
    // Reordering the families would therefore change the mask bits as well.
    EXPECT_EQ(family_bit(static_cast<OperatorFamily>(code)), 1u << code);
    ++code;
  }
}

TEST(OperatorRegistry, PrimaryNames) {
  EXPECT_EQ(operator_name(OperatorId::Val), "val");
  // VarDefault has no entry in the list of names but still reports `var`, the second name of Val.
  // The reported name therefore doesn't lead back to the id in this case.
  EXPECT_EQ(operator_name(OperatorId::VarDefault), "var");
  EXPECT_EQ(operator_name(OperatorId::If), "if");
  EXPECT_EQ(operator_name(OperatorId::Switch), "switch");
  EXPECT_EQ(operator_name(OperatorId::SemVer), "sem_ver");
}

TEST(OperatorRegistry, ArityIsPackedMinMaxFlag) {
  // The minimum sits in bits 16 and up, the maximum in bits 8 to 15 and the has-maximum flag in
  // bit 0. For NotEquals, 2 and 2 give 0x20000 + 0x200 + 1 = 0x20201.
  EXPECT_EQ(operator_arity(OperatorId::NotEquals), (2u << 16) | (2u << 8) | 1u);
  EXPECT_EQ(operator_arity(OperatorId::Equals), 2u << 16);
  // Both bounds are 0 and only the flag is left. Without it Now, with its maximum of 0, would look
  // the same as an operator with no limit and no minimum, such as Add.
  EXPECT_EQ(operator_arity(OperatorId::Now), 1u);
  EXPECT_EQ(operator_arity(OperatorId::Slice), (1u << 16) | (4u << 8) | 1u);
}

TEST(OperatorRegistry, DispatchGatesAndCallShapes) {
  for (size_t i = 0; i < kOperatorCount; ++i) {
    const auto id = static_cast<OperatorId>(i);
    const OperatorDispatch d = operator_dispatch(id);
    // The expected threshold equals the minimum argument count of the raw operators whose rows say
    // `value null` for too few: 1 for If, 2 for Switch. SemVer says `value null` as well, but it
    // is eager and stays at 0.
    uint8_t null_below = 0;
    if (id == OperatorId::And || id == OperatorId::Or || id == OperatorId::If || id == OperatorId::Try ||
        id == OperatorId::Fractional)
      null_below = 1;
    if (id == OperatorId::Switch) null_below = 2;
    EXPECT_EQ(d.null_below, null_below) << i;

    // The InputForm group below is the same set of operators whose rows have the strategy `each`
    // or `iter`. Now, the one row with an empty `eager ()`, takes ArenaOnly, and what isn't listed
    // keeps Standard.
    CallShape call = CallShape::Standard;
    switch (id) {
      case OperatorId::Max: case OperatorId::Min: case OperatorId::Filter: case OperatorId::Map:
      case OperatorId::Reduce: case OperatorId::All: case OperatorId::Some: case OperatorId::None:
      case OperatorId::Sort: case OperatorId::GroupBy: case OperatorId::Distinct:
        call = CallShape::InputForm;
        break;
      case OperatorId::And: case OperatorId::Or: call = CallShape::AndOr; break;
      case OperatorId::Now: call = CallShape::ArenaOnly; break;
      default: break;
    }
    EXPECT_EQ(d.call, call) << i;
  }
}

TEST(OperatorDescription, NamesAliasesAndAbsence) {
  EXPECT_FALSE(operator_description(OperatorId::VarDefault).has_value());
  size_t described = 0;
  for (size_t i = 0; i < kOperatorCount; ++i) described += operator_description(static_cast<OperatorId>(i)) ? 1 : 0;
  // The 85 operators less VarDefault, which has no description.
  EXPECT_EQ(described, 84u);

  struct Case {
    OperatorId id;
    const char* name;
    std::vector<std::string_view> aliases;
  };
  // The primary name is kept apart from the aliases, so `var` appears as an alias of Val and not
  // as a name. Upper shows that having no aliases gives an empty list, not a missing description.
  const Case cases[] = {
      {OperatorId::Val, "val", {"var"}},
      {OperatorId::If, "if", {"?:"}},
      {OperatorId::Switch, "switch", {"match"}},
      {OperatorId::Upper, "upper", {}},
  };
  for (const Case& c : cases) {
    const auto d = operator_description(c.id);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(std::vector<std::string_view>(d->aliases.begin(), d->aliases.end()), c.aliases);
  }
}

TEST(OperatorDescription, Fields) {
  const auto sort = operator_description(OperatorId::Sort);
  ASSERT_TRUE(sort);
  EXPECT_EQ(sort->family, "ExtArray");
  // The feature is the bare word from the gate text, here feature = "ext-array"; the key and the
  // quotes don't belong to it.
  EXPECT_EQ(sort->feature, std::optional<std::string_view>("ext-array"));
  EXPECT_EQ(sort->min_args, 1u);
  EXPECT_EQ(sort->max_args, std::optional<uint64_t>(3));
  EXPECT_EQ(sort->scoped_arg.kind, ScopedArg::Kind::AtIndex);
  EXPECT_EQ(sort->scoped_arg.index, 2);
  EXPECT_EQ(sort->effect, "pure");
  EXPECT_EQ(sort->cost, "n_log_n");
  EXPECT_FALSE(sort->reads_context);

  const auto var = operator_description(OperatorId::Val);
  ASSERT_TRUE(var);
  EXPECT_EQ(var->family, "Core");
  // Val's gate is all(), which names no feature, so the field is empty. A missing maximum is an
  // empty optional too, which keeps it apart from a maximum of 0.
  EXPECT_FALSE(var->feature.has_value());
  EXPECT_FALSE(var->max_args.has_value());
  EXPECT_TRUE(var->reads_context);

  const auto tr = operator_description(OperatorId::Try);
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->scoped_arg.kind, ScopedArg::Kind::Last);
  EXPECT_EQ(tr->effect, "catches");
  EXPECT_EQ(tr->feature, std::optional<std::string_view>("error-handling"));
}

TEST(OperatorDescription, FeatureNameOfGateTexts) {
  struct Case {
    std::string_view gate;
    std::optional<std::string_view> word;
  };
  // The key must be exactly `feature` and be followed by `=`; if either fails there is no word. An
  // empty word is a different answer: `feature =` gives an empty string, not nullopt.
  const Case cases[] = {
      {"all()", std::nullopt},
      {"feature = \"ext-string\"", "ext-string"},
      {"feature", std::nullopt},
      {"feature ", std::nullopt},
      {"feature:\"x\"", std::nullopt},
      {"feature=x", "x"},
      {"feature\t=\xC2\xA0\"\"x\"\"\xE3\x80\x80", "x"},
      {"feature = \" a b \"", " a b "},
      {"features = \"x\"", std::nullopt},
      {"feature =", ""},
  };
  // Blanks are trimmed outside the quotes only, so " a b " keeps its inner ones. Repeated quotes
  // are stripped together, which turns a doubly quoted x into plain x.
  for (const Case& c : cases) EXPECT_EQ(feature_name_of(c.gate), c.word) << c.gate;
}

}  // namespace
}  // namespace keldra

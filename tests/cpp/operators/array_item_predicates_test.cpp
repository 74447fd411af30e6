// The item-predicate fast paths of `all`, `some`, `none` and `filter`: every
// predicate form over items of every kind gives the same value, error and
// operation count with the fast paths on and switched off; the verdicts and
// charges of single items; the loops' early stop, declines and charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "operators/fast_paths.h"
#include "rules/compile/array_analysis.h"
#include "rules/operators/array/filter.h"
#include "rules/operators/array/item_predicate.h"
#include "rules/operators/array/quantifiers.h"

namespace keldra {
namespace {

using namespace ruletest;

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// {"k0":0,...} with `n` keys: below 32 keys they are scanned, from 32 on
// searched.
std::string wide_object(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) s += ',';
    s += join({"\"k", std::to_string(i), "\":", std::to_string(i)});
  }
  return s + "}";
}

const std::vector<std::string>& datasets() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> d = {
        // Numbers of both kinds, integers beyond 2^53 among them.
        R"({"xs":[{"a":1},{"a":2.5},{"a":-3},{"a":0},{"a":9007199254740993},{"a":-0.0},{"a":1e308},{"a":1.0}]})",
        // Texts, some that may be date-times or durations.
        R"({"xs":[{"a":"x"},{"a":"abc"},{"a":"5d"},{"a":""},{"a":"2024-01-01"},{"a":"1"}]})",
        // Decided until the last item.
        R"({"xs":[{"a":1},{"a":2},{"a":3},{"a":"3"}]})",
        R"({"xs":[{"a":"x"},{"a":"abc"},{}]})",
        // Every kind at the path, the path missing, items that are no object.
        R"({"xs":[{"a":1,"b":"x","c":[1,2],"o":{"k":2}},{"a":2.5,"b":"2024-01-01","c":[3],"o":{"k":"2"}},)"
        R"({"a":-3,"b":"5d","c":[],"o":null},{"a":"1","b":"abc"},{"b":null},{"a":true,"b":1},{"a":null,"b":""},)"
        R"({"a":{"datetime":"2024-01-01T00:00:00Z"}},{"a":[1]},[1,2],5,"s",null]})",
        // Paths of several steps, through arrays.
        R"({"xs":[{"o":{"k":[1,{"z":2}]},"c":[1]},{"o":{"k":[0,{"z":0}]},"c":[2,1]},{"o":{"k":[]}},{"o":5}]})",
        // The items themselves.
        R"({"xs":[1,2,3,0,-1,2.5,9007199254740993]})",
        R"({"xs":["x","abc",""]})",
        // Texts long enough to be charged by their bytes.
        join({R"({"xs":[{"a":")", std::string(130, 'x'), R"("},{"a":")", std::string(127, 'x'), R"(y"}]})"}),
        // Long texts that begin with a digit (a number text, one that may be
        // a duration), long texts equal to the long texts of the rules, and
        // values a text may be read against.
        join({R"({"xs":[{"a":")", std::string(99, '0'), R"(1"},{"a":")", std::string(98, '0'), R"(1d"},{"a":")",
              std::string(70, 'x'), R"("},{"a":")", std::string(69, 'x'), R"(y"},{"a":")", std::string(70, '7'),
              R"("},{"a":"5d"},{"a":[1]},{"a":{"k":1}},{"a":{"timestamp":")", std::string(98, '0'), R"(1d"}}]})"}),
    };
    d.push_back(join({R"({"xs":[)", wide_object(31), ",", wide_object(32), ",", wide_object(40), "]}"}));
    return d;
  }();
  return all;
}

const char* const kPredicates[] = {
    // path === literal
    R"({"===":[{"var":"a"},1]})",
    R"({"!==":[{"var":"a"},null]})",
    R"({"===":["x",{"var":"a"}]})",
    R"({"===":[{"var":""},1]})",
    R"({"===":[{"var":""},"x"]})",
    R"({"===":[{"var":"a"},"2024-01-01"]})",
    R"({"===":[{"var":"a"},true]})",
    R"({"===":[{"var":"c.0"},1]})",
    // path OP number
    R"({">":[{"var":"a"},1]})",
    R"({">=":[{"var":"a"},1]})",
    R"({"<":[2,{"var":"a"}]})",
    R"({"<=":[{"var":"a"},-3]})",
    R"({">":[{"var":""},0.5]})",
    R"({">":[{"var":"a"},9007199254740992.0]})",
    R"({"<":[{"var":"a"},9007199254740992.0]})",
    R"({">":[{"var":"o.k.1.z"},1]})",
    R"({">=":[{"var":"k17"},17]})",
    R"({"<":[{"var":"k31"},100]})",
    // bounds at zero of either sign, near and beyond the largest doubles and 2^63
    R"({">":[{"var":"a"},0.0]})",
    R"({"<=":[{"var":"a"},-0.0]})",
    R"({"<":[{"var":"a"},1e308]})",
    R"({">=":[-1e308,{"var":"a"}]})",
    R"({">":[{"var":"a"},9.3e18]})",
    R"({"<":[{"var":"a"},-9.3e18]})",
    R"({">":[{"var":"a"},{"*":[1e308,10]}]})",
    R"({">=":[{"var":"a"},{"*":[1e308,10]}]})",
    R"({"<":[{"var":"a"},{"*":[-1e308,10]}]})",
    // path == number, path == text
    R"({"==":[{"var":"a"},1]})",
    R"({"!=":[1.0,{"var":"a"}]})",
    R"({"==":[{"var":"a"},9007199254740992.0]})",
    R"({"==":[{"var":"o.k"},2]})",
    R"({"==":[{"var":"a"},"x"]})",
    R"({"!=":[{"var":"a"},"abc"]})",
    R"({"==":[{"var":"a"},"2024-01-01"]})",
    R"({"==":["5d",{"var":"a"}]})",
    // and, or, !, !! over paths and comparisons
    R"({"and":[{"var":"a"},{">":[{"var":"a"},0]}]})",
    R"({"or":[{"!":{"var":"a"}},{"==":[{"var":"a"},"x"]}]})",
    R"({"!!":{"var":"o.k"}})",
    R"({"!":{"and":[{"var":"a"},{"or":[{"var":"b"},{"<":[{"var":"a"},2]}]}]}})",
    R"({"or":[{"var":"missing"},{"var":"a"}]})",
    R"({"and":[{"!!":[{"var":""}]},{"!":{"==":[{"var":""},2]}}]})",
    R"({"and":[{"!==":[{"var":"a"},null]},{"!=":[{"var":"a"},"x"]},{"!=":[{"var":"a"},0]}]})",
    R"({"or":[{"<":[{"var":"a"},0]},{"===":[{"var":"b"},"x"]},{"==":[{"var":"a"},"abc"]},{"var":"o.k"}]})",
    // and, or of comparisons with numbers only, of one to five parts, keys
    // of every width, index steps into arrays
    R"({"and":[{">":[{"var":"a"},0]},{"<":[{"var":"a"},2]}]})",
    R"({"or":[{"<":[{"var":"a"},0]}]})",
    R"({"or":[{"<":[{"var":"k3"},1]},{">=":[{"var":"k17"},17]},{">":[2,{"var":"a"}]}]})",
    R"({"and":[{">":[{"var":"a"},-5]},{"<":[{"var":"a"},1e300]},{">=":[{"var":"k31"},0]},{"<=":[{"var":"0"},5]}]})",
    R"({"and":[{">":[{"var":"a"},-5]},{"<":[{"var":"a"},9]},{">=":[{"var":"a"},-4]},{"<=":[{"var":"a"},8]},{"<":[{"var":"a"},7]}]})",
    R"({"and":[{">":[{"var":"price"},500]},{">=":[{"var":"qty"},3]}]})",
    R"({"or":[{"<":[{"var":"identifier"},2]},{">":[{"var":"quantity_on_hand_total"},3]},{">":[{"var":"o.k"},1]}]})",
    // parts of one path in a row, which take the value found for the part
    // before, broken by another path or a part that reads none, nested
    R"({"or":[{"==":[{"var":"a"},"x"]},{"==":[{"var":"a"},"abc"]},{"===":[{"var":"a"},1]},{">":[{"var":"a"},2]}]})",
    R"({"and":[{"!==":[{"var":"o.k"},null]},{"!=":[{"var":"o.k"},2]},{"var":"o.k"}]})",
    R"({"or":[{"==":[{"var":"a"},1]},{"==":[{"var":"b"},"x"]},{"==":[{"var":"a"},-3]},{"!":{"var":"a"}},{"==":[{"var":"a"},2.5]}]})",
    R"({"and":[{"!==":[{"var":"a"},null]},{"or":[{"==":[{"var":"a"},"x"]},{"==":[{"var":"a"},1]}]},{"<":[{"var":"a"},3]}]})",
    R"({"and":[{"or":[{"==":[{"var":"b"},"x"]},{"==":[{"var":"b"},"abc"]}]},{">=":[{"var":"a"},1]},{"==":[{"var":"b"},"x"]}]})",
    // starts_with, ends_with of a text, charged by its bytes from 64 on
    R"({"starts_with":[{"var":"a"},"ab"]})",
    R"({"ends_with":[{"var":"b"},"x"]})",
    R"({"ends_with":[{"var":""},""]})",
    R"({"starts_with":[{"var":"a"},"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"]})",
    R"({"and":[{"starts_with":[{"var":"a"},"a"]},{"!":{"ends_with":[{"var":"a"},"c"]}}]})",
    R"({"or":[{"ends_with":[{"var":"a"},"x"]},{"==":[{"var":"a"},"abc"]},{">=":[{"var":"a"},2]}]})",
};

// `in` over a constant list of texts, once the operator is built.
const char* const kListPredicates[] = {
    R"({"in":[{"var":"a"},["x","abc"]]})",
    R"({"in":[{"var":"a"},["2024-01-01","y"]]})",
    R"({"in":[{"var":"a"},[]]})",
    R"({"in":[{"var":""},["x"]]})",
    R"({"or":[{"in":[{"var":"a"},["x"]]},{"==":[{"var":"a"},"abc"]},{"in":[{"var":"a"},["5d","1"]]}]})",
};

// Predicates with texts of 64 bytes or more, which the general path charges
// by their bytes where it compares them.
std::vector<std::string> long_text_predicates() {
  const std::string x70(70, 'x'), d70(70, '7');
  return {
      join({R"({"===":[{"var":"a"},")", x70, R"("]})"}),
      join({R"({"!==":[")", x70, R"(",{"var":"a"}]})"}),
      join({R"({"==":[{"var":"a"},")", x70, R"("]})"}),
      join({R"({"===":[{"var":"a"},")", d70, R"("]})"}),
      R"({"===":[{"var":"a"},"5d"]})",
      R"({"!=":[{"var":"a"},"5d"]})",
      R"({"===":[{"var":"a"},{"timestamp":"5d"}]})",
      join({R"({"in":[{"var":"a"},["y",")", x70, R"("]]})"}),
      join({R"({"in":[{"var":"a"},[")", d70, R"("]]})"}),
      join({R"({"or":[{"===":[{"var":"a"},")", x70, R"("]},{"in":[{"var":"a"},["5d"]]}]})"}),
  };
}

bool in_is_built() {
  return run_rule(R"({"in":["a",["a"]]})", "null", general_engine_for("", false)).text == "true";
}

TEST(ArrayItemPredicates, EveryFormAgreesWithTheGeneralPath) {
  std::vector<std::string> predicates(std::begin(kPredicates), std::end(kPredicates));
  if (in_is_built()) predicates.insert(predicates.end(), std::begin(kListPredicates), std::end(kListPredicates));
  for (std::string& p : long_text_predicates()) predicates.push_back(std::move(p));
  for (const std::string& data : datasets()) {
    for (const std::string& p : predicates) {
      for (const char* op : {"all", "some", "none", "filter"}) {
        const std::string rule = join({R"({")", op, R"(":[{"var":"xs"},)", p, "]}"});
        for (const char* config :
             {"", R"({"truthy_evaluator":"python"})", R"({"truthy_evaluator":"strict_boolean"})"}) {
          const Outcome out = expect_paths_agree(rule, data, config);
          if (out.ok && out.ops > 1) expect_paths_agree(rule, data, config, out.ops - 1);
        }
      }
    }
  }
}

// The items as JSON texts, one by one.
std::vector<std::string> items_of(const std::string& dataset) {
  Arena arena;
  auto v = parse_json_arena(arena.copy_text(dataset), arena);
  EXPECT_TRUE(v.has_value()) << dataset;
  std::vector<std::string> out;
  if (!v.has_value()) return out;
  const ArenaValue* xs = object_find(v.value(), "xs");
  for (const ArenaValue& item : xs->as_array()) out.push_back(json_text(item));
  return out;
}

// An `and` or `or` of comparisons over the root data is decided in one pass
// over its predicate: each form, over each item as the data, as operands of
// `and` and `or` whose other operands decide or not, gives the value, error
// and charge of the general path, also one operation short of its budget
// and where the fast reading declines (`missing_var` "error", a custom or
// another truthiness).
TEST(ArrayItemPredicates, AtTheRootEveryFormAgreesWithTheGeneralPath) {
  std::vector<std::string> predicates(std::begin(kPredicates), std::end(kPredicates));
  if (in_is_built()) predicates.insert(predicates.end(), std::begin(kListPredicates), std::end(kListPredicates));
  for (std::string& p : long_text_predicates()) predicates.push_back(std::move(p));
  for (const std::string& dataset : datasets()) {
    for (const std::string& data : items_of(dataset)) {
      for (const std::string& p : predicates) {
        for (const std::string& rule : {p, join({R"({"or":[)", p, "]}"}),
                                        join({R"({"and":[{"!":{"var":"zz"}},)", p, R"(,{"!==":[{"var":"a"},7]}]})"}),
                                        join({R"({"or":[{"===":[{"var":"b"},"x"]},)", p, "]}"})}) {
          for (const char* config : {"", R"({"truthy_evaluator":"python"})", R"({"missing_var":"error"})"}) {
            const Outcome out = expect_paths_agree(rule, data, config);
            if (out.ok && out.ops > 1) {
              // Short of its budget the general path fails, at the same node with the same count.
              const Outcome short_of = run_rule(rule, data, engine_for(config, false), out.ops - 1);
              const Outcome general = run_rule(rule, data, general_engine_for(config, false), out.ops - 1);
              EXPECT_EQ(short_of.error.type(), ErrorType::BudgetExceeded) << rule << " over " << data;
              EXPECT_EQ(short_of.text, general.text) << rule << " over " << data;
              EXPECT_EQ(short_of.error.path, general.error.path) << rule << " over " << data;
            }
          }
        }
      }
    }
  }
}

TEST(ArrayItemPredicates, AtTheRootACustomTruthinessTakesTheGeneralPath) {
  const EngineCore engine = engine_with_only_false_truthy();
  // `or` of two false comparisons: under this truthiness the first is
  // truthy and answers.
  const Outcome out = run_rule(R"({"or":[{"==":[{"var":"a"},2]},{"==":[{"var":"a"},1]}]})", R"({"a":1})", engine);
  EXPECT_EQ(out.text, "false");
  EXPECT_EQ(out.ops, 3u);
}

// The root's paths are walked as the general path walks them: a key held
// twice yields its first entry.
TEST(ArrayItemPredicates, AtTheRootARepeatedKeyYieldsItsFirstEntry) {
  for (const char* rule : {R"({"and":[{"==":[{"var":"a"},1]},{"===":[{"var":"o.k"},"x"]}]})",
                           R"({"or":[{"==":[{"var":"a"},2]},{"in":[{"var":"o.k"},["y"]]}]})"}) {
    const Outcome out = expect_paths_agree(rule, R"({"a":1,"a":2,"o":{"k":"x","k":"y"}})");
    EXPECT_EQ(out.text, rule[2] == 'a' ? "true" : "false") << rule;
  }
}

// NaN cannot be written in data; an array built in the rule holds one.
TEST(ArrayItemPredicates, NaNSatisfiesNoOrderingAndEqualsNothing) {
  const char* nan = R"({"*":[{"*":[1e308,10]},0]})";
  run_array_cases({
      {join({R"({"some":[[)", nan, R"(],{">=":[{"var":""},0]}]})"}).c_str(), "false"},
      {join({R"({"some":[[)", nan, R"(],{"<":[{"var":""},0]}]})"}).c_str(), "false"},
      {join({R"({"all":[[)", nan, R"(],{"!=":[{"var":""},0.0]}]})"}).c_str(), "true"},
      {join({R"({"filter":[[)", nan, R"(,1],{"==":[{"var":""},1]}]})"}).c_str(), "[1]"},
  });
}

// Infinities (made in the rule) stand at the ends of the order (JSON text
// writes them as null).
TEST(ArrayItemPredicates, InfinitiesAreOrderedAtTheEnds) {
  const char* inf = R"({"*":[1e308,10]})";
  const char* minus_inf = R"({"*":[-1e308,10]})";
  run_array_cases({
      {join({R"({"some":[[)", inf, R"(],{">":[{"var":""},1e308]}]})"}).c_str(), "true"},
      {join({R"({"some":[[)", inf, R"(],{">":[{"var":""},)", inf, "]}]}"}).c_str(), "false"},
      {join({R"({"all":[[)", inf, R"(],{">=":[{"var":""},)", inf, "]}]}"}).c_str(), "true"},
      {join({R"({"filter":[[)", minus_inf, R"(,1,-1e308],{"<":[{"var":""},-1e307]}]})"}).c_str(), "[null,-1e308]"},
      {join({R"({"none":[[)", minus_inf, R"(],{"<":[{"var":""},)", minus_inf, "]}]}"}).c_str(), "true"},
  });
}

// ---- single items ----

struct VerdictRow {
  const char* predicate;
  const char* item;
  Verdict verdict;
  uint32_t charge;
};

// The predicate the array analysis builds for the rule's root (with
// optimisation, so that `in` has its folded list).
class Compiled {
 public:
  explicit Compiled(const char* rule) : program_(optest::compile(rule, engine_for("", true))) {
    if (program_.root.is(NodeKind::Builtin)) predicate_ = build_item_predicate(program_.root.op(), program_.root.args(), 0);
  }
  const ItemPredicate* predicate() const { return predicate_ ? &*predicate_ : nullptr; }

 private:
  CompiledProgram program_;
  std::optional<ItemPredicate> predicate_;
};

const ArenaValue* parse_item(Arena& arena, std::string_view text) {
  auto v = parse_json_arena(arena.copy_text(text), arena);
  EXPECT_TRUE(v.has_value()) << text;
  return arena_cell(arena, v.has_value() ? v.value() : ArenaValue::null());
}

TEST(ArrayItemPredicates, VerdictsAndChargesOfSingleItems) {
  constexpr Verdict T = Verdict::True, F = Verdict::False, U = Verdict::Undecided;
  const VerdictRow rows[] = {
      // A missing value is null for ===.
      {R"({"===":[{"var":"a"},null]})", "{}", T, 2},
      {R"({"!==":[{"var":"a"},null]})", "{}", F, 2},
      // == against a number decides numbers only.
      {R"({"==":[{"var":"a"},5]})", R"({"a":"5"})", U, 0},
      {R"({"==":[{"var":"a"},5]})", R"({"a":5.0})", T, 2},
      {R"({"==":[{"var":"a"},5]})", "{}", U, 0},
      {R"({"==":[{"var":"a"},9007199254740992.0]})", R"({"a":9007199254740993})", F, 2},
      {R"({"==":[{"var":"a"},9007199254740992.0]})", R"({"a":9007199254740992})", T, 2},
      // The operand order of an ordering.
      {R"({"<":[3,{"var":"a"}]})", R"({"a":4})", T, 2},
      {R"({"<":[{"var":"a"},3]})", R"({"a":4})", F, 2},
      {R"({">":[{"var":"a"},3]})", R"({"a":"4"})", U, 0},
      {R"({">=":[{"var":"a"},9007199254740992.0]})", R"({"a":9007199254740993})", T, 2},
      {R"({">":[{"var":"a"},9007199254740992.0]})", R"({"a":9007199254740993})", T, 2},
      // Integers against bounds past their range and between integers.
      {R"({">=":[{"var":"a"},9223372036854775808.0]})", R"({"a":9223372036854775807})", F, 2},
      {R"({"<":[{"var":"a"},9223372036854775808.0]})", R"({"a":9223372036854775807})", T, 2},
      {R"({">":[{"var":"a"},-9223372036854775808.0]})", R"({"a":-9223372036854775808})", F, 2},
      {R"({">=":[{"var":"a"},-9223372036854775808.0]})", R"({"a":-9223372036854775808})", T, 2},
      {R"({"<=":[{"var":"a"},-9223372036854775808.0]})", R"({"a":-9223372036854775808})", T, 2},
      {R"({"<":[{"var":"a"},-9223372036854775808.0]})", R"({"a":-9223372036854775808})", F, 2},
      {R"({">":[{"var":"a"},1e300]})", R"({"a":9223372036854775807})", F, 2},
      {R"({"<":[-1e300,{"var":"a"}]})", R"({"a":-9223372036854775808})", T, 2},
      {R"({">":[{"var":"a"},2.5]})", R"({"a":3})", T, 2},
      {R"({">":[{"var":"a"},2.5]})", R"({"a":2})", F, 2},
      {R"({">=":[{"var":"a"},-2.5]})", R"({"a":-2})", T, 2},
      {R"({"<":[{"var":"a"},-2.5]})", R"({"a":-3})", T, 2},
      {R"({"<=":[{"var":"a"},-2.5]})", R"({"a":-2})", F, 2},
      {R"({"<=":[{"var":"a"},2.5]})", R"({"a":2.5})", T, 2},
      // Texts that may be date-times or durations on both sides.
      {R"({"==":[{"var":"a"},"2024-01-01"]})", R"({"a":"2024-01-01"})", U, 0},
      {R"({"==":[{"var":"a"},"abc"]})", R"({"a":"5d"})", F, 2},
      {R"({"!=":[{"var":"a"},"5"]})", R"({"a":"5"})", F, 2},
      {R"({"==":[{"var":"a"},"x"]})", R"({"a":1})", U, 0},
      {R"({"===":[{"var":"a"},"2024-01-01"]})", R"({"a":{"datetime":"2024-01-01"}})", U, 0},
      {R"({"===":[{"var":"a"},"abc"]})", R"({"a":{"datetime":"2024-01-01"}})", F, 2},
      {R"({"===":[{"var":"a"},"1d"]})", R"({"a":"24h"})", U, 0},
      {R"({"===":[{"var":"a"},1]})", R"({"a":1.0})", T, 2},
      {R"({"===":[{"var":"a"},1]})", R"({"a":true})", F, 2},
      // `in` a list of texts: the list's length + 2.
      {R"({"in":[{"var":"a"},["x","y"]]})", "{}", F, 4},
      {R"({"in":[{"var":"a"},["x","y"]]})", R"({"a":3})", F, 4},
      {R"({"in":[{"var":"a"},["x","y"]]})", R"({"a":"y"})", T, 4},
      {R"({"in":[{"var":"a"},["5d"]]})", R"({"a":"5d"})", U, 0},
      {R"({"in":[{"var":"a"},["2024-01-01"]]})", R"({"a":"x"})", F, 3},
      {R"({"in":[{"var":"a"},["2024-01-01"]]})", R"({"a":{"k":1}})", U, 0},
      {R"({"in":[{"var":"a"},["x"]]})", R"({"a":{"k":1}})", F, 3},
      {R"({"in":[{"var":"a"},[]]})", R"({"a":"x"})", F, 2},
      // and / or short-circuit as the operators do; 1 for the operator.
      {R"({"and":[{"var":"a"},{"==":[{"var":"b"},1]}]})", R"({"a":0,"b":1})", F, 2},
      {R"({"and":[{"var":"a"},{"==":[{"var":"b"},1]}]})", R"({"a":1,"b":1})", T, 4},
      {R"({"or":[{"==":[{"var":"a"},"3h"]},{"var":"b"}]})", R"({"a":"12d","b":1})", U, 0},
      {R"({"or":[{"var":"b"},{"==":[{"var":"a"},"3h"]}]})", R"({"a":"12d","b":1})", T, 2},
      {R"({"!":{"var":"a"}})", "{}", T, 2},
      {R"({"!":{"and":[{"var":"a"},{"var":"b"}]}})", R"({"a":1,"b":0})", T, 4},
      // Index steps walk arrays; a key step on an array misses.
      {R"({"===":[{"var":"0"},1]})", "[1]", T, 2},
      {R"({"===":[{"var":"0"},1]})", R"({"0":1})", T, 2},
      {R"({"===":[{"var":"1"},null]})", "[1]", T, 2},
      {R"({">":[{"var":"a"},0]})", "[1]", U, 0},
      {R"({"==":[{"var":""},3]})", "3", T, 2},
  };
  const EngineConfig config = default_engine_config();
  for (const VerdictRow& row : rows) {
    const Compiled compiled(row.predicate);
    ASSERT_NE(compiled.predicate(), nullptr) << row.predicate;
    Arena arena;
    const ItemVerdict v = item_predicate_eval(*compiled.predicate(), *parse_item(arena, row.item), config);
    EXPECT_EQ(v.verdict, row.verdict) << row.predicate << " on " << row.item;
    EXPECT_EQ(v.charge, row.charge) << row.predicate << " on " << row.item;
  }
  // NaN against an ordering and an equality.
  const ArenaValue nan = ArenaValue::float64(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(item_predicate_eval(*Compiled(R"({"<=":[{"var":""},1]})").predicate(), nan, config).verdict, Verdict::False);
  EXPECT_EQ(item_predicate_eval(*Compiled(R"({"!=":[{"var":""},1]})").predicate(), nan, config).verdict, Verdict::True);
}

// An object of 31 entries is scanned, one of 32 searched: the same value.
TEST(ArrayItemPredicates, WideObjectsFindTheSameEntry) {
  const EngineConfig config = default_engine_config();
  for (size_t n : {31u, 32u, 33u}) {
    Arena arena;
    const ArenaValue* item = parse_item(arena, wide_object(n));
    for (size_t k = 0; k < n; k += 7) {
      const std::string rule = join({R"({"===":[{"var":"k)", std::to_string(k), R"("},)", std::to_string(k), "]}"});
      const ItemVerdict v = item_predicate_eval(*Compiled(rule.c_str()).predicate(), *item, config);
      EXPECT_EQ(v.verdict, Verdict::True) << n << " entries, key " << k;
    }
  }
}

// A key held twice yields its first entry, as on the general path,
// whatever the item before held where.
TEST(ArrayItemPredicates, ARepeatedKeyYieldsItsFirstEntry) {
  const char* d = R"({"xs":[{"x":0,"a":5},{"a":1,"a":2}]})";
  run_array_cases({
      {R"({"some":[{"var":"xs"},{"==":[{"var":"a"},1]}]})", "true", d},
      {R"({"filter":[{"var":"xs"},{"==":[{"var":"a"},1]}]})", R"([{"a":1,"a":2}])", d},
      {R"({"all":[{"var":"xs"},{">":[{"var":"a"},1]}]})", "false", d},
      {R"({"none":[{"var":"xs"},{"==":[{"var":"a"},1]}]})", "false", d},
      {R"({"filter":[{"var":"xs"},{"and":[{">":[{"var":"a"},0]},{"<":[{"var":"a"},2]}]}]})", R"([{"a":1,"a":2}])", d},
      {R"({"some":[{"var":"xs"},{"===":[{"var":"a"},2]}]})", "false", d},
  });
}

// Items of recurring shapes whose objects hold keys twice, the first copy
// before or after where the item before held the key, in objects that are
// scanned and in objects that are searched.
std::vector<std::string> repeated_key_datasets() {
  const std::string wide = wide_object(40);
  // wide with k17 also first, and with k3 also last.
  const std::string k17_twice = join({R"({"k17":-1,)", wide.substr(1)});
  const std::string k3_twice = join({wide.substr(0, wide.size() - 1), R"(,"k3":-3})"});
  return {
      R"({"xs":[{"x":0,"a":5},{"a":1,"a":2},{"x":0,"a":5},{"a":2,"a":1},{"a":1,"a":2}]})",
      R"({"xs":[{"b":"x","a":0},{"a":"x","a":1,"b":"abc","b":"x"},{"b":"x","a":0},{"a":1,"a":"x","b":"x","b":1}]})",
      R"({"xs":[{"z":0,"o":{"z":0,"k":2}},{"o":{"k":1,"k":2}},{"o":{"k":"2"},"o":{"k":2}},{"o":{"k":2,"k":1}}]})",
      R"({"xs":[{"c":[1],"a":true},{"a":null,"a":true,"c":[0],"c":[1]},{"c":[1],"a":true},{"a":true,"a":null}]})",
      join({R"({"xs":[)", wide, ",", k17_twice, ",", wide, ",", k3_twice, ",", k17_twice, "]}"}),
      // Keys of every width held twice, a key of the same length before.
      R"({"xs":[{"id":1,"price":700,"qty":3,"identifier":1,"quantity_on_hand_total":4},)"
      R"({"sku":"x","price":900,"qty":1,"price":2,"qty":5,"identifier":3,"quantity_on_hand_total":9,"identifier":1},)"
      R"({"pricx":1,"price":600,"qtz":0,"qty":5,"quantity_on_hand_totax":0,"quantity_on_hand_total":1},)"
      R"({"id":1,"price":700,"qty":3,"identifier":1,"quantity_on_hand_total":4,"quantity_on_hand_total":0}]})",
  };
}

// Where an object holds a key twice, every form gives the general path's
// answer and charge; `filter`'s strict-equality scan, which may take the
// later copy, is left out.
TEST(ArrayItemPredicates, RepeatedKeysAgreeWithTheGeneralPath) {
  std::vector<std::string> predicates(std::begin(kPredicates), std::end(kPredicates));
  if (in_is_built()) predicates.insert(predicates.end(), std::begin(kListPredicates), std::end(kListPredicates));
  predicates.push_back(R"({">":[{"var":"k3"},0]})");
  for (const std::string& data : repeated_key_datasets()) {
    for (const std::string& p : predicates) {
      const bool strict = p.starts_with(R"({"===")") || p.starts_with(R"({"!==")");
      for (const char* op : {"all", "some", "none", "filter"}) {
        if (strict && op[0] == 'f') continue;
        const std::string rule = join({R"({")", op, R"(":[{"var":"xs"},)", p, "]}"});
        const Outcome out = expect_paths_agree(rule, data);
        if (out.ok && out.ops > 1) expect_paths_agree(rule, data, "", out.ops - 1);
      }
    }
  }
}

// `value` as host values arrive: every object's keys unique (the first
// copy kept) and in byte order, marked so.
ArenaValue as_host_value(const ArenaValue& value, Arena& arena) {
  if (value.is_array()) {
    ArenaValue* items = arena.alloc_array<ArenaValue>(value.array_size());
    for (size_t i = 0; i < value.array_size(); ++i) items[i] = as_host_value(value.array_data()[i], arena);
    return ArenaValue::array(items, value.array_size());
  }
  if (!value.is_object() || value.object_size() == 0) return value;
  std::vector<ObjectEntry> entries(value.as_object().begin(), value.as_object().end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ObjectEntry& a, const ObjectEntry& b) { return a.key() < b.key(); });
  ObjectEntry* kept = arena.alloc_array<ObjectEntry>(entries.size());
  size_t n = 0;
  for (const ObjectEntry& e : entries) {
    if (n != 0 && kept[n - 1].key() == e.key()) continue;
    kept[n++] = ObjectEntry(e.key(), as_host_value(e.value, arena));
  }
  return ArenaValue::sorted_object(kept, n);
}

Outcome run_over_host_value(std::string_view rule, std::string_view data, const EngineCore& engine) {
  Outcome out;
  const CompiledProgram program = optest::compile(std::string(rule).c_str(), engine);
  Arena arena;
  auto parsed = parse_json_arena(arena.copy_text(data), arena);
  EXPECT_TRUE(parsed.has_value()) << data;
  if (!parsed.has_value()) return out;
  const ArenaValue root = as_host_value(parsed.value(), arena);
  auto r = evaluate_program(engine, program, Datum::from_arena(root), arena, RunOptions{kNoBudget, nullptr});
  if (r.has_value()) {
    out.ok = true;
    out.text = describe(*r->value);
    out.ops = r->ops;
  } else {
    out.text = error_kind_text(r.error().kind);
  }
  return out;
}

// In objects whose keys are unique the loops try the entry where the item
// before held the key first: items of recurring and of changing shapes,
// keys missing or at other places, objects scanned and searched, give the
// general path's answer and charge.
TEST(ArrayItemPredicates, ObjectsOfUniqueKeysAgreeWithTheGeneralPath) {
  std::vector<std::string> data = repeated_key_datasets();
  data.insert(data.end(), datasets().begin(), datasets().end());
  std::vector<std::string> predicates(std::begin(kPredicates), std::end(kPredicates));
  predicates.push_back(R"({">":[{"var":"k3"},0]})");
  for (const std::string& d : data) {
    for (const std::string& p : predicates) {
      for (const char* op : {"all", "some", "none", "filter", "reduce"}) {
        // reduce: the count of the items `filter` keeps, folded as it keeps them.
        const std::string rule =
            op[0] == 'r' ? join({R"({"reduce":[{"filter":[{"var":"xs"},)", p, R"(]},{"+":[{"var":"accumulator"},1]},0]})"})
                         : join({R"({")", op, R"(":[{"var":"xs"},)", p, "]}"});
        for (bool optimize : {false, true}) {
          const Outcome fast = run_over_host_value(rule, d, engine_for("", optimize));
          const Outcome general = run_over_host_value(rule, d, general_engine_for("", optimize));
          EXPECT_EQ(fast.text, general.text) << rule << " over " << d;
          EXPECT_EQ(fast.ops, general.ops) << rule << " over " << d;
        }
      }
    }
  }
}

// ---- the loops ----

struct LoopRow {
  const char* predicate;
  const char* items;  // a JSON array
  bool handled;
  uint64_t all_charged;  // `all`, which stops at the first false item
  bool stopped;
  uint64_t filter_charged;
  const char* kept;
};

TEST(ArrayItemPredicates, TheLoopsStopDeclineAndCharge) {
  const LoopRow rows[] = {
      // `all` stops at the third item; `filter` tests and charges all five.
      {R"({"==":[{"var":"a"},1]})", R"([{"a":1},{"a":1},{"a":2},{"a":1},{"a":3}])", true, 6, true, 10,
       R"([{"a":1},{"a":1},{"a":1}])"},
      // Kept items are the whole items, each as often as it occurs.
      {R"({"==":[{"var":"a"},1]})", R"([{"a":1,"b":2},{"a":3},{"a":1,"b":2}])", true, 4, true, 6,
       R"([{"a":1,"b":2},{"a":1,"b":2}])"},
      // `in` a list of three: 5 per item tested; a missing path is false.
      {R"({"in":[{"var":"a"},["x","y","z"]]})", R"([{"a":"x"},{},{"a":"y"},{"a":3}])", true, 10, true, 20,
       R"([{"a":"x"},{"a":"y"}])"},
      // An `or` charges 1 and each part it evaluates.
      {R"({"or":[{"in":[{"var":"a"},["x","y"]]},{">":[{"var":"b"},1]}]})",
       R"([{"a":"x"},{"a":"q","b":2},{"a":"q","b":0}])", true, 5 + 7 + 7, true, 19, R"([{"a":"x"},{"a":"q","b":2}])"},
      // No item stops `all`: every item is tested.
      {R"({">":[{"var":""},0]})", "[1,2,3]", true, 6, false, 6, "[1,2,3]"},
      {R"({"or":[{"var":"a"},{"var":"b"}]})", R"([{"a":1},{"b":2},{"a":0,"b":3}])", true, 2 + 3 + 3, false, 8,
       R"([{"a":1},{"b":2},{"a":0,"b":3}])"},
      // Undecided at the last item: both decline, whatever came before.
      {R"({"==":[{"var":"a"},"x"]})", R"([{"a":"x"},{"a":"x"},{}])", false, 0, false, 0, nullptr},
      {R"({"and":[{"var":"a"},{">":[{"var":"b"},0]}]})", R"([{"a":1,"b":1},{"a":1,"b":"1"}])", false, 0, false, 0,
       nullptr},
  };
  const EngineConfig config = default_engine_config();
  for (const LoopRow& row : rows) {
    const Compiled compiled(row.predicate);
    ASSERT_NE(compiled.predicate(), nullptr) << row.predicate;
    Arena arena;
    const std::span<const ArenaValue> items = parse_item(arena, row.items)->as_array();
    bool stopped = false;
    const FastLoopOutcome q = quantifier_fast_path(*compiled.predicate(), items, config, false, stopped);
    EXPECT_EQ(q.handled, row.handled) << row.predicate;
    ArenaVec<ArenaValue> kept(arena, items.size());
    const FilterFastOutcome f = filter_fast_path(*compiled.predicate(), items, config, kept);
    EXPECT_EQ(f.handled, row.handled) << row.predicate;
    if (!row.handled) continue;
    EXPECT_EQ(q.charged, row.all_charged) << row.predicate;
    EXPECT_EQ(stopped, row.stopped) << row.predicate;
    EXPECT_EQ(f.charged, row.filter_charged) << row.predicate;
    EXPECT_EQ(json_text(ArenaValue::array(kept.data(), kept.size())), row.kept) << row.predicate;
  }
}

// A declined filter gives its buffer back: what the run leaves in the arena
// is what the general path leaves.
TEST(ArrayItemPredicates, ADeclinedFilterLeavesNoBuffer) {
  const char* rule = R"({"filter":[{"var":"xs"},{"==":[{"var":"a"},"x"]}]})";
  const char* data = R"({"xs":[{"a":"x"},{"a":"y"},{"a":"x"},{"b":1}]})";
  // One chunk holds the whole run, so the distance between two allocations
  // around it is what the run left.
  auto arena_used = [&](const EngineCore& engine) {
    Arena arena(1 << 20);
    const char* before = static_cast<const char*>(arena.alloc(1, 1));
    const CompiledProgram program = optest::compile(rule, engine);
    auto r = evaluate_program(engine, program, Datum::from_text(data), arena, RunOptions{kNoBudget, nullptr});
    EXPECT_TRUE(r.has_value());
    const char* after = static_cast<const char*>(arena.alloc(1, 1));
    EXPECT_EQ(arena.chunk_count(), 1u);
    return before - after;
  };
  EXPECT_EQ(arena_used(engine_for("", false)), arena_used(general_engine_for("", false)));
  EXPECT_EQ(run_rule(rule, data, engine_for("", false)).ops, run_rule(rule, data, general_engine_for("", false)).ops);
}

}  // namespace
}  // namespace keldra

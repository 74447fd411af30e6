// `sort`: the order of values, the merge sort that survives any comparator,
// stability in both directions, the numeric, path-key and expression-key
// ways agreeing, and the charges.
#include "rules/operators/array/sort.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "operators/fast_paths.h"
#include "value/datetime.h"
#include "value/parser.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

int sign_of(int c) { return (c > 0) - (c < 0); }

TEST(ArraySort, ValueOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1: a first, 0: equal, 1: b first
  };
  const Case cases[] = {
      {"null", "false", -1},
      {"false", "true", -1},
      {"true", "-1e300", -1},
      {"5", R"("")", -1},
      {R"("zzz")", "[]", -1},
      {"[9]", R"({"z":0})", -1},
      {"1", "1.0", 0},
      {"0", "-0.0", 0},
      {"2", "2.5", -1},
      {"-1", "-1.5", 1},
      {"9223372036854775807", "9223372036854775807.0", -1},  // the float is 2^63
      {"9007199254740993", "9007199254740992.0", 1},         // exact, not by the nearest float
      {"-9007199254740993", "-9007199254740992.0", -1},
      {"1e400", "9223372036854775807", 1},  // an infinity never ties
      {R"("")", R"("a")", -1},
      {R"("a")", R"("ab")", -1},
      {R"("ab")", R"("b")", -1},
      {R"("B")", R"("a")", -1},
      {R"("é")", R"("z")", 1},  // bytes, unsigned
      {"[]", "[1,2]", 0},
      {"{}", R"({"a":1})", 0},
  };
  Arena arena;
  for (const Case& c : cases) {
    auto a = parse_json_arena(c.a, arena);
    auto b = parse_json_arena(c.b, arena);
    ASSERT_TRUE(a.has_value() && b.has_value()) << c.a << " " << c.b;
    EXPECT_EQ(sign_of(value_sort_compare(*a, *b)), c.order) << c.a << " against " << c.b;
    EXPECT_EQ(sign_of(value_sort_compare(*b, *a)), -c.order) << c.b << " against " << c.a;
  }
}

// The merge sort over comparators that answer anything: every element comes
// out exactly once, at every size around the run and merge boundaries.
TEST(ArraySort, MergeSortSurvivesAnyComparator) {
  std::mt19937 random(7);
  for (size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 1000u}) {
    std::vector<uint32_t> items(n);
    for (size_t i = 0; i < n; ++i) items[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> scratch(n);
    stable_merge_sort(std::span<uint32_t>(items), scratch.data(), [&](uint32_t, uint32_t) { return random() & 1; });
    std::vector<int> seen(n, 0);
    for (uint32_t v : items) ++seen[v];
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "n=" << n << " item " << i;
  }
  // Sound comparators give the sorted, stable arrangement.
  std::vector<uint32_t> items(500);
  for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<uint32_t>((i * 7919) % 500);
  std::vector<uint32_t> scratch(items.size());
  stable_merge_sort(std::span<uint32_t>(items), scratch.data(), [](uint32_t x, uint32_t y) { return x / 10 < y / 10; });
  for (size_t i = 1; i < items.size(); ++i) {
    ASSERT_LE(items[i - 1] / 10, items[i] / 10);
    // within a tie, input order: the positions of (v * 7919) % 500 rise with v's inverse
    if (items[i - 1] / 10 == items[i] / 10) {
      auto pos = [](uint32_t v) {
        for (size_t k = 0;; ++k)
          if ((k * 7919) % 500 == v) return k;
      };
      ASSERT_LT(pos(items[i - 1]), pos(items[i]));
    }
  }
}

TEST(ArraySort, Results) {
  run_cases({
      {R"({"sort":[[3,1,2]]})", "[1,2,3]"},
      {R"({"sort":[[3,1,2],false]})", "[3,2,1]"},
      {R"({"sort":[[3,1,2],"desc"]})", "[1,2,3]"},
      {R"({"sort":[[3,1,2],null]})", "[1,2,3]"},
      {R"({"sort":[[2,"a",null,true,[0],{}]]})", R"([null,true,2,"a",[0],{}])"},
      {R"({"sort":[[2,"a",null,true,[0],{}],false]})", R"([{},[0],"a",2,true,null])"},
      {R"({"sort":[["b","B","a","é",""]]})", R"(["","B","a","b","é"])"},
      {R"({"sort":[[1.5,-2,0.25,-7.5,3]]})", "[-7.5,-2,0.25,1.5,3]"},
      {R"({"sort":[[1e300,-1e300,5]]})", "[-1e300,5,1e300]"},
      // beyond 2^53 the numbers leave the numeric way and sort exactly
      {R"({"sort":[[9007199254740993,9007199254740992.0]]})", "[9007199254740992.0,9007199254740993]"},
      {R"({"sort":[[9007199254740991,9007199254740990.0,-9007199254740991]]})",
       "[-9007199254740991,9007199254740990.0,9007199254740991]"},
      {R"({"sort":[[1,"1",1]]})", R"([1,1,"1"])"},
      {R"({"sort":[[5]]})", "[5]"},
      {R"({"sort":[[]]})", "[]"},
      {R"({"sort":[{"var":"xs"}]})", "[1,2]", R"({"xs":[2,1]})"},
      {R"({"sort":[{"var":"absent"}]})", "null"},
      {R"({"sort":[{"var":"absent"}]})", "Variable not found: absent", "null", kMissingError},
      // the input failing, refused kinds, a written null
      {R"({"sort":[null]})", kInvalid},
      {R"({"sort":[{}]})", kInvalid},
      {R"({"sort":["abc"]})", kInvalid},
      {R"({"sort":[{"var":"o"}]})", kInvalid, R"({"o":{"a":1}})"},
      {R"({"sort":[]})", kInvalid},
  });
}

// Equal items and keys keep their input order both ways: descending reverses
// the comparison, not the ascending result.
TEST(ArraySort, StableBothWays) {
  const char* data = R"({"xs":[{"k":1,"i":0},{"k":0,"i":1},{"k":1,"i":2},{"i":3},{"k":0,"i":4}]})";
  run_cases({
      {R"({"sort":[[1,1.0]]})", "[1,1.0]"},
      {R"({"sort":[[1,1.0],false]})", "[1,1.0]"},
      {R"({"sort":[[0,-0.0,0],false]})", "[0,-0.0,0]"},
      {R"({"sort":[[0,-0.0]]})", "[0,-0.0]"},
      {R"({"sort":[[[2],[1]],false]})", "[[2],[1]]"},
      {R"({"sort":[[1.0,"x",1],false]})", R"(["x",1.0,1])"},
      {R"({"sort":[{"var":"xs"},true,{"var":"k"}]})",
       R"([{"i":3},{"k":0,"i":1},{"k":0,"i":4},{"k":1,"i":0},{"k":1,"i":2}])", data},
      {R"({"sort":[{"var":"xs"},false,{"var":"k"}]})",
       R"([{"k":1,"i":0},{"k":1,"i":2},{"k":0,"i":1},{"k":0,"i":4},{"i":3}])", data},
      // a missing k adds as 0: the third item ties with the k = 0 ones
      {R"({"sort":[{"var":"xs"},false,{"+":[{"var":"k"},0]}]})",
       R"([{"k":1,"i":0},{"k":1,"i":2},{"k":0,"i":1},{"i":3},{"k":0,"i":4}])", data},
  });
}

TEST(ArraySort, Keys) {
  const char* items = R"({"xs":[{"n":2},{"n":1},{}]})";
  run_cases({
      {R"({"sort":[{"var":"xs"},true,{"var":"n"}]})", R"([{},{"n":1},{"n":2}])", items},
      {R"({"sort":[{"var":"xs"},false,{"var":"n"}]})", R"([{"n":2},{"n":1},{}])", items},
      {R"({"sort":[{"var":"xs"},true,{"var":"n"}]})", "Variable not found: n", items, kMissingError},
      // a two-segment path, an index path, an expression
      {R"({"sort":[{"var":"xs"},true,{"var":"a.b"}]})", R"([{"a":{"b":1}},{"a":{"b":3}}])",
       R"({"xs":[{"a":{"b":3}},{"a":{"b":1}}]})"},
      {R"({"sort":[[[3,"c"],[1,"a"],[2,"b"]],true,{"var":1}]})", R"([[1,"a"],[2,"b"],[3,"c"]])"},
      {R"({"sort":[[3,-4,1],true,{"*":[{"var":""},{"var":""}]}]})", "[1,3,-4]"},
      // constant keys keep the input order: a plain string is no path
      {R"({"sort":[{"var":"xs"},true,"n"]})", R"([{"n":2},{"n":1},{}])", items},
      {R"({"sort":[[3,1,2],true,null]})", "[3,1,2]"},
      // a key sees outer data through levels and fails as it would anywhere
      {R"({"sort":[[1,2],true,{"-":[0,{"var":""}]}]})", "[2,1]"},
      {R"({"sort":[[1,2],true,{"var":"absent"}]})", "Variable not found: absent", "null", kMissingError},
  });
}

// The fast ways give what the general path gives, charges included.
TEST(ArraySort, FastWaysAgree) {
  const char* rules[] = {
      R"({"sort":[{"var":"xs"}]})",
      R"({"sort":[{"var":"xs"},false]})",
      R"({"sort":[{"var":"xs"},true,{"var":"n"}]})",
      R"({"sort":[{"var":"xs"},false,{"var":"n"}]})",
      R"({"sort":[{"var":"xs"},true,{"var":"a.b"}]})",
  };
  const char* data[] = {
      R"({"xs":[3,-1,2.5,0,-0.0,2,7,-100,1e-300]})",
      R"({"xs":[9007199254740993,9007199254740992.0,1]})",
      R"({"xs":[9007199254740991,-9007199254740991,0]})",
      R"({"xs":[2,"2",null,true]})",
      R"({"xs":[{"n":2},{"n":1},{},{"n":"x"},{"a":{"b":1}},{"n":1.0},{"m":0,"n":0}]})",
      R"({"xs":[{"a":{"b":3}},{"a":{"b":1}},{"a":2}]})",
  };
  for (const char* rule : rules) {
    for (const char* d : data) expect_paths_agree(rule, d);
  }
}

TEST(ArraySort, OperationsCharged) {
  const char* five = R"({"xs":[5,3,1,4,2]})";
  const char* objs = R"({"xs":[{"n":2},{"n":1},{"n":3},{"n":0},{"n":4}]})";
  expect_operations(
      "", {
              // the node, then n and n * ceil(log2 n); a direct input costs nothing
              {R"({"sort":[{"var":"xs"}]})", five, 1 + 5 + 15},
              // (a written array is a node of its own without optimisation: 1)
              {R"({"sort":[[3,1]]})", "null", 1 + 1 + 2 + 2},
              {R"({"sort":[[3,1,2]]})", "null", 1 + 1 + 3 + 6},
              {R"({"sort":[[4,3,1,2]]})", "null", 1 + 1 + 4 + 8},
              {R"({"sort":[[1,2,3,4,5,6,7,8,9]]})", "null", 1 + 1 + 9 + 36},
              {R"({"sort":[[1]]})", "null", 1 + 1 + 1},
              {R"({"sort":[[]]})", "null", 1 + 1},
              {R"({"sort":[{"var":"absent"}]})", "null", 1 + 1 + 1},
              // a direction that is not literal costs its evaluation
              {R"({"sort":[{"var":"xs"},{"var":"d"}]})", five, 1 + 5 + 15 + 1},
              // a path key n more; an expression key its nodes per item; a literal key nothing
              {R"({"sort":[{"var":"xs"},true,{"var":"n"}]})", objs, 1 + 5 + 15 + 5},
              {R"({"sort":[{"var":"xs"},true,{"+":[{"var":"n"},1]}]})", objs, 1 + 5 + 15 + 5 * 2},
              {R"({"sort":[{"var":"xs"},true,"n"]})", objs, 1 + 5 + 15},
          });
  // Two texts compared cost the shorter one's bytes per 64 besides, as each
  // comparison is made: one comparison for two items, three for three in
  // reverse order, the same by every way to a key.
  const auto text = [](size_t n, char last) { return std::string(n - 1, 'x') + last; };
  const std::string two = R"({"xs":[")" + text(200, 'b') + R"(",")" + text(100, 'a') + R"("]})";
  const std::string three =
      R"({"xs":[")" + text(200, 'c') + R"(",")" + text(200, 'b') + R"(",")" + text(200, 'a') + R"("]})";
  const std::string keyed = R"({"xs":[{"n":")" + text(200, 'b') + R"("},{"n":")" + text(64, 'a') + R"("}]})";
  expect_operations(
      "", {
              {R"({"sort":[{"var":"xs"}]})", two.c_str(), 1 + 2 + 2 + 1},
              {R"({"sort":[{"var":"xs"},false]})", two.c_str(), 1 + 2 + 2 + 1},
              {R"({"sort":[{"var":"xs"}]})", three.c_str(), 1 + 3 + 6 + 3 * 3},
              {R"({"sort":[{"var":"xs"},true,{"var":"n"}]})", keyed.c_str(), 1 + 2 + 2 + 2 + 1},
              {R"({"sort":[{"var":"xs"},true,{"cat":[{"var":"n"}]}]})", keyed.c_str(), 1 + 2 + 2 + 2 * 2 + (3 + 1) + 1},
          });
  for (const std::string* data : {&two, &three, &keyed}) {
    for (const char* rule : {R"({"sort":[{"var":"xs"}]})", R"({"sort":[{"var":"xs"},true,{"var":"n"}]})"})
      expect_paths_agree(rule, *data);
  }
  // A charge past the budget ends the sort, whose comparisons then read
  // nothing.
  std::string many = R"({"xs":[)";
  for (int i = 0; i < 40; ++i) many += (i ? ",\"" : "\"") + std::string(1000, 'x') + std::to_string(i % 7) + "\"";
  many += "]}";
  const Outcome failed = run_rule(R"({"sort":[{"var":"xs"}]})", many, engine_for("", false), 1000);
  ASSERT_EQ(failed.error.type(), ErrorType::BudgetExceeded);
  EXPECT_LE(failed.error.kind.budget().spent, 1000u + 15u);
  // Both charges come before the direction and the key are evaluated.
  const Outcome out = run_rule(R"({"sort":[{"var":"xs"},{"var":"nope"}]})", five, engine_for(kMissingError, false), 20);
  ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(out.error.kind.budget().spent, 21u);
  EXPECT_TRUE(run_rule(R"({"sort":[{"var":"xs"}]})", five, engine_for("", false), 21).ok);
}

// Date-times and durations are equal to every string while strings are
// ordered, and NaN equals every number: no consistent order, yet every item
// comes out once (run under the sanitizers, this also shows that no index
// leaves its range).
TEST(ArraySort, InconsistentOrderKeepsEveryItem) {
  Arena arena;
  std::vector<std::string> texts;
  for (int i = 0; i < 90; ++i) texts.push_back(std::string("s").append(std::to_string((i * 37) % 90)));
  std::vector<ArenaValue> values;
  for (int i = 0; i < 90; ++i) {
    if (i % 3 == 0) {
      values.push_back(ArenaValue::datetime(DateTimeValue{0, 0, i, 0, 0}));
    } else if (i % 5 == 0) {
      values.push_back(ArenaValue::duration(Duration{i, 0}));
    } else {
      values.push_back(ArenaValue::string(texts[static_cast<size_t>(i)]));
    }
  }
  for (int sign : {1, -1}) {
    std::vector<uint32_t> order(values.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> scratch(order.size());
    stable_merge_sort(std::span<uint32_t>(order), scratch.data(), [&](uint32_t x, uint32_t y) {
      return sign * value_sort_compare(values[x], values[y]) < 0;
    });
    std::vector<int> seen(order.size(), 0);
    for (uint32_t v : order) ++seen[v];
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << i;
  }
  // NaN keys among numbers (1e308 * 10 * 0): sorting the result again without
  // a key gives the plain sort of the items, so each item came out once.
  const char* nan_key = R"({"if":[{"==":[{"var":""},0]},{"*":[1e308,10,0]},{"var":""}]})";
  std::string xs = "[";
  for (int i = 0; i < 70; ++i) {
    if (i != 0) xs += ",";
    xs += std::to_string(i % 4 == 0 ? 0 : (i * 29) % 70);
  }
  xs += "]";
  const std::string data = std::string(R"({"xs":)").append(xs).append("}");
  const Outcome plain = run_rule(R"({"sort":[{"var":"xs"}]})", data, engine_for("", true));
  for (const char* direction : {"true", "false"}) {
    const std::string twice =
        std::string(R"({"sort":[{"sort":[{"var":"xs"},)").append(direction).append(",").append(nan_key).append("]}]}");
    const Outcome out = run_rule(twice, data, engine_for("", true));
    EXPECT_EQ(out.text, plain.text) << direction;
  }
  // A NaN item on the numeric way goes to one end, by its sign bit (written
  // as null); the numbers keep their order.
  for (bool optimize : {true, false}) {
    const std::string text = run_rule(R"({"sort":[[3,{"*":[1e308,10,0]},1]]})", "null", engine_for("", optimize)).text;
    EXPECT_TRUE(text == "[null,1,3]" || text == "[1,3,null]") << text;
  }
}

}  // namespace
}  // namespace keldra

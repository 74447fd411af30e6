// The array operators' fast ways against their general paths over random
// data: items shaped like records (a few keys in varying order, some
// missing, no key twice) whose values are of every kind the fast ways meet
// or decline. Each rule over each datum gives the same value or error and
// charges the same operations with the fast ways on and switched off, and a
// budget fails on both or on neither.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "operators/fast_paths.h"

namespace keldra {
namespace {

using namespace ruletest;

// The texts joined (no `"literal" + std::string` chains: g++ 12 warns on them).
template <class... Parts>
std::string join(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

class RandomData {
 public:
  explicit RandomData(uint64_t seed) : rng_(seed) {}

  // {"xs":[items],"k":number}
  std::string datum() {
    std::string s = R"({"xs":[)";
    const size_t n = pick(12);
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) s += ',';
      s += item();
    }
    s += R"(],"k":)";
    s += number();
    s += '}';
    return s;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string number() {
    static const char* const kNumbers[] = {"0",   "1",    "2",   "-3",  "7",     "1.0",  "2.5",
                                           "-0.0", "0.1", "1e308", "4294967296", "9223372036854775807",
                                           "-9223372036854775808", "9007199254740993", "1.5"};
    return kNumbers[pick(std::size(kNumbers))];
  }

  std::string value(int depth) {
    switch (pick(12)) {
      case 0: return "null";
      case 1: return pick(2) ? "true" : "false";
      case 2: return pick(2) ? R"("2")" : R"("x")";
      case 3: return depth > 0 ? join("[", number(), ",", number(), "]") : number();
      case 4: return depth > 0 ? object(depth - 1) : number();
      default: return number();
    }
  }

  // Some of the keys, each once, in an order of their own.
  std::string object(int depth) {
    std::vector<std::string> keys = {"a", "b", "p", "q", "o"};
    std::shuffle(keys.begin(), keys.end(), rng_);
    keys.resize(pick(keys.size() + 1));
    std::string s = "{";
    for (const std::string& key : keys) {
      if (s.size() > 1) s += ',';
      s += join("\"", key, "\":", value(depth));
    }
    s += '}';
    return s;
  }

  std::string item() {
    switch (pick(10)) {
      case 0: return number();
      case 1: return join("[", number(), ",", value(0), "]");
      default: return object(1);
    }
  }

  std::mt19937_64 rng_;
};

std::vector<std::string> rules() {
  const char* map_bodies[] = {
      R"({"var":"a"})",
      R"({"var":"o.a"})",
      R"({"var":"0"})",
      R"({"var":""})",
      R"({"+":[{"var":"a"},1]})",
      R"({"-":[2.5,{"var":"a"}]})",
      R"({"*":[{"var":"o.b"},-1]})",
      R"({"*":[{"var":"a"},{"var":"b"}]})",
      R"({"-":[{"var":"p"},{"var":"q"}]})",
      R"({"+":[{"var":""},1]})",
  };
  const char* predicates[] = {
      R"({"===":[{"var":"a"},1]})",
      R"({"!==":[{"var":"b"},null]})",
      R"({"===":["2",{"var":"p"}]})",
      R"({"===":[{"var":"a"},{"val":[[2],"k"]}]})",
      R"({"!==":[{"var":"o.a"},{"val":[[2],"k"]}]})",
      R"({">":[{"var":"a"},1]})",
      R"({"and":[{">=":[{"var":"a"},0]},{"!":{"var":"q"}}]})",
  };
  const char* reduce_bodies[] = {
      R"({"+":[{"var":"accumulator"},{"var":"current"}]})",
      R"({"-":[{"var":"current.a"},{"var":"accumulator"}]})",
      R"({"*":[{"var":"accumulator"},{"var":"current.o.b"}]})",
      R"({"*":[1.5,{"var":"accumulator"}]})",
  };
  std::vector<std::string> out;
  for (const char* body : map_bodies) {
    out.push_back(join(R"({"map":[{"var":"xs"},)", body, "]}"));
    for (const char* start : {"0", "1.0"}) {
      for (const char* fold : {R"({"+":[{"var":"accumulator"},{"var":"current"}]})",
                               R"({"*":[{"var":"current"},{"var":"accumulator"}]})"}) {
        out.push_back(join(R"({"reduce":[{"map":[{"var":"xs"},)", body, "]},", fold, ",", start, "]}"));
      }
    }
  }
  for (const char* p : predicates) out.push_back(join(R"({"filter":[{"var":"xs"},)", p, "]}"));
  for (const char* body : reduce_bodies) {
    for (const char* start : {"0", "2.5", "null"})
      out.push_back(join(R"({"reduce":[{"var":"xs"},)", body, ",", start, "]}"));
  }
  // Folds over a filter: a count and a sum of what it keeps.
  for (const char* p : {predicates[5], predicates[6]}) {
    for (const char* body : {R"({"+":[{"var":"accumulator"},1]})", reduce_bodies[0], reduce_bodies[1]})
      out.push_back(join(R"({"reduce":[{"filter":[{"var":"xs"},)", p, "]},", body, ",0]}"));
  }
  // Inside an iteration, and a map used twice.
  out.push_back(R"({"map":[{"var":"xs"},{"map":[[{"var":""}],{"+":[{"var":"a"},1]}]}]})");
  out.push_back(
      R"([{"reduce":[{"map":[{"var":"xs"},{"var":"a"}]},{"+":[{"var":"accumulator"},{"var":"current"}]},0]},)"
      R"({"map":[{"var":"xs"},{"var":"a"}]}])");
  return out;
}

TEST(ArrayFastPaths, AgreeWithTheGeneralPathsOverRandomData) {
  const std::vector<std::string> all = rules();
  for (uint64_t seed = 1; seed <= 30; ++seed) {
    RandomData random(seed);
    const std::string data = random.datum();
    for (const std::string& rule : all) {
      for (const char* config : {"", R"({"missing_var":"error"})"}) {
        const Outcome out = expect_paths_agree(rule, data, config);
        if (!out.ok || out.ops < 2) continue;
        for (uint64_t budget : {out.ops, out.ops - 1, out.ops / 2}) expect_paths_agree(rule, data, config, budget);
      }
    }
  }
}

// The test switch is a property of the engine: the fast ways stand aside,
// the input read from the data at the top of a rule stays.
TEST(ArrayFastPaths, TheSwitchLeavesTheGeneralPaths) {
  const char* rule = R"({"map":[{"var":"xs"},{"*":[{"var":""},2]}]})";
  EXPECT_TRUE(engine_for("", false).array_fast_paths);
  EXPECT_FALSE(general_engine_for("", false).array_fast_paths);
  EXPECT_EQ(run_rule(rule, R"({"xs":[1,2]})", general_engine_for("", false)).ops, 1u + 2 + 4);
}

}  // namespace
}  // namespace keldra

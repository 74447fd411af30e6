// `fractional` and `sem_ver`: the hash against its published vectors, bucket
// choice at the boundaries, weights and the key taken from the data, the
// version grammar and every relation, and which arguments each evaluates.
#include "rules/operators/flagd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "rules/arena/context/eval_context.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";
constexpr const char* kThrownX = R"(Thrown: {"type":"x"})";

// Keys whose hashes sit where the tests need them.
constexpr const char* kHalfKey = "usep-12c";    // 2^31: the pick is half the total
constexpr const char* kBelowHalfKey = "usraadc7";  // 2^31 - 1
constexpr const char* kTopKey = "usavJv0x";     // 2^32 - 1: the last unit of the total

TEST(Murmur3, PublishedVectorsAndTheTestKeys) {
  struct Vector {
    std::string bytes;
    uint32_t seed;
    uint32_t hash;
  };
  const Vector vectors[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7},
      {"", 0xFFFFFFFF, 0x81F16F39},
      {"hello", 0, 0x248BFA47},
      {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723},
      {"\x21\x43\x65\x87", 0, 0xF55B516B},
      {"\x21\x43\x65", 0, 0x7E4A8634},
      {"\x21\x43", 0, 0xA0F7B07A},
      {"\x21", 0, 0x72661CF4},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {"aaaa", 0x9747B28C, 0x5A97808A},
      {"abc", 0x9747B28C, 0xC84A62DD},
      {"Hello, world!", 0x9747B28C, 0x24884CBA},
      {kHalfKey, 0, 0x80000000},
      {kBelowHalfKey, 0, 0x7FFFFFFF},
      {kTopKey, 0, 0xFFFFFFFF},
  };
  for (const Vector& v : vectors) EXPECT_EQ(murmur3_x86_32(v.bytes, v.seed), v.hash) << v.bytes;
}

std::string fractional(const std::string& key, const std::string& buckets) {
  return R"({"fractional":[")" + key + "\"," + buckets + "]}";
}

TEST(Fractional, BucketChoice) {
  const std::string half = kHalfKey;
  const std::string below = kBelowHalfKey;
  const std::string top = kTopKey;
  const std::string rules[] = {
      // Hash 2^31, total 100: the pick is 50, and a running sum equal to it
      // does not take the key.
      fractional(half, R"(["a",50],["b",50])"),
      fractional(half, R"(["a",51],["b",49])"),
      // The two sides of the middle with two buckets of weight 1.
      fractional(half, R"(["a",1],["b",1])"),
      fractional(below, R"(["a",1],["b",1])"),
      // A bucket of weight 0 is never chosen, even where the pick meets it.
      fractional(half, R"(["a",1],["z",0],["b",1])"),
      // The empty key hashes to 0: the first bucket of positive weight.
      fractional("", R"(["z",0],["a",2],["b",3])"),
      // The top hash takes the last bucket; hash times total needs more than
      // 64 bits here (a 64-bit product would pick "a").
      fractional(top, R"(["a",2147483647],["b",2147483647],["c",2147483647])"),
      fractional(top, R"(["a",1],["z",0])"),
      // Keys of every day.
      fractional("user-1", R"(["a",50],["b",30],["c",20])"),
      fractional("user-3", R"(["a",50],["b",30],["c",20])"),
      fractional("user-5", R"(["a",50],["b",30],["c",20])"),
      fractional("h\u00e9llo", R"(["a",50],["b",30],["c",20])"),
      // The result is the name, also when it is empty.
      fractional("user-1", R"([""])"),
  };
  const char* expected[] = {R"("b")", R"("a")", R"("b")", R"("a")", R"("b")", R"("a")", R"("c")",
                            R"("a")", R"("c")", R"("a")", R"("b")", R"("b")", R"("")"};
  static_assert(std::size(rules) == std::size(expected));
  for (size_t i = 0; i < std::size(rules); ++i) run_cases({{rules[i].c_str(), expected[i]}});
}

TEST(Fractional, BucketForms) {
  run_cases({
      // Computed buckets and keys.
      {R"({"fractional":[{"var":"k"},{"var":"b1"},["b",{"var":"w"}]]})", R"("b")",
       R"({"k":"usep-12c","b1":["a",1],"w":1})"},
      // No bucket, or a value that is none: null.
      {R"({"fractional":["usep-12c"]})", "null"},
      {R"({"fractional":"usep-12c"})", "null"},
      {R"({"fractional":["usep-12c",["a",1],5]})", "null"},
      {R"({"fractional":["usep-12c",["a",1],[]]})", "null"},
      {R"({"fractional":["usep-12c",[5,1]]})", "null"},
      {R"({"fractional":["usep-12c",[null]]})", "null"},
      {R"({"fractional":["usep-12c",{"var":"o"}]})", "null", R"({"o":{"a":["x",1]}})"},
      // Buckets are separate arguments: one array of them is no bucket.
      {R"({"fractional":["usep-12c",[["a",1],["b",1]]]})", "null"},
      // A total of 0.
      {R"({"fractional":["usep-12c",["a",0],["b",-3]]})", "null"},
      {R"({"fractional":[]})", "null"},
  });
}

// The weight that a bucket's elements after its name give, `expected`,
// seen through the half key (the pick is half the total, rounded down): the
// bucket is chosen before one of weight `expected` - 1 exactly when its
// weight is at least `expected`, and before one of weight `expected` exactly
// when its weight exceeds it. A weight of 0 shows as the empty key's pick of
// 0 passing the bucket by. The bucket comes from the data, where it may hold
// any value.
void expect_weight(const std::string& elements, int64_t expected) {
  const std::string data = R"({"w":["w")" + elements + "]}";
  if (expected == 0) {
    run_cases({{R"({"fractional":["",{"var":"w"},["r",1]]})", R"("r")", data.c_str()}});
    return;
  }
  auto rule = [](int64_t other) {
    return std::string(R"({"fractional":["usep-12c",{"var":"w"},["r",)") + std::to_string(other) + "]]}";
  };
  const std::string at_least = rule(expected - 1);
  const std::string above = rule(expected);
  run_cases({{at_least.c_str(), R"("w")", data.c_str()}, {above.c_str(), R"("r")", data.c_str()}});
}

TEST(Fractional, Weights) {
  struct Row {
    const char* elements;
    int64_t weight;
  };
  const Row rows[] = {
      {"", 1},
      {",3", 3},
      {",3.0", 3},
      {",2.5", 1},
      {R"(,"7")", 1},
      {",true", 1},
      {",null", 1},
      {",[4]", 1},
      {R"(,{"w":4,"x":5})", 1},
      {",-4", 0},
      {",-4.0", 0},
      {",0", 0},
      {",2147483646", 2147483646},
      {",2147483647", 2147483647},
      {",2147483648", 2147483647},
      {",9223372036854775807", 2147483647},
      // Floats beyond the 64-bit integers are no integers at all.
      {",1e300", 1},
      {",-1e300", 1},
      {",9223372036854775808.0", 1},
      {",5e9", 2147483647},
      // Elements after the second do not count.
      {",2,100", 2},
      {",2,-1", 2},
  };
  for (const Row& row : rows) expect_weight(row.elements, row.weight);
}

TEST(Fractional, KeyFromTheData) {
  // The half key split in two: "usep" as the flag key, "-12c" as the
  // targeting key. "-12c" alone hashes below 2^31.
  constexpr const char* kBoth = R"({"targetingKey":"-12c","$flagd":{"flagKey":"usep"}})";
  constexpr const char* kTwoBuckets = R"({"fractional":[["a",1],["b",1]]})";
  run_cases({
      {kTwoBuckets, R"("b")", kBoth},
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c"})"},
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c","$flagd":{"flagKey":""}})"},
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c","$flagd":{"flagKey":5}})"},
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c","$flagd":{}})"},
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c","$flagd":"usep"})"},
      {kTwoBuckets, R"("b")", R"({"targetingKey":"usep-12c","$flagd":{"flagKey":""}})"},
      // The first entry of a repeated key counts.
      {kTwoBuckets, R"("a")", R"({"targetingKey":"-12c","targetingKey":"usep-12c"})"},
      // A null first argument is no bucket; the buckets follow it.
      {R"({"fractional":[null,["a",1],["b",1]]})", R"("b")", kBoth},
      {R"({"fractional":[{"var":"nope"},["a",1],["b",1]]})", R"("b")", kBoth},
      {R"({"fractional":[null]})", "null", kBoth},
      // A key given in the rule is never combined with the flag key.
      {R"({"fractional":["-12c",["a",1],["b",1]]})", R"("a")", kBoth},
      {R"({"fractional":["",["a",1],["b",1]]})", R"("a")", kBoth},
      // A first argument of another kind is a bucket, never a key.
      {R"({"fractional":[5,["a",1],["b",1]]})", "null", kBoth},
      {R"({"fractional":[{"var":"n"},["a",1]]})", "null", R"({"targetingKey":"usep-12c","n":5})"},
      // No usable targeting key: null.
      {kTwoBuckets, "null", R"({"targetingKey":""})"},
      {kTwoBuckets, "null", R"({"targetingKey":5,"$flagd":{"flagKey":"usep"}})"},
      {kTwoBuckets, "null", R"({"$flagd":{"flagKey":"usep-12c"}})"},
      {kTwoBuckets, "null", R"({"TargetingKey":"usep-12c"})"},
      {kTwoBuckets, "null", R"(["usep-12c"])"},
      {kTwoBuckets, "null", R"("usep-12c")"},
      {R"({"fractional":[null,["a",1]]})", "null"},
  });
  // Objects of 32 entries or more, in any order, answer the same.
  std::string big = "{";
  for (int i = 40; i > 0; --i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  const std::string big_both = big + R"("targetingKey":"-12c","$flagd":{"flagKey":"usep"}})";
  const std::string big_alone = big + R"("targetingKey":"-12c"})";
  run_cases({{kTwoBuckets, R"("b")", big_both.c_str()}, {kTwoBuckets, R"("a")", big_alone.c_str()}});
}

// The key comes from the top-level data, not from the item of an iteration.
TEST(Fractional, KeyFromTheRootInsideAnIteration) {
  const EngineCore& engine = engine_for("", false);
  Result<CompiledProgram> program = compile_rule(optest::owned_json(R"({"fractional":[["a",1],["b",1]]})"), engine);
  ASSERT_TRUE(program.has_value());
  Arena arena;
  ArenaValue root = parse_json_arena(R"({"targetingKey":"-12c"})", arena).value();
  ArenaValue item = parse_json_arena(R"({"targetingKey":"usep-12c"})", arena).value();
  EvalContext ctx(&root, kNoBudget, false);
  ctx.current_frame = ScopeFrame::item(0, &item);
  EXPECT_EQ(text_of(eval_node(program->root, ctx, engine, arena)), R"("a")");
}

// Arguments are evaluated as they are needed: a missing key or a malformed
// bucket stops the operation before the arguments after it, which are
// neither charged nor able to fail.
TEST(Fractional, StopsBeforeTheArgumentsItDoesNotNeed) {
  run_cases({
      {R"({"fractional":["k",5,{"throw":"x"}]})", "null"},
      {R"({"fractional":["k",[],{"throw":"x"}]})", "null"},
      {R"({"fractional":["k",[1,"a"],{"throw":"x"}]})", "null"},
      {R"({"fractional":["k",{"var":"b"},{"var":"nope"}]})", "null", R"({"b":"a"})", kMissingError},
      {R"({"fractional":[null,{"throw":"x"}]})", "null", R"({"targetingKey":""})"},
      {R"({"fractional":[["a",1],{"throw":"x"}]})", "null", R"({"flagKey":"f"})"},
      {R"({"fractional":[{"var":"k"},{"var":"nope"}]})", "null", R"({"k":7})", kMissingError},
      // Arguments that are needed fail the operation.
      {R"({"fractional":[{"throw":"x"},["a",1]]})", kThrownX},
      {R"({"fractional":["k",["a",0],{"throw":"x"}]})", kThrownX},
      {R"({"fractional":["k",["a",1],["b",1],{"var":"nope"}]})", "Variable not found: nope", "null", kMissingError},
      {R"({"fractional":[null,{"var":"nope"}]})", "Variable not found: nope", R"({"targetingKey":"t"})",
       kMissingError},
  });
  constexpr const char* kRule = R"({"fractional":[{"var":"k"},{"var":"b1"},{"var":"b2"}]})";
  constexpr const char* kGood = R"({"k":"usep-12c","b1":["a",1],"b2":["b",1]})";
  constexpr const char* kBadFirst = R"({"k":"usep-12c","b1":"a","b2":["b",1]})";
  constexpr const char* kNoKey = R"({"k":5,"b1":["a",1],"b2":["b",1]})";
  constexpr const char* kFirstIsBucket = R"({"targetingKey":"usep-12c","k":["a",1],"b1":["b",1],"b2":["c",0]})";
  expect_operations("", {
      {kRule, kGood, 4},
      {kRule, kBadFirst, 3},
      {kRule, kNoKey, 2},
      // The first argument serves as the first bucket without a second evaluation.
      {kRule, kFirstIsBucket, 4},
  });
  const EngineCore& engine = engine_for("", false);
  EXPECT_EQ(run_rule(kRule, kFirstIsBucket, engine).text, R"("b")");
  EXPECT_EQ(run_rule(kRule, kGood, engine, 3).text,
            "Operation budget exceeded: 4 operations charged against a budget of 3");
  EXPECT_EQ(run_rule(kRule, kBadFirst, engine, 3).text, "null");
  EXPECT_EQ(run_rule(kRule, kNoKey, engine, 2).text, "null");
  // Never computed when the rule is compiled, even over constants.
  EXPECT_EQ(run_rule(R"({"fractional":["k",["a",1]]})", "null", engine_for("", true)).ops, 1u);
}

// Hashing reads the whole key: one operation per 64 bytes of it, none for
// a key under 64 bytes, charged before the hash.
TEST(Fractional, LongKeysCostTheirBytes) {
  const std::string mib(size_t{1} << 20, 'x');
  const std::string text40(40, 't');
  constexpr const char* kRule = R"({"fractional":[{"var":"k"},["a",1],["b",1]]})";
  const std::string k63 = R"({"k":")" + std::string(63, 'x') + R"("})";
  const std::string k64 = R"({"k":")" + std::string(64, 'x') + R"("})";
  const std::string k1m = R"({"k":")" + mib + R"("})";
  // The key of the data: "flagKey" and "targetingKey" joined, 80 bytes.
  const std::string joined = R"({"targetingKey":")" + text40 + R"(","$flagd":{"flagKey":")" + text40 + R"("}})";
  // The node, the path and the two bucket arrays, and the key's bytes.
  expect_operations("", {
                            {kRule, k63.c_str(), 4},
                            {kRule, k64.c_str(), 4 + 1},
                            {kRule, k1m.c_str(), 4 + 16384},
                            {R"({"fractional":[null,["a",1]]})", joined.c_str(), 2 + 1},
                            // No key is hashed when no bucket is chosen.
                            {R"({"fractional":[{"var":"k"},["a",0]]})", k1m.c_str(), 3},
                        });
  EXPECT_EQ(run_rule(kRule, k1m, engine_for("", false), 10000).text,
            "Operation budget exceeded: 16388 operations charged against a budget of 10000");
}

// ---- sem_ver ----

std::string sem_ver(const std::string& left, const std::string& op, const std::string& right) {
  return R"({"sem_ver":[)" + left + ",\"" + op + "\"," + right + "]}";
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(SemVer, Grammar) {
  // A version text and the full version it equals.
  const std::pair<const char*, const char*> valid[] = {
      {"1.2.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"v1.2.3", "1.2.3"},
      {"V1.2.3", "1.2.3"},
      {"1", "1.0.0"},
      {"v1", "1.0.0"},
      {"1.2", "1.2.0"},
      {"1.2-rc.1", "1.2.0-rc.1"},
      {"1-beta", "1.0.0-beta"},
      {"1.2.3-rc.1", "1.2.3-rc.1"},
      {"1.2.3+build.5", "1.2.3"},
      {"1.2.3+", "1.2.3"},
      {"1.2.3-rc+x.y", "1.2.3-rc"},
      {"1.2.3+ \u00e9..-", "1.2.3"},
      {"1+x-y", "1.0.0"},
      {"1.2.3-0", "1.2.3-0"},
      {"1.2.3-0a.01a.-.a-b--c", "1.2.3-0a.01a.-.a-b--c"},
      {"1.2.3-123456789012345678901234567890", "1.2.3-123456789012345678901234567890"},
      {"18446744073709551615.18446744073709551615.18446744073709551615",
       "18446744073709551615.18446744073709551615.18446744073709551615"},
  };
  for (const auto& [text, full] : valid) {
    run_cases({
        {sem_ver(quoted(text), "=", quoted(full)).c_str(), "true"},
        {sem_ver(quoted(full), "=", quoted(text)).c_str(), "true"},
    });
  }
  const char* invalid[] = {
      "", "v", "vv1.2.3", "1.2.3.4", "1.2.3.4-rc", "1..2", "1.", ".1", "1.2.", " 1.2.3", "1.2.3 ", "1. 2.3",
      "1.2.\u00e9", "01.2.3", "1.02.3", "1.2.03", "00.1.1", "-1.2.3", "+1.2.3", "1.2.3-", "1-", "1.2-",
      "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3-.a", "1.2.3-a_b", "1.2.3-\u00e9", "a.b.c", "1.2.x",
      "18446744073709551616.0.0", "0.18446744073709551616.0", "99999999999999999999999.0.0", "=1.2.3",
  };
  for (const char* text : invalid) {
    run_cases({
        {sem_ver(quoted(text), "=", quoted("1.2.3")).c_str(), "null"},
        {sem_ver(quoted("1.2.3"), "!=", quoted(text)).c_str(), "null"},
    });
  }
}

TEST(SemVer, Relations) {
  struct Row {
    const char* left;
    const char* op;
    const char* right;
    const char* expect;
  };
  const Row rows[] = {
      {"1.2.3", "=", "1.2.3", "true"},
      {"1.2.3", "!=", "1.2.3", "false"},
      {"1.2.3", "<", "1.2.3", "false"},
      {"1.2.3", "<=", "1.2.3", "true"},
      {"1.2.3", ">", "1.2.3", "false"},
      {"1.2.3", ">=", "1.2.3", "true"},
      {"1.2.3-beta", "<", "1.2.3", "true"},
      {"1.2.3-beta", ">=", "1.2.3", "false"},
      {"1.0.0-Alpha", "<", "1.0.0-alpha", "true"},
      {"1.0.0-b.20", ">", "1.0.0-b.3", "true"},
      {"1.0.0", "!=", "1.0.0-rc", "true"},
      {"1.10.0", ">", "1.9.0", "true"},
      {"2.0.0", ">", "1.99.99", "true"},
      {"1.2.10", "<=", "1.2.9", "false"},
      {"1.0.0-1", "<", "1.0.0-a", "true"},
      {"1.0.0-1", "<", "1.0.0--", "true"},
      {"1.0.0-999", "<", "1.0.0-0-", "true"},
      {"1.0.0-99999999999999999999", ">", "1.0.0-9999999999999999999", "true"},
      {"1.0.0-a-b", ">", "1.0.0-a", "true"},
      {"1.0.0-rc.1", "=", "1.0.0-rc.1", "true"},
      {"18446744073709551615.0.0", ">", "18446744073709551614.0.0", "true"},
      // "^": the same major; "~": the same major and minor. Nothing else counts.
      {"1.0.0", "^", "1.5.0", "true"},
      {"1.9.9", "^", "1.0.0", "true"},
      {"2.0.0", "^", "1.0.0", "false"},
      {"1.0.0-rc", "^", "1.2.3", "true"},
      {"1.2.0", "~", "1.2.9", "true"},
      {"1.2.9-rc", "~", "1.2.0", "true"},
      {"1.3.0", "~", "1.2.0", "false"},
      {"2.2.0", "~", "1.2.0", "false"},
  };
  for (const Row& row : rows) run_cases({{sem_ver(quoted(row.left), row.op, quoted(row.right)).c_str(), row.expect}});

  // An ascending chain: every pair in every ordering relation.
  const char* chain[] = {"1.0.0-0", "2.0.0-a", "2.0.0-a.1", "2.0.0-a.b", "2.0.0-b", "2.0.0-b.3", "2.0.0-b.20",
                         "2.0.0",   "2.0.1"};
  for (size_t i = 0; i < std::size(chain); ++i) {
    for (size_t j = 0; j < std::size(chain); ++j) {
      const std::string a = quoted(chain[i]);
      const std::string b = quoted(chain[j]);
      auto truth = [](bool t) { return t ? "true" : "false"; };
      run_cases({
          {sem_ver(a, "<", b).c_str(), truth(i < j)},
          {sem_ver(a, "<=", b).c_str(), truth(i <= j)},
          {sem_ver(a, ">", b).c_str(), truth(i > j)},
          {sem_ver(a, ">=", b).c_str(), truth(i >= j)},
          {sem_ver(a, "=", b).c_str(), truth(i == j)},
          {sem_ver(a, "!=", b).c_str(), truth(i != j)},
      });
    }
  }
}

TEST(SemVer, NumbersAndOtherKinds) {
  run_cases({
      {R"({"sem_ver":[1,"=","1.0.0"]})", "true"},
      {R"({"sem_ver":[1.0,"=","1.0.0"]})", "true"},
      {R"({"sem_ver":[0,"=","0.0.0"]})", "true"},
      {R"({"sem_ver":[-0.0,"=","0.0.0"]})", "true"},
      {R"({"sem_ver":[1.5,"=","1.5.0"]})", "true"},
      {R"({"sem_ver":[1.10,"=","1.1.0"]})", "true"},
      {R"({"sem_ver":[0.25,"=","0.25.0"]})", "true"},
      {R"({"sem_ver":[123.456,"<","123.457.0"]})", "true"},
      {R"({"sem_ver":["1.5.0","=",1.5]})", "true"},
      {R"({"sem_ver":[{"var":"v"},">=",2]})", "true", R"({"v":"v2.0.0"})"},
      // Beyond the 64-bit integers: the shortest digits that read back,
      // written without exponent.
      {R"({"sem_ver":[1e19,"=","10000000000000000000.0.0"]})", "true"},
      {R"({"sem_ver":[10000000000000000000,"=","10000000000000000000.0.0"]})", "true"},
      {R"({"sem_ver":[9223372036854775808,"=","9223372036854776000.0.0"]})", "true"},
      {R"({"sem_ver":[2e19,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[1e300,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[1.05,"=","1.5.0"]})", "null"},
      {R"({"sem_ver":[1e-7,"=","0.0.0"]})", "null"},
      {R"({"sem_ver":[-1,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[-1.5,"=","1.5.0"]})", "null"},
      {R"({"sem_ver":[-9223372036854775808,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[-1e300,"=","1.0.0"]})", "null"},
      // Other kinds yield no version, on either side.
      {R"({"sem_ver":[true,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[null,"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[["1.0.0"],"=","1.0.0"]})", "null"},
      {R"({"sem_ver":[{"var":"o"},"=","1.0.0"]})", "null", R"({"o":{"v":"1.0.0"}})"},
      {R"({"sem_ver":["1.0.0","=",false]})", "null"},
  });
  // Kinds that only the host puts into data.
  const EngineCore& engine = engine_for("", false);
  Result<CompiledProgram> program =
      compile_rule(optest::owned_json(R"({"sem_ver":[{"var":"v"},"=","1.0.0"]})"), engine);
  ASSERT_TRUE(program.has_value());
  const uint64_t shape[1] = {1};
  const uint8_t bytes[1] = {1};
  const TensorView view{shape, 1, bytes, 1, DType::U8};
  const ArenaValue values[] = {
      ArenaValue::datetime(parse_datetime("2024-01-01T00:00:00Z").value()),
      ArenaValue::duration(Duration{1, 0}),
      ArenaValue::tensor(&view),
  };
  for (const ArenaValue& v : values) {
    Arena arena;
    const ObjectEntry entry("v", v);
    const ArenaValue root = ArenaValue::object(&entry, 1);
    EvalContext ctx(&root, kNoBudget, false);
    EXPECT_EQ(text_of(eval_node(program->root, ctx, engine, arena)), "null") << value_kind_name(v.kind());
  }
}

TEST(SemVer, OperatorTexts) {
  for (const char* op : {"==", " =", "= ", "=>", "<>", "=<", "", "^=", "~>", "EQ"})
    run_cases({{sem_ver(quoted("1.0.0"), op, quoted("1.0.0")).c_str(), "null"}});
  run_cases({
      {R"({"sem_ver":["1.0.0",1,"1.0.0"]})", "null"},
      {R"({"sem_ver":["1.0.0",null,"1.0.0"]})", "null"},
      {R"({"sem_ver":["1.0.0",["="],"1.0.0"]})", "null"},
      {R"({"sem_ver":["1.0.0",{"var":"op"},"1.0.1"]})", "true", R"({"op":"<"})"},
  });
}

TEST(SemVer, ArgumentCountsAndEvaluation) {
  run_cases({
      // Any count but three: null, with nothing evaluated.
      {R"({"sem_ver":[]})", "null"},
      {R"({"sem_ver":"1.0.0"})", "null"},
      {R"({"sem_ver":["1.0.0","="]})", "null"},
      {R"({"sem_ver":[{"throw":"x"},"="]})", "null"},
      {R"({"sem_ver":["1.0.0","=","1.0.0","x"]})", "null"},
      {R"({"sem_ver":[{"throw":"x"},"=","1.0.0",{"throw":"y"}]})", "null"},
      {R"({"sem_ver":[{"var":"nope"},"=",{"var":"nope"},{"var":"nope"}]})", "null", "null", kMissingError},
      // All three are evaluated before any is looked at.
      {R"({"sem_ver":["bad","=",{"throw":"x"}]})", kThrownX},
      {R"({"sem_ver":["1.0.0","==",{"throw":"x"}]})", kThrownX},
      {R"({"sem_ver":[{"throw":"x"},"=","1.0.0"]})", kThrownX},
  });
  expect_operations("", {
      {R"({"sem_ver":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":"1.0.0","b":"=","c":"1.0.0"})", 4},
      {R"({"sem_ver":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":true,"b":"=","c":"1.0.0"})", 4},
      {R"({"sem_ver":[{"var":"a"},{"var":"b"}]})", R"({"a":"1.0.0","b":"="})", 1},
      {R"({"sem_ver":[{"var":"a"},"=","1.0.0",{"var":"b"}]})", R"({"a":"1.0.0","b":"="})", 1},
  });
  // Over constants the answer is computed when the rule is compiled.
  EXPECT_EQ(run_rule(R"({"sem_ver":["1.0.0","<","1.0.1"]})", "null", engine_for("", true)).ops, 0u);
}

// Each version text read costs one operation per 64 bytes of it, none
// under 64 bytes; a second version is not read (nor charged) after a
// first that names none.
TEST(SemVer, LongVersionsCostTheirBytes) {
  const std::string long_pre = "1.2.3-" + std::string((size_t{1} << 20) - 6, 'a');  // 1 MiB, valid
  const std::string pre63 = "1.2.3-" + std::string(57, 'a');
  const std::string pre64 = "1.2.3-" + std::string(58, 'a');
  const std::string data = R"({"v":")" + long_pre + R"(","p63":")" + pre63 + R"(","p64":")" + pre64 + R"(","bad":")" +
                           std::string(size_t{1} << 20, 'x') + R"("})";
  expect_operations("", {
                            {R"({"sem_ver":[{"var":"v"},">","1.2.3-a"]})", data.c_str(), 2 + 16384},
                            {R"({"sem_ver":[{"var":"v"},"=",{"var":"v"}]})", data.c_str(), 3 + 2 * 16384},
                            {R"({"sem_ver":[{"var":"p63"},"<",{"var":"p64"}]})", data.c_str(), 3 + 1},
                            {R"({"sem_ver":[{"var":"bad"},"=",{"var":"v"}]})", data.c_str(), 3 + 16384},
                            {R"({"sem_ver":[true,"=",{"var":"v"}]})", data.c_str(), 2},
                            {R"({"sem_ver":[1e300,"<",{"var":"p63"}]})", data.c_str(), 2 + 4},
                        });
  EXPECT_EQ(run_rule(R"({"sem_ver":[{"var":"v"},">","1.2.3-a"]})", data, engine_for("", false)).text, "true");
}

}  // namespace
}  // namespace keldra

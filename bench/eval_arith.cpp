// Arithmetic and conditionals through the evaluator: sums over paths, mixes
// of integers and floats, overflow, folds of 3 to 100 operands, one `+` over
// a million numbers, date-time plus duration, and the conditionals' fast
// forms. Each benchmark reports the heap allocations made per evaluation.
#include <benchmark/benchmark.h>

#include <string>

#include "rule_eval.h"

namespace {

// Hands the rule and data texts unchanged to the shared runner, so the benchmarks below differ
// only in the JSON they pass.
void run(benchmark::State& state, const std::string& rule, const std::string& data) {
  bench::run_rule(state, rule, data);
}

// Returns n copies of the same path operand joined by commas and without brackets, so the caller
// supplies the list around them: vars("a", 2) gives {"var":"a"},{"var":"a"}. With n of 0 the text
// is empty.
std::string vars(const char* name, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ',';
    s += R"({"var":")";
    s += name;
    s += R"("})";
  }
  return s;
}

// "big" is the largest signed 64-bit integer, so adding any positive integer to it leaves the
// range. 7 / 2 is not whole, and 2.5 is exact in binary.
constexpr const char* kNumbers =
    R"({"a":1,"b":2,"c":3,"i":7,"j":2,"f":2.5,"big":9223372036854775807,
        "dt":"2024-01-31T10:00:00Z","dur":"1d:2h:3m:4s"})";

void BM_AddThreePaths(benchmark::State& state) {
  run(state, R"({"+":[{"var":"a"},{"var":"b"},{"var":"c"}]})", kNumbers);
}
BENCHMARK(BM_AddThreePaths);

void BM_AddTwoIntegers(benchmark::State& state) { run(state, R"({"+":[{"var":"i"},{"var":"j"}]})", kNumbers); }
BENCHMARK(BM_AddTwoIntegers);

void BM_AddOverflowing(benchmark::State& state) { run(state, R"({"+":[{"var":"big"},{"var":"i"}]})", kNumbers); }
BENCHMARK(BM_AddOverflowing);

void BM_MultiplyIntFloat(benchmark::State& state) { run(state, R"({"*":[{"var":"i"},{"var":"f"}]})", kNumbers); }
BENCHMARK(BM_MultiplyIntFloat);

void BM_DivideIntInt(benchmark::State& state) { run(state, R"({"/":[{"var":"i"},{"var":"j"}]})", kNumbers); }
BENCHMARK(BM_DivideIntInt);

void BM_DivideIntFloat(benchmark::State& state) { run(state, R"({"/":[{"var":"i"},{"var":"f"}]})", kNumbers); }
BENCHMARK(BM_DivideIntFloat);

// By value this is (7 * 2.5 * 2) / (1 + 2.5) = 35 / 3.5 = 10, with integers and floats meeting in
// both inner operations.
void BM_MixedExpression(benchmark::State& state) {
  run(state, R"({"/":[{"*":[{"var":"i"},{"var":"f"},{"var":"j"}]},{"+":[{"var":"a"},{"var":"f"}]}]})", kNumbers);
}
BENCHMARK(BM_MixedExpression);

void BM_AddFold(benchmark::State& state) {
  run(state, std::string(R"({"+":[)") + vars("i", static_cast<int>(state.range(0))) + "]}", kNumbers);
}
BENCHMARK(BM_AddFold)->Arg(3)->Arg(10)->Arg(100);

// The operand is "a", which is 1, so the product stays 1 at any length. With "i" (7) the product
// would leave the 64-bit range from the 23rd factor on, and the long folds would measure overflow
// instead.
void BM_MultiplyFold(benchmark::State& state) {
  run(state, std::string(R"({"*":[)") + vars("a", static_cast<int>(state.range(0))) + "]}", kNumbers);
}
BENCHMARK(BM_MultiplyFold)->Arg(3)->Arg(10)->Arg(100);

// The operand of `+` is one path that yields the whole array, not a written list. The values
// repeat 0 to 999 a thousand times, so the sum is 499,500,000 and stays far from overflow.
void BM_SumOfMillion(benchmark::State& state) {
  std::string data = R"({"xs":[)";
  for (int i = 0; i < 1000000; ++i) {
    if (i) data += ',';
    data += std::to_string(i % 1000);
  }
  data += "]}";
  run(state, R"({"+":{"var":"xs"}})", data);
}
BENCHMARK(BM_SumOfMillion)->Unit(benchmark::kMillisecond);

// The duration carries the date over a month end: 2024-01-31T10:00:00Z plus 1d:2h:3m:4s is
// 2024-02-01T12:03:04Z.
void BM_DateTimePlusDuration(benchmark::State& state) {
  run(state, R"({"+":[{"var":"dt"},{"var":"dur"}]})", kNumbers);
}
BENCHMARK(BM_DateTimePlusDuration);

// The offsets differ, so the instants must be compared: midnight at +02:00 is 22:00Z on the day
// before, which puts the two 30 days and 12 hours apart.
void BM_DateTimeMinusDateTime(benchmark::State& state) {
  run(state, R"({"-":[{"var":"dt"},"2024-01-01T00:00:00+02:00"]})", kNumbers);
}
BENCHMARK(BM_DateTimeMinusDateTime);

// `if` with 20 pairs whose last condition holds.
void BM_IfTwentyPairs(benchmark::State& state) {
  std::string rule = R"({"if":[)";
  // Conditions 0 to 18 read "z", which is 0, and only condition 19 reads "a", which is 1. The
  // pairs end in a comma because the fallback -1 follows them.
  for (int i = 0; i < 20; ++i)
    rule += R"({"var":")" + std::string(i == 19 ? "a" : "z") + R"("},)" + std::to_string(i) + ",";
  rule += "-1]}";
  run(state, rule, R"({"a":1,"z":0})");
}
BENCHMARK(BM_IfTwentyPairs);

// `switch` over 100 cases, matching the last: constant cases against cases
// whose match values are paths.
void BM_Switch100(benchmark::State& state) {
  const bool computed = state.range(0) != 0;
  std::string rule = R"({"switch":[{"var":"s"},[)";
  for (int i = 0; i < 100; ++i) {
    if (i) rule += ',';
    rule += '[';
    if (computed) rule += R"({"var":"m)" + std::to_string(i) + R"("})";
    else rule += std::to_string(i);
    rule += ',';
    rule += std::to_string(i);
    rule += ']';
  }
  rule += "],-1]}";
  std::string data = R"({"s":99)";
  // The keys m0 to m99 are written for both arguments, so constant and computed cases run on
  // identical data.
  for (int i = 0; i < 100; ++i) data += ",\"m" + std::to_string(i) + "\":" + std::to_string(i);
  data += "}";
  run(state, rule, data);
}
BENCHMARK(BM_Switch100)->ArgName("computed")->Arg(0)->Arg(1);

// The value at p, q, r is null, so the rule asks about a key that is there but holds nothing. The
// unused "k" keeps the data equal to that of the run-time variant, whose last key is read from it.
void BM_ExistsCompiled(benchmark::State& state) {
  run(state, R"({"exists":["p","q","r"]})", R"({"p":{"q":{"r":null}},"k":"r"})");
}
BENCHMARK(BM_ExistsCompiled);

void BM_ExistsRunTime(benchmark::State& state) {
  run(state, R"({"exists":["p","q",{"var":"k"}]})", R"({"p":{"q":{"r":null}},"k":"r"})");
}
BENCHMARK(BM_ExistsRunTime);

}  // namespace

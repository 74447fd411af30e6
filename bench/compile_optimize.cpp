// Compile throughput with and without the optimisation passes on a large
// generated rule, and the import of a large JSON datum through a rule's data
// projection against a whole import.
#include <benchmark/benchmark.h>

#include <string>

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/projection.h"
#include "value/json_bridge.h"
#include "value/parser.h"

namespace {

using namespace keldra;

// The result is unwrapped without an error check, so the text must be valid JSON.
OwnedValue parse(const std::string& text) { return std::move(parse_json_owned(text)).value(); }

// About 10,000 nodes: constant arithmetic, decided branches, string runs,
// data reads, a repeated subtree and template objects.
std::string generated_rule() {
  // Each of the 250 groups holds this text twice, once under "k" and once on its own, which gives
  // the optimiser 500 equal subtrees to share.
  const std::string repeated =
      R"({"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]})";
  std::string items;
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    if (i) items += ", ";
    // The index goes into both the variable name and the last constant, so these sums differ
    // between groups: group 7 adds 1, 2, x7 and 7. The condition is a literal true, so the branch
    // can be decided at compile time.
    items += R"({"if": [true, {"+": [1, 2, {"var": "x)" + n + R"("}, )" + n + R"(]}, 0]}, )";
    items += R"({"cat": ["a", "b", {"var": "s"}, "c", "d"]}, )";
    items += R"({"and": [true, {"var": "f"}, [1, 2, 3]]}, )";
    items += R"({"k": )" + repeated + R"(, "m": [1, 2, {"var": "y"}]}, )" + repeated;
  }
  return "[" + items + "]";
}

void compile_bench(benchmark::State& state, bool optimize) {
  EngineSetup setup = default_engine_setup();
  // Set before the setup is moved into the engine, and the only departure from the defaults, so
  // the two benchmarks differ in nothing else.
  setup.optimize = optimize;
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  const OwnedValue rule = parse(generated_rule());
  uint16_t slots = 0;
  for (auto _ : state) {
    // The clone is made inside the timed loop, so both variants carry the same copying cost on top
    // of the compile.
    Result<CompiledProgram> p = compile_rule_in_mode(owned_value_clone(rule), engine, true);
    slots = p->slot_count;
    benchmark::DoNotOptimize(p);
  }
  state.counters["memo_slots"] = slots;
}

void BM_CompileGeneratedOptimised(benchmark::State& state) { compile_bench(state, true); }
void BM_CompileGeneratedUnoptimised(benchmark::State& state) { compile_bench(state, false); }
BENCHMARK(BM_CompileGeneratedOptimised);
BENCHMARK(BM_CompileGeneratedUnoptimised);

// Three reads out of a 1,000-key object.
JsonValue wide_datum() {
  std::string text = "{";
  for (int i = 0; i < 1000; ++i) {
    if (i) text += ",";
    // Each value is itself an object, so a path can stop at it or go one deeper: "key10.v" reads
    // 10, while "key500" takes the whole object.
    text += "\"key" + std::to_string(i) + "\": {\"v\": " + std::to_string(i) + ", \"w\": \"text\"}";
  }
  text += "}";
  return owned_to_json_value(parse(text));
}

void BM_ImportProjected(benchmark::State& state) {
  const EngineCore engine = engine_default();
  Result<CompiledProgram> p = compile_rule(
      parse(R"([{"var": "key10.v"}, {"var": "key500"}, {"var": "key999.w"}])"), engine);
  // Fetched once ahead of the loop, which leaves only the import and the rewind in the timing.
  const DataProjection& projection = program_projection(*p);
  const JsonValue datum = wide_datum();
  Arena arena;
  for (auto _ : state) {
    benchmark::DoNotOptimize(import_projected_data(projection, datum, arena));
    arena.rewind();
  }
}
BENCHMARK(BM_ImportProjected);

void BM_ImportWhole(benchmark::State& state) {
  // The same datum as in the projected import, so the gap between the two is what the projection
  // saves on the 997 keys its rule never names.
  const JsonValue datum = wide_datum();
  Arena arena;
  for (auto _ : state) {
    benchmark::DoNotOptimize(json_value_to_arena(datum, arena));
    arena.rewind();
  }
}
BENCHMARK(BM_ImportWhole);

}  // namespace

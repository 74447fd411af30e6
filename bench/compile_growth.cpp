// Compile time over rule size, per node, for rules of 1k to 1M nodes in
// several shapes: the figure per node stays flat while every pass grows
// near-linearly. Besides the compile pipeline (optimised, so with constant
// folding and common-subexpression sharing), the rule checker, the rule facts
// and the compiled-node writer run over the same rules.
//
// Shapes:
//   repeated_if   one `if` of n condition/branch pairs, every branch the same
//                 10-node sum (one class of n occurrences that exclude each other)
//   nested_if     identical chains of `if`s 120 deep, each level holding a
//                 repeated sum (nested classes, long branch paths)
//   distinct      n different 10-node sums in one array (n classes of one)
//   wide_array    one array of n variable reads
//   failing_chain identical chains 120 deep of `-` over a constant division
//                 by zero (constant subtrees that fail at compile time)
//   nested_array  a literal array 200 deep, n / 200 numbers at each level
//   unfolded      the same under `+`, with a variable read at the bottom (an
//                 argument compiled unfolded: arrays holding a call stay arrays)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/check/check.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/facts.h"
#include "rules/node_serialize.h"
#include "value/parser.h"

namespace {

using namespace keldra;

enum Shape : int64_t { kRepeatedIf, kNestedIf, kDistinct, kWideArray, kFailingChain, kNestedArray, kUnfolded };

const std::string kSum = R"({"+": [{"var": "a"}, 1, 1, 1, 1, 1, 1, 1]})";  // 10 nodes

std::string joined(uint64_t count, const std::string& item) {
  std::string out;
  out.reserve(count * (item.size() + 2));
  for (uint64_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += item;
  }
  return out;
}

// `open`, `body`, `close` (appended: g++ 12 warns wrongly on a literal + a string temporary).
std::string wrapped(std::string_view open, const std::string& body, std::string_view close) {
  std::string out(open);
  out += body;
  out += close;
  return out;
}

std::string nested_if(int depth) {
  if (depth == 0) return "0";
  const std::string level = std::to_string(depth);
  return R"({"if": [{"var": "c)" + level + R"("}, {"+": [{"var": "a"}, 1, 1, 1, 1, 1, 1, )" + level + "]}, " +
         nested_if(depth - 1) + "]}";
}

std::string failing_chain(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += R"({"-": [)";
  out += R"({"/": [1, 0]})";
  for (int i = 0; i < depth; ++i) out += ", 1]}";
  return out;
}

// Arrays 200 deep, `width` numbers before the next level, `bottom` innermost.
std::string nested_array(uint64_t width, const std::string& bottom) {
  std::string numbers;
  for (uint64_t i = 0; i < width; ++i) numbers += std::to_string(i % 100) + ", ";
  std::string out;
  for (int d = 0; d < 200; ++d) out += "[" + numbers;
  out += bottom;
  for (int d = 0; d < 200; ++d) out += "]";
  return out;
}

// A rule of the shape with about `nodes` nodes (operator calls, arrays,
// variable reads and literals).
std::string rule_text(Shape shape, uint64_t nodes) {
  switch (shape) {
    case kRepeatedIf:
      return wrapped(R"({"if": [)", joined(nodes / 12, wrapped(R"({"var": "c"}, )", kSum, "")), ", 0]}");
    case kNestedIf: return wrapped("[", joined(std::max<uint64_t>(1, nodes / (120 * 13 + 1)), nested_if(120)), "]");
    case kDistinct: {
      std::string out = "[";
      for (uint64_t i = 0; i < nodes / 10; ++i) {
        if (i) out += ", ";
        out += R"({"+": [{"var": "a"}, 1, 1, 1, 1, 1, 1, )" + std::to_string(i) + "]}";
      }
      return out + "]";
    }
    case kWideArray: {
      std::string out = "[";
      for (uint64_t i = 0; i < nodes / 2; ++i) {
        if (i) out += ", ";
        out += R"({"var": "k)" + std::to_string(i % 1000) + R"("})";
      }
      return out + "]";
    }
    case kFailingChain:
      return wrapped("[", joined(std::max<uint64_t>(1, nodes / (120 * 2 + 3)), failing_chain(120)), "]");
    case kNestedArray: return nested_array(nodes / 200, "0");
    case kUnfolded: return wrapped(R"({"+": [)", nested_array(nodes / 200, R"({"var": "x"})"), "]}");
  }
  return "null";
}

// Nodes of the rule as written: every value, but an operator's argument
// list is no node of its own.
uint64_t count_nodes(const OwnedValue& value) {
  uint64_t n = 1;
  if (value.is_array()) {
    for (const OwnedValue& item : value.as_array()) n += count_nodes(item);
  } else if (value.is_object()) {
    for (const OwnedEntry& e : value.as_object()) {
      if (value.as_object().size() == 1 && e.value.is_array()) {
        for (const OwnedValue& item : e.value.as_array()) n += count_nodes(item);
      } else {
        n += count_nodes(e.value);
      }
    }
  }
  return n;
}

struct Fixture {
  EngineCore engine = engine_default();
  OwnedValue rule;
  uint64_t nodes = 0;
};

Fixture fixture(const benchmark::State& state) {
  Fixture f;
  auto parsed = parse_json_owned(rule_text(static_cast<Shape>(state.range(0)), static_cast<uint64_t>(state.range(1))));
  if (!parsed) return f;
  f.rule = std::move(parsed).value();
  f.nodes = count_nodes(f.rule);
  return f;
}

// False, with the benchmark skipped, when the generated rule did not parse.
bool parsed(benchmark::State& state, const Fixture& f) {
  if (f.nodes == 0) state.SkipWithError("the generated rule does not parse");
  return f.nodes != 0;
}

void per_node(benchmark::State& state, uint64_t nodes) {
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["time_per_node"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Compile(benchmark::State& state) {
  const Fixture f = fixture(state);
  if (!parsed(state, f)) return;
  uint16_t slots = 0;
  for (auto _ : state) {
    Result<CompiledProgram> p = compile_program(f.rule, f.engine, false, CompileContext{}, false);
    if (!p) {
      state.SkipWithError("the rule does not compile");
      return;
    }
    slots = p->slot_count;
    benchmark::DoNotOptimize(p);
  }
  per_node(state, f.nodes);
  state.counters["memo_slots"] = slots;
}

void BM_Check(benchmark::State& state) {
  const Fixture f = fixture(state);
  if (!parsed(state, f)) return;
  for (auto _ : state) benchmark::DoNotOptimize(check_rule_value(f.engine, f.rule, false));
  per_node(state, f.nodes);
}

void BM_Facts(benchmark::State& state) {
  const Fixture f = fixture(state);
  if (!parsed(state, f)) return;
  const Result<CompiledProgram> p = compile_program(f.rule, f.engine, false, CompileContext{}, false);
  for (auto _ : state) benchmark::DoNotOptimize(collect_rule_facts(*p));
  per_node(state, f.nodes);
}

void BM_Write(benchmark::State& state) {
  const Fixture f = fixture(state);
  if (!parsed(state, f)) return;
  const Result<CompiledProgram> p = compile_program(f.rule, f.engine, false, CompileContext{}, false);
  for (auto _ : state) {
    std::string out;
    write_node_json(out, p->root);
    benchmark::DoNotOptimize(out);
  }
  per_node(state, f.nodes);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"shape", "nodes"});
  for (int64_t shape : {kRepeatedIf, kNestedIf, kDistinct, kWideArray, kFailingChain, kNestedArray, kUnfolded})
    for (int64_t nodes : {1'000, 10'000, 100'000, 1'000'000}) b->Args({shape, nodes});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Compile)->Apply(sizes);
BENCHMARK(BM_Check)->Apply(sizes);
BENCHMARK(BM_Facts)->Apply(sizes);
BENCHMARK(BM_Write)->Apply(sizes);

}  // namespace

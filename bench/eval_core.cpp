// Evaluator core: a variable path five levels deep through objects of 31
// entries (scanned) and 40 entries (searched), a literal rule through the
// text entry, and repeated shared subexpressions answered from memo slots.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/eval/eval_node.h"
#include "value/parser.h"

namespace {

using namespace keldra;

// {"k00": {...}, "k01": ..., ...}: `width` keys in ascending order, each
// level's last key leading one level down.
std::string nested_object(int width, int depth) {
  std::string s;
  // A level's last key is written without a value, and the next level's opening brace supplies it.
  // The innermost one gets the 0 added after the loop. nested_object(2, 2) gives
  // {"k00":0,"k01":{"k00":0,"k01":0}}.
  for (int d = 0; d < depth; ++d) {
    s += '{';
    for (int i = 0; i < width; ++i) {
      if (i) s += ',';
      s += "\"k";
      // Padding to two digits keeps the keys in ascending byte order. That holds up to a width of
      // 100, since "k100" would sort before "k11".
      if (i < 10) s += '0';
      s += std::to_string(i);
      s += "\":";
      if (i + 1 < width) s += std::to_string(i);
    }
  }
  s += "0";
  for (int d = 0; d < depth; ++d) s += '}';
  return s;
}

void BM_RootPath(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  constexpr int kDepth = 5;
  // The parsed data gets its own arena, declared outside the loop because `root` is used in every
  // iteration.
  Arena data_arena;
  const std::string text = nested_object(width, kDepth);
  auto data = parse_json_arena(text, data_arena);
  if (!data.has_value()) {
    state.SkipWithError("bad data");
    return;
  }
  // The number is not padded here, so the name matches a key only from a width of 11 on: 31 gives
  // "k30" and 40 gives "k39".
  std::string last = "k";
  last.append(std::to_string(width - 1));
  VarFields f;
  f.scope = VarScope::Root;
  f.id = 1;
  for (int d = 0; d < kDepth; ++d) f.path.push_back(PathSegment::key(last));
  CompiledNode node = CompiledNode::var(std::move(f));
  EngineCore engine = engine_default();
  Arena arena;
  const ArenaValue root = data.value();
  for (auto _ : state) {
    // The context is built inside the loop, so its set-up is part of the time measured.
    EvalContext ctx(&root, kNoBudget, false);
    auto r = eval_node(node, ctx, engine, arena);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RootPath)->Arg(31)->Arg(40);

void BM_LiteralRuleThroughTextEntry(benchmark::State& state) {
  EngineCore engine = engine_default();
  CompiledProgram program;
  program.root = CompiledNode::literal(1, OwnedValue::integer(7));
  program.engine_id = engine.engine_id;
  // The program is put together by hand, so the literal is stated twice, in the node and in its
  // cell. Both must hold the same value, 7.
  auto cell = std::make_unique<LiteralCell>();
  cell->value = ArenaValue::integer(7);
  program.root.set_literal_cell(std::move(cell));
  Arena arena;
  const JsonValue datum(nullptr);
  for (auto _ : state) {
    auto r = eval_entry_text(engine, program, datum, arena, kNoBudget);
    benchmark::DoNotOptimize(r);
    // Rewinding comes after the result has been used, because the result may point into the arena.
    // It lets the next iteration reuse the memory, so "arena_bytes" does not grow with the
    // iteration count.
    arena.rewind();
  }
  state.counters["arena_bytes"] = static_cast<double>(arena.allocated_bytes());
}
BENCHMARK(BM_LiteralRuleThroughTextEntry);

// Returns its first argument, or the current data when called without arguments, and passes the
// pointer on without allocating. The calls below have no arguments, so they yield the root value
// 1.
class Identity final : public CustomOperator {
 public:
  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const> args, EvalContext& ctx, Arena&) const override {
    return args.empty() ? ctx.current_data() : args[0];
  }
  CustomArity arity() const override { return kUnknownCustomArity; }
  std::optional<Diagnostic> check(std::span<const OwnedValue>) const override { return std::nullopt; }
};

// An array of 16 occurrences of one shared call: one evaluation, 15 memo hits.
void BM_SharedMemo(benchmark::State& state) {
  EngineSetup setup = default_engine_setup();
  setup.custom_operators.emplace("id", std::make_shared<Identity>());
  EngineCore engine = engine_build_with_operators(std::move(setup));
  std::vector<CompiledNode> items;
  // The sixteen nodes are separate objects, so what they share is the equal content of their
  // fields, including the id 2. Giving the calls different ids would no longer describe one
  // repeated call.
  for (int i = 0; i < 16; ++i) {
    auto call = std::make_unique<CustomCall>();
    call->name = "id";
    call->id = 2;
    call->engine_id = engine.engine_id;
    call->cache_valid = 1;
    // The index is written by hand, not looked up by name, so it must be kept in step with the
    // operators registered in `setup`.
    call->registry_index = 0;
    auto shared = std::make_unique<SharedNode>();
    shared->node = CompiledNode::custom(std::move(call));
    items.push_back(CompiledNode::shared(std::move(shared)));
  }
  CompiledNode node = CompiledNode::array(3, std::move(items));
  const ArenaValue root = ArenaValue::integer(1);
  Arena arena;
  for (auto _ : state) {
    EvalContext ctx(&root, kNoBudget, false);
    auto r = eval_node(node, ctx, engine, arena);
    benchmark::DoNotOptimize(r);
    arena.rewind();
  }
}
BENCHMARK(BM_SharedMemo);

}  // namespace

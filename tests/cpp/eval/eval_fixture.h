// Hand-built compiled nodes, test operators and a runner for the evaluator
// tests. Nodes get explicit ids so that error paths can be checked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/eval/eval_node.h"
#include "value/emit.h"
#include "value/parser.h"

namespace keldra::evaltest {

// ---- nodes ----

inline OwnedValue json(std::string_view text) {
  auto v = parse_json_owned(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? std::move(v).value() : OwnedValue::null();
}

inline CompiledNode lit(uint32_t id, std::string_view text) { return CompiledNode::literal(id, json(text)); }

// A literal with its ready cell, as finished programs have them.
inline CompiledNode lit_cell(uint32_t id, std::string_view text, Arena& storage) {
  CompiledNode n = lit(id, text);
  auto cell = std::make_unique<LiteralCell>();
  cell->value = owned_to_arena_copied(n.literal_value(), storage);
  n.set_literal_cell(std::move(cell));
  return n;
}

template <class... N>
std::vector<CompiledNode> nodes(N&&... n) {
  std::vector<CompiledNode> v;
  (v.push_back(std::forward<N>(n)), ...);
  return v;
}

inline PathSegment key(std::string k) { return PathSegment::key(std::move(k)); }
inline PathSegment idx(std::string text, uint64_t i) { return PathSegment::index(std::move(text), i); }

// A Var node reading a path from the root data.
inline CompiledNode root_var(uint32_t id, std::vector<PathSegment> path, CompiledNode* default_node = nullptr) {
  VarFields f;
  f.scope = VarScope::Root;
  f.id = id;
  f.path = std::move(path);
  if (default_node) f.default_node = std::make_unique<CompiledNode>(std::move(*default_node));
  return CompiledNode::var(std::move(f));
}

inline CompiledNode builtin(uint32_t id, OperatorId op, std::vector<CompiledNode> args = {}) {
  return CompiledNode::builtin(id, op, std::move(args));
}

inline CompiledNode shared(uint16_t slot, CompiledNode inner) {
  auto s = std::make_unique<SharedNode>();
  s->node = std::move(inner);
  s->slot = slot;
  return CompiledNode::shared(std::move(s));
}

inline CompiledNode throw_node(uint32_t id, std::string_view value) {
  auto t = std::make_unique<ThrowValue>();
  t->value = json(value);
  t->id = id;
  return CompiledNode::throw_value(std::move(t));
}

// A call of a custom operator, compiled by `compiler` (nullptr: a name the
// compiling engine did not know).
inline CompiledNode custom(uint32_t id, std::string name, std::vector<CompiledNode> args,
                           const EngineCore* compiler = nullptr) {
  auto c = std::make_unique<CustomCall>();
  c->name = std::move(name);
  c->args = std::move(args);
  c->id = id;
  if (compiler != nullptr) {
    c->engine_id = compiler->engine_id;
    if (auto i = custom_operator_index(compiler->custom_operators, c->name)) {
      c->cache_valid = 1;
      c->registry_index = *i;
      c->arity = compiler->custom_operators.operators[*i]->arity();
    }
  }
  return CompiledNode::custom(std::move(c));
}

inline CompiledNode template_object(uint32_t id, std::vector<std::pair<std::string, CompiledNode>> entries,
                                    uint32_t key_escape = kNoKeyEscape) {
  auto t = std::make_unique<TemplateObject>();
  for (auto& [k, v] : entries) t->entries.push_back(TemplateEntry{k, std::move(v)});
  t->id = id;
  t->key_escape = key_escape;
  return CompiledNode::object(std::move(t));
}

inline std::shared_ptr<CompiledProgram> program_of(CompiledNode root, const EngineCore& engine) {
  auto p = std::make_shared<CompiledProgram>();
  p->fallback_operator = node_operator_name(root);
  p->root = std::move(root);
  p->engine_id = engine.engine_id;
  return p;
}

// ---- test operators ----

// Calls a function; counts its calls; answers a fixed arity.
class TestOp final : public CustomOperator {
 public:
  using Fn = std::function<EvalResult(std::span<const ArenaValue* const>, EvalContext&, Arena&)>;
  TestOp(Fn fn, CustomArity arity = kUnknownCustomArity) : fn_(std::move(fn)), arity_(arity) {}

  EvalResult evaluate(std::span<const ArenaValue* const> args, EvalContext& ctx, Arena& arena) const override {
    calls.fetch_add(1);
    return fn_(args, ctx, arena);
  }
  CustomArity arity() const override {
    arity_calls.fetch_add(1);
    return arity_;
  }
  std::optional<Diagnostic> check(std::span<const OwnedValue>) const override { return std::nullopt; }

  void set_arity(CustomArity a) { arity_ = a; }

  mutable std::atomic<int> calls{0};
  mutable std::atomic<int> arity_calls{0};

 private:
  Fn fn_;
  CustomArity arity_;
};

// Sums its integer arguments.
inline std::shared_ptr<TestOp> sum_op(CustomArity arity = kUnknownCustomArity) {
  return std::make_shared<TestOp>(
      [](std::span<const ArenaValue* const> args, EvalContext&, Arena& arena) -> EvalResult {
        int64_t s = 0;
        for (const ArenaValue* a : args) s += a->as_number().int_value();
        return arena_cell(arena, ArenaValue::integer(s));
      },
      arity);
}

// Fails with a TypeError naming `text`.
inline std::shared_ptr<TestOp> fail_op(const char* text = "boom") {
  return std::make_shared<TestOp>([text](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    return unexpected(type_error(ErrorText::borrowed(text)));
  });
}

inline EngineCore engine_with(std::vector<std::pair<std::string, std::shared_ptr<CustomOperator>>> ops = {},
                              EngineConfig config = default_engine_config()) {
  EngineSetup setup = default_engine_setup();
  setup.config = std::move(config);
  for (auto& [name, op] : ops) setup.custom_operators.emplace(name, std::move(op));
  return engine_build_with_operators(std::move(setup));
}

// ---- running ----

struct Run {
  bool ok = false;
  std::string text;    // the result as JSON text, or the error's display text
  uint64_t ops = 0;    // operations charged (successes only)
  EvalError error;     // failures only
  const ArenaValue* value = nullptr;
};

inline Run run_program(const EngineCore& engine, const CompiledProgram& program, std::string_view data, Arena& arena,
                       uint64_t budget = kNoBudget) {
  Run out;
  auto r = evaluate_program(engine, program, Datum::from_text(data), arena, RunOptions{budget, nullptr});
  if (r.has_value()) {
    out.ok = true;
    out.value = r->value;
    out.text = json_text(*r->value);
    out.ops = r->ops;
  } else {
    out.error = std::move(r).error();
    out.text = eval_error_text(out.error);
  }
  return out;
}

// Evaluates one node directly in a fresh context over `data` (no entry
// steps), for tests that look at the context afterwards.
struct Direct {
  Arena arena;
  ArenaValue data;
  std::unique_ptr<EvalContext> ctx;

  explicit Direct(std::string_view data_text, uint64_t budget = kNoBudget, bool track = false) {
    auto v = parse_json_arena(arena.copy_text(data_text), arena);
    EXPECT_TRUE(v.has_value());
    data = v.has_value() ? v.value() : ArenaValue::null();
    ctx = std::make_unique<EvalContext>(&data, budget, track);
  }
  EvalResult eval(const CompiledNode& node, const EngineCore& engine) { return eval_node(node, *ctx, engine, arena); }
};

inline std::string text_of(const EvalResult& r) {
  return r.has_value() ? json_text(**r) : eval_error_text(r.error());
}

}  // namespace keldra::evaltest

namespace keldra::evaltest {

// Records every traced node: its data snapshot, id, outcome and innermost
// iteration pair.
class TestRecorder final : public TraceRecorder {
 public:
  struct Step {
    uint32_t id;
    std::string data;
    std::string outcome;
    bool has_iteration;
    IterationPair iteration;
  };

  void begin_node(const ArenaValue& data) override { open_.push_back(json_text(data)); }
  void end_node(uint32_t id, const Result<const ArenaValue*>& outcome) override {
    const IterationPair* it = innermost_iteration();
    steps.push_back({id, open_.back(), text_of(outcome), it != nullptr, it ? *it : IterationPair{0, 0}});
    open_.pop_back();
  }

  std::vector<Step> steps;

 private:
  std::vector<std::string> open_;
};

// The loop of an iterating operator: one item frame per array item, the body
// evaluated per item; stops at the first error.
inline EvalResult iterate(const CompiledNode& body, const ArenaValue& items, EvalContext& ctx,
                          const EngineCore& engine, Arena& arena) {
  ScopeGuard guard(ctx);
  const auto list = items.as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    guard.install(ScopeFrame::item(i, &list[i]));
    EvalResult r = eval_iteration_body(engine, body, ctx, arena, static_cast<uint32_t>(i),
                                       static_cast<uint32_t>(list.size()));
    if (!r.has_value()) return r;
  }
  return static_true();
}

// A custom operator answering the context's current data.
inline std::shared_ptr<TestOp> current_item_op() {
  return std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext& ctx, Arena&) -> EvalResult {
    return ctx.current_data();
  });
}

}  // namespace keldra::evaltest

#include "rules/compile/compile_program.h"

#include "rules/compile/array_analysis.h"
#include "rules/compile/compile_ctx.h"
#include "rules/compile/node_walk.h"
#include "rules/compile/optimize/cse.h"
#include "rules/error/stack_error.h"
#include "rules/eval/program_cache.h"

namespace keldra {

namespace {

CompileContext fresh_context(bool track_locations, bool no_opt) {
  CompileContext context;
  if (track_locations) context.source_pointers.keep_written_form();
  context.no_opt = no_opt ? 1 : 0;
  return context;
}

// Where a path that goes ceil(level / 2) frames up starts, inside `depth`
// iteration scopes.
VarScope scope_of(uint32_t level, uint32_t depth) {
  const uint32_t up = level - level / 2;
  if (up >= depth) return VarScope::Root;
  return level == 0 ? VarScope::CurrentFrame : VarScope::OuterFrame;
}

// Marks every node the finished program holds, with its operator name as
// error locations report it. A shared subtree is walked at every use.
void mark_program_nodes(const CompiledNode& node, SourcePointers& pointers, StackWatch& watch) {
  if (watch.exhausted()) return;
  if (node.is(NodeKind::Builtin)) {
    pointers.set_in_program(node_id_of(node), node.op());  // named by its primary name
  } else if (!node.is(NodeKind::Shared)) {
    const ErrorText name = node_operator_name(node);
    pointers.set_in_program(node_id_of(node), name.present() ? std::optional(name.view()) : std::nullopt);
  }
  for_each_child(node, [&](const CompiledNode& child) { mark_program_nodes(child, pointers, watch); });
}

}  // namespace

bool templating_for_mode(CheckMode mode, const EngineCore& engine) noexcept {
  switch (mode) {
    case CheckMode::Engine: return engine.templating;
    case CheckMode::Strict: return false;
    case CheckMode::Template: return true;
  }
  return engine.templating;
}

namespace {

void scope_node(CompiledNode& node, uint32_t depth, bool& track_frames, StackWatch& watch) {
  if (watch.exhausted()) return;
  switch (node.kind()) {
    case NodeKind::Var: {
      const uint32_t w = node.level();
      const uint32_t up = w - w / 2;
      node.set_scope(scope_of(w, depth));
      if (node.metadata_kind() == MetadataKind::None) {
        if (w != 0 && up < depth) track_frames = true;
      } else if ((w == 0 || w % 2 == 1) && w / 2 > 0 && w / 2 < depth) {
        track_frames = true;
      }
      if (CompiledNode* d = node.default_node()) scope_node(*d, depth, track_frames, watch);
      return;
    }
    case NodeKind::Exists: {
      ExistsPath& exists = node.exists_path();
      exists.scope = scope_of(exists.level, depth);
      if (exists.scope == VarScope::OuterFrame) track_frames = true;
      return;
    }
    case NodeKind::Builtin: {
      if (node.op() == OperatorId::Val || node.op() == OperatorId::VarDefault) track_frames = true;
      const ScopedArg& scoped = operator_traits(node.op()).scoped_arg;
      std::vector<CompiledNode>& args = node.args();
      for (size_t i = 0; i < args.size(); ++i)
        scope_node(args[i], is_scoped_argument(scoped, i, args.size()) ? depth + 1 : depth, track_frames, watch);
      return;
    }
    default:
      for_each_child(node, [&](CompiledNode& child) { scope_node(child, depth, track_frames, watch); });
      return;
  }
}

}  // namespace

bool scope_walk(CompiledNode& node, uint32_t depth, bool& track_frames) {
  StackWatch watch;
  scope_node(node, depth, track_frames, watch);
  return !watch.hit();
}

namespace {

// The compiler of the program cache: the source as it is, no cache of its own.
Result<CompiledProgram> compile_for_program_cache(const OwnedValue& source, const EngineCore& engine, bool templating,
                                                  bool no_opt) {
  return compile_program(source, engine, templating, fresh_context(false, no_opt), false);
}

// The rule's own value for a program cache: the rule itself when the caller
// gave it away, else a copy.
Result<OwnedValue> cache_source(const OwnedValue& rule, OwnedValue* owned) {
  return owned != nullptr ? std::move(*owned) : owned_value_clone(rule);
}
Result<OwnedValue> cache_source(const ArenaValue& rule, OwnedValue*) { return owned_rule_copy(rule); }

// `owned` is the rule itself when the caller gave it away: a cache then
// takes it instead of a copy.
template <class V>
Result<CompiledProgram> compile_tree(const V& rule, OwnedValue* owned, const EngineCore& engine, bool templating,
                                     CompileContext& context, bool allow_cache) {
  CompileEnv env{engine, templating, context};
  KELDRA_TRY_ASSIGN(CompiledNode root, compile_guarded(rule, env));

  uint16_t slot_count = 0;
  if (!context.no_opt && engine.config.truthy_evaluator.kind != TruthyEvaluator::Kind::Custom)
    slot_count = eliminate_common_subexpressions(root, context, engine);

  // The passes walk the tree the compiler built; each stops where the
  // thread's stack has no room for another level.
  bool track_frames = false;
  Arena literal_storage;
  if (context.stack_exhausted || !scope_walk(root, 0, track_frames) || !prepare_array_operators(root, literal_storage))
    return unexpected(rule_too_deep_for_stack_error());
  StackWatch marks;
  mark_program_nodes(root, context.source_pointers, marks);
  if (marks.hit()) return unexpected(rule_too_deep_for_stack_error());
  context.source_pointers.finish();

  // Made whole, so that no member is made empty first and then replaced.
  CompiledProgram program{.fallback_operator = node_operator_name(root),
                          .root = std::move(root),
                          .literal_storage = std::move(literal_storage),
                          .engine_id = engine.engine_id,
                          .projection = {},
                          .cache = nullptr,
                          .slot_count = slot_count,
                          .track_frames = static_cast<uint8_t>(track_frames ? 1 : 0),
                          .source_pointers = std::move(context.source_pointers)};
  // A program that depends on the compiling configuration carries the rule
  // for recompilation under other configurations.
  if (allow_cache && context.config_folded) {
    KELDRA_TRY_ASSIGN(OwnedValue source, cache_source(rule, owned));
    program.cache = make_program_cache(std::move(source), engine, templating, compile_for_program_cache);
  }
  return program;
}

}  // namespace

Result<CompiledProgram> compile_program(const OwnedValue& rule, const EngineCore& engine, bool templating,
                                        CompileContext context, bool allow_cache) {
  return compile_tree(rule, nullptr, engine, templating, context, allow_cache);
}

Result<CompiledProgram> compile_rule(OwnedValue rule, const EngineCore& engine) {
  return compile_rule_in_mode(std::move(rule), engine, engine.templating);
}

Result<CompiledProgram> compile_rule_in_mode(OwnedValue rule, const EngineCore& engine, bool templating) {
  CompileContext context = fresh_context(false, !engine.optimize);
  return compile_tree(rule, &rule, engine, templating, context, true);
}

Result<CompiledProgram> compile_read_rule(const ArenaValue& rule, const EngineCore& engine, bool templating) {
  CompileContext context = fresh_context(false, !engine.optimize);
  return compile_tree(rule, nullptr, engine, templating, context, true);
}

Result<CompiledProgram> compile_rule_for_trace(const OwnedValue& rule, const EngineCore& engine, bool templating) {
  return compile_program(rule, engine, templating, fresh_context(true, true), false);
}

}  // namespace keldra

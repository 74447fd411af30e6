#include "rules/operators/control.h"

#include <string_view>

#include "rules/arena/value/lookup.h"
#include "rules/engine/engine.h"
#include "rules/eval/kind_entries.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/datetime/arith.h"

namespace keldra {

namespace {

// Whether `subject` equals a case's match value, as `===` compares.
Result<bool> case_matches(const ArenaValue& subject, const ArenaValue& match, const EngineCore& engine,
                          EvalContext& ctx) {
  return values_equal(subject, match, true, engine.config, ctx);
}

// A case written as one constant array: its match and result values.
const ArenaValue* constant_case(const ArenaValue& v) noexcept {
  return v.is_array() && v.array_size() >= 2 ? v.array_data() : nullptr;
}

}  // namespace

// ---- if ----

EvalResult eval_if(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const EngineConfig& config = engine.config;
  if (argc == 3) {
    KELDRA_TRY_ASSIGN(const ArenaValue* condition, eval_node(args[0], ctx, engine, arena));
    return eval_node(args[is_truthy(*condition, config) ? 1 : 2], ctx, engine, arena);
  }
  size_t i = 0;
  for (; i + 1 < argc; i += 2) {
    KELDRA_TRY_ASSIGN(const ArenaValue* condition, eval_node(args[i], ctx, engine, arena));
    if (is_truthy(*condition, config)) return eval_node(args[i + 1], ctx, engine, arena);
  }
  if (i < argc) return eval_node(args[i], ctx, engine, arena);
  return static_null();
}

// ---- switch ----

// The case list is read as the rule wrote it, never evaluated as a node: a
// constant list from its literal, or an array node whose elements are
// computed cases (array nodes) or constant ones (literals). Anything else in
// it is no case and is skipped unevaluated.
EvalResult eval_switch(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* subject, eval_node(args[0], ctx, engine, arena));
  const CompiledNode& cases = args[1];
  if (cases.is(NodeKind::Literal)) {
    KELDRA_TRY_ASSIGN(const ArenaValue* list, literal_node_value(cases, arena));
    if (list->is_array()) {
      for (const ArenaValue& item : list->as_array()) {
        const ArenaValue* c = constant_case(item);
        if (c == nullptr) continue;
        KELDRA_TRY_ASSIGN(const bool equal, case_matches(*subject, c[0], engine, ctx));
        if (equal) return &c[1];
      }
    }
  } else if (cases.is(NodeKind::Array)) {
    for (const CompiledNode& item : cases.items()) {
      if (item.is(NodeKind::Array) && item.items().size() >= 2) {
        KELDRA_TRY_ASSIGN(const ArenaValue* match, eval_node(item.items()[0], ctx, engine, arena));
        KELDRA_TRY_ASSIGN(const bool equal, case_matches(*subject, *match, engine, ctx));
        if (equal) return eval_node(item.items()[1], ctx, engine, arena);
      } else if (item.is(NodeKind::Literal)) {
        KELDRA_TRY_ASSIGN(const ArenaValue* literal, literal_node_value(item, arena));
        const ArenaValue* c = constant_case(*literal);
        if (c == nullptr) continue;
        KELDRA_TRY_ASSIGN(const bool equal, case_matches(*subject, c[0], engine, ctx));
        if (equal) return &c[1];
      }
    }
  }
  if (argc >= 3) return eval_node(args[2], ctx, engine, arena);
  return static_null();
}

// ---- exists ----

// One argument names a key, or (as an array of texts) a path of keys; two
// or more arguments are the keys of one path. Keys are whole texts, never
// split, and the walk enters objects only. Evaluation stops at the first
// argument that is no text; a missing key does not stop it. A key looked up
// is charged its bytes first.
EvalResult eval_exists(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena) {
  if (argc == 0) return static_true();
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  const ArenaValue* base = ctx.current_data();
  if (argc == 1) {
    if (first->is_string()) {
      if (!base->is_object()) return static_false();
      KELDRA_TRY(charge_path_bytes(ctx, first->string_size()));
      return static_bool(has_key(*base, first->as_string()));
    }
    if (!first->is_array() || first->array_size() == 0) return static_false();
    const std::span<const ArenaValue> keys = first->as_array();
    const ArenaValue* current = base;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      if (!keys[i].is_string() || !current->is_object()) return static_false();
      KELDRA_TRY(charge_path_bytes(ctx, keys[i].string_size()));
      current = object_find(*current, keys[i].as_string());
      if (current == nullptr) return static_false();
    }
    const ArenaValue& last = keys.back();
    if (!last.is_string() || !current->is_object()) return static_false();
    KELDRA_TRY(charge_path_bytes(ctx, last.string_size()));
    return static_bool(has_key(*current, last.as_string()));
  }
  if (!first->is_string()) return static_false();
  const ArenaValue* current = base;  // null once the path is known to be missing
  std::string_view pending = first->as_string();
  for (size_t k = 1; k < argc; ++k) {
    KELDRA_TRY_ASSIGN(const ArenaValue* key, eval_node(args[k], ctx, engine, arena));
    if (!key->is_string()) return static_false();
    if (current != nullptr && current->is_object()) {
      KELDRA_TRY(charge_path_bytes(ctx, pending.size()));
      current = object_find(*current, pending);
    } else {
      current = nullptr;
    }
    pending = key->as_string();
  }
  if (current == nullptr || !current->is_object()) return static_false();
  KELDRA_TRY(charge_path_bytes(ctx, pending.size()));
  return static_bool(has_key(*current, pending));
}

// Every key present, from the root data (outside iteration scopes) or the
// current scope's data; the last key's value may be anything, null included.
// The keys' bytes are charged first, as a computed key's are.
EvalResult eval_compiled_exists(const ExistsPath& exists, EvalContext& ctx) {
  KELDRA_TRY(charge_path_bytes(ctx, exists.key_bytes));
  const ArenaValue* current = exists.scope == VarScope::Root ? ctx.root_data : ctx.current_data();
  for (const PathSegment& segment : exists.path) {
    if (!current->is_object()) return static_false();
    current = object_find(*current, segment.text());
    if (current == nullptr) return static_false();
  }
  return static_true();
}

// ---- ?? ----

EvalResult eval_coalesce(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena) {
  for (size_t i = 0; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[i], ctx, engine, arena));
    if (!v->is_null()) return v;
  }
  return static_null();
}

// ---- type ----

const ArenaValue* type_name_value(const ArenaValue& v) {
  if (v.is_object() && v.object_size() == 1) {
    const ObjectEntry& e = v.object_data()[0];
    if (e.value.is_string()) {
      if (e.key() == "datetime") return static_type_name(ValueKind::DateTime);
      if (e.key() == "timestamp") return static_type_name(ValueKind::Duration);
    }
  }
  if (v.is_string() && looks_temporal(v.as_string())) {
    const Temporal t = value_to_temporal(v);
    if (t.is_datetime()) return static_type_name(ValueKind::DateTime);
    if (t.is_duration()) return static_type_name(ValueKind::Duration);
  }
  return static_type_name(v.kind());
}

// Names the first argument; the others are never evaluated. Without an
// argument the answer is the text "null". A text that begins with a digit,
// which the naming reads whole, is charged its bytes first.
EvalResult eval_type(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (argc == 0) return static_null_text();
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[0], ctx, engine, arena));
  if (v->is_string() && v->string_size() >= kBytesPerOperation && begins_with_digit(v->as_string())) [[unlikely]]
    KELDRA_TRY(charge_byte_cost(ctx, v->string_size()));
  return type_name_value(*v);
}

}  // namespace keldra

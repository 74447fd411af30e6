#include "rules/operators/array/map.h"

#include "rules/eval/operator_entries.h"

namespace keldra {

namespace {

// A result of `count` values: the static empty array for none.
const ArenaValue* new_array(const ArenaValue* values, size_t count, Arena& arena) {
  if (count == 0) return static_empty_array();
  return arena_cell(arena, ArenaValue::array(values, count));
}

// The general loop: the body per item, in the item's frame, from the first
// item. `frame_of(i)` is the frame of item i, whose data `item(i)` is.
template <class FrameOf>
EvalResult map_general(size_t n, const CompiledNode& body, EvalContext& ctx, const EngineCore& engine, Arena& arena,
                       FrameOf&& frame_of) {
  ArenaVec<ArenaValue> out(arena, n);
  Result<void> r = iterate_body(body, n, ctx, engine, arena, frame_of,
                                [&](size_t, const ArenaValue* value) { out.push_back(*value); });
  if (!r.has_value()) {
    give_back(out);
    return forward_error(std::move(r));
  }
  return new_array(out.data(), out.size(), arena);
}

// ---- fast ways over array items ----

// Every item's value at the path, null where it has none: what the path
// gives under `missing_var` "null". Never declines.
const ArenaValue* project(std::span<const ArenaValue> items, std::span<const PathSegment> path, Arena& arena) {
  ArenaVec<ArenaValue> out(arena, items.size());
  ItemPathWalk walk(path);
  for (const ArenaValue& item : items) {
    const ArenaValue* v = walk.find(item);
    out.push_back(v != nullptr ? *v : ArenaValue::null());
  }
  return new_array(out.data(), out.size(), arena);
}

// The numbers `map_one` gives for the items, or null (declined, the buffer
// given back) at the first item it gives none for.
template <class MapOne>
const ArenaValue* map_numbers(std::span<const ArenaValue> items, Arena& arena, MapOne map_one) {
  ArenaVec<ArenaValue> out(arena, items.size());
  for (const ArenaValue& item : items) {
    const std::optional<Number> m = map_one(item);
    if (!m) [[unlikely]] {
      give_back(out);
      return nullptr;
    }
    out.push_back(ArenaValue::number(*m));
  }
  return new_array(out.data(), out.size(), arena);
}

// path OP literal (PathFirst) or literal OP path, for an integer literal
// (IntLiteral: a whole float literal counts) or another float one; the
// literal's kind is settled once per call instead of per item.
template <FastArithOp Op, bool PathFirst, bool IntLiteral>
struct PathWithLiteral {
  ItemPathWalk walk;
  int64_t int_literal;
  double float_literal;

  std::optional<Number> operator()(const ArenaValue& item) noexcept {
    const std::optional<Number> v = number_at(walk, item);
    if (!v) return std::nullopt;
    constexpr FoldOps ops = fast_arith_fold_ops<Op>();
    if constexpr (IntLiteral) {
      if (const std::optional<int64_t> a = integral_number_value(*v)) [[likely]]
        return PathFirst ? integer_op_number(*a, int_literal, ops) : integer_op_number(int_literal, *a, ops);
      const double x = v->float_value();
      const double l = static_cast<double>(int_literal);
      return number_from_double(PathFirst ? ops.float_op(x, l) : ops.float_op(l, x));
    } else {
      const double x = v->to_f64();
      return number_from_double(PathFirst ? ops.float_op(x, float_literal) : ops.float_op(float_literal, x));
    }
  }
};

// Declines a literal that is not a number before looking at any item.
const ArenaValue* map_path_op_literal(std::span<const ArenaValue> items, const MapBodyShape& shape, Arena& arena) {
  if (!shape.literal->is_number()) return nullptr;
  const Number literal = shape.literal->as_number();
  const std::optional<int64_t> int_literal = integral_number_value(literal);
  const double float_literal = literal.to_f64();
  return with_fast_arith_op(shape.op, [&]<FastArithOp Op>() {
    return with_flag(shape.path_first, [&]<bool PathFirst>() {
      return with_flag(int_literal.has_value(), [&]<bool IntLiteral>() {
        return map_numbers(items, arena,
                           PathWithLiteral<Op, PathFirst, IntLiteral>{ItemPathWalk(shape.path),
                                                                      int_literal.value_or(0), float_literal});
      });
    });
  });
}

template <FastArithOp Op>
struct PathWithPath {
  ItemPathWalk left;
  ItemPathWalk right;

  std::optional<Number> operator()(const ArenaValue& item) noexcept {
    const std::optional<Number> a = number_at(left, item);
    if (!a) return std::nullopt;
    const std::optional<Number> b = number_at(right, item);
    if (!b) return std::nullopt;
    return fast_arith<Op>(*a, *b);
  }
};

const ArenaValue* map_path_op_path(std::span<const ArenaValue> items, const MapBodyShape& shape, Arena& arena) {
  return with_fast_arith_op(shape.op, [&]<FastArithOp Op>() {
    return map_numbers(items, arena, PathWithPath<Op>{ItemPathWalk(shape.path), ItemPathWalk(shape.right)});
  });
}

// The array the fast way of the body's shape gives, charged as the general
// loop charges; null when there is none or it declined.
[[gnu::noinline]] std::optional<EvalResult> map_fast(std::span<const ArenaValue> items, const CompiledNode& body,
                                                     EvalContext& ctx, Arena& arena) {
  const MapBodyShape shape = classify_map_body(body);
  const ArenaValue* result = nullptr;
  switch (shape.form) {
    case MapForm::ItemPath: result = project(items, shape.path, arena); break;
    case MapForm::PathOpLiteral: result = map_path_op_literal(items, shape, arena); break;
    case MapForm::PathOpPath: result = map_path_op_path(items, shape, arena); break;
    case MapForm::None: break;
  }
  if (result == nullptr) return std::nullopt;
  const uint64_t per_item = static_cast<uint64_t>(shape.form) + 1;
  Result<void> charged = charge_operations(ctx, saturating_mul(per_item, items.size()));
  if (!charged.has_value()) return EvalResult(forward_error(std::move(charged)));
  return EvalResult(result);
}

}  // namespace

MapBodyShape classify_map_body(const CompiledNode& body) noexcept {
  MapBodyShape shape;
  if (is_plain_item_path(body)) {
    shape.form = MapForm::ItemPath;
    shape.path = body.path();
    return shape;
  }
  if (!body.is(NodeKind::Builtin) || body.args().size() != 2) return shape;
  const std::optional<FastArithOp> op = fast_arith_op_of(body.op());
  if (!op) return shape;
  const CompiledNode& a = body.args()[0];
  const CompiledNode& b = body.args()[1];
  shape.op = *op;
  if (b.is(NodeKind::Literal) && is_plain_item_path(a)) {
    shape.form = MapForm::PathOpLiteral;
    shape.path = a.path();
    shape.literal = &b.literal_value();
  } else if (!b.is(NodeKind::Literal) && a.is(NodeKind::Literal) && is_plain_item_path(b)) {
    shape.form = MapForm::PathOpLiteral;
    shape.path_first = false;
    shape.path = b.path();
    shape.literal = &a.literal_value();
  } else if (is_plain_item_path(a) && is_plain_item_path(b)) {
    shape.form = MapForm::PathOpPath;
    shape.path = a.path();
    shape.right = b.path();
  }
  return shape;
}

EvalResult map_items(const ArenaValue& input, const CompiledNode& body, EvalContext& ctx, const EngineCore& engine,
                     Arena& arena) {
  if (input.is_array()) {
    const std::span<const ArenaValue> items = input.as_array();
    if (array_fast_paths_enabled(ctx, engine)) {
      if (std::optional<EvalResult> fast = map_fast(items, body, ctx, arena)) return std::move(*fast);
    }
    return map_general(items.size(), body, ctx, engine, arena,
                       [&](size_t i) { return ScopeFrame::item(i, &items[i]); });
  }
  if (input.is_object()) {
    const std::span<const ObjectEntry> entries = input.as_object();
    return map_general(entries.size(), body, ctx, engine, arena,
                       [&](size_t i) { return ScopeFrame::entry(i, &entries[i].value, entries[i].key()); });
  }
  return map_general(1, body, ctx, engine, arena, [&](size_t) { return ScopeFrame::item(0, &input); });
}

EvalResult eval_map(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc != 2) return unexpected(invalid_arguments_error("Invalid Arguments"));
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(args[0], input_form, ctx, engine, arena));
  if (input->is_null() || (input->is_array() && input->array_size() == 0)) return static_empty_array();
  return map_items(*input, args[1], ctx, engine, arena);
}

}  // namespace keldra

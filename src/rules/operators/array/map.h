// `map`: the body evaluated once per item, in the item's scope, into a new
// array. Over arrays, three shapes of body have fast ways: a plain item path
// (the projection), an item path and a number literal combined by `+`, `-`
// or `*`, and two item paths so combined. The fused `reduce` over a `map`
// reads the same shapes and falls back on the same per-item loop.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/path_segment.h"
#include "rules/engine/engine.h"
#include "rules/eval/eval_node.h"
#include "rules/node/compiled_node.h"
#include "rules/operators/array/input.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// The shapes of a `map` body that have a fast way. The number of a form,
// plus one, is what the general path charges per item for it: the body node
// and each path (a literal is free).
enum class MapForm : uint8_t {
  ItemPath = 0,       // a plain item path
  PathOpLiteral = 1,  // an item path and a literal, by `+`, `-` or `*`
  PathOpPath = 2,     // two item paths, by `+`, `-` or `*`
  None = 255,         // every other body: the general loop
};

// A body as `classify_map_body` reads it. The paths and the literal are the
// body's own; the shape lives no longer than the program.
struct MapBodyShape {
  MapForm form = MapForm::None;
  FastArithOp op = FastArithOp::Add;  // PathOpLiteral, PathOpPath
  bool path_first = true;             // PathOpLiteral: path OP literal (else literal OP path)
  std::span<const PathSegment> path;  // the path (ItemPath, PathOpLiteral), the left one (PathOpPath)
  std::span<const PathSegment> right; // PathOpPath: the right path
  const OwnedValue* literal = nullptr;  // PathOpLiteral: any value; only a number has the fast way
};

// Reads the body node and its direct arguments only; a shared node, a
// custom operator and any other operator or argument count give None.
MapBodyShape classify_map_body(const CompiledNode& body) noexcept;

// The body's value for every item of `input` in a new array: an array's
// items, an object's entry values (the body also sees the key), or the
// value itself as the one item of a non-empty, non-null input. Over an array
// the fast ways are tried first. The input's size is already charged.
EvalResult map_items(const ArenaValue& input, const CompiledNode& body, EvalContext& ctx, const EngineCore& engine,
                     Arena& arena);

// The number a body of a numeric form (PathOpLiteral with a number literal,
// PathOpPath, ItemPath) gives for one item, exactly as the general path
// computes it, or none when only the general path can tell (a miss, a value
// that is not a number). The form is tested per item.
class MappedNumber {
 public:
  // `literal`: the literal's number (PathOpLiteral only).
  MappedNumber(const MapBodyShape& shape, Number literal) noexcept
      : shape_(shape), literal_(literal), left_(shape.path), right_(shape.right) {}

  [[gnu::always_inline]] std::optional<Number> operator()(const ArenaValue& item) noexcept {
    const std::optional<Number> v = number_at(left_, item);
    if (!v) return std::nullopt;
    switch (shape_.form) {
      case MapForm::PathOpLiteral:
        return shape_.path_first ? fast_arith_by(shape_.op, *v, literal_) : fast_arith_by(shape_.op, literal_, *v);
      case MapForm::PathOpPath: {
        const std::optional<Number> w = number_at(right_, item);
        if (!w) return std::nullopt;
        return fast_arith_by(shape_.op, *v, *w);
      }
      default: return v;
    }
  }

 private:
  const MapBodyShape& shape_;
  Number literal_;
  ItemPathWalk left_;
  ItemPathWalk right_;
};

}  // namespace keldra

// `tensor`, `zeros` and `full`: the ways into the tensor world. `tensor`
// takes a tensor, its object form or nested arrays with an element type;
// `zeros` and `full` make a tensor of a given shape, within the element cap,
// charging the larger of its element count and rank before any storage.
#include <algorithm>
#include <optional>
#include <string_view>

#include "rules/eval/operator_entries.h"
#include "rules/operators/tensor/machinery.h"
#include "value/tensor_convert.h"

namespace keldra {

namespace {

// How `tensor` reads a value that is not a tensor yet.
enum class MakeForm : uint8_t {
  Wrapped,  // {"tensor": ...}: the object form
  Bare,     // the inner object alone: a "dtype" key, and no keys but "data", "dtype", "shape"
  Nested,   // anything else: nested arrays (or a scalar) with an element type
};

MakeForm make_form_of(const ArenaValue& v) {
  if (!v.is_object()) return MakeForm::Nested;
  const std::span<const ObjectEntry> entries = v.as_object();
  if (entries.size() == 1 && entries[0].key() == "tensor") return MakeForm::Wrapped;
  bool dtype = false;
  for (const ObjectEntry& e : entries) {
    const std::string_view key = e.key();
    if (key == "dtype") {
      dtype = true;
    } else if (key != "data" && key != "shape") {
      return MakeForm::Nested;
    }
  }
  return dtype ? MakeForm::Bare : MakeForm::Nested;
}

// Whether charging `n` operations would take the counter past the budget.
bool charge_passes_budget(const EvalContext& ctx, uint64_t n) noexcept {
  uint64_t next;
  if (__builtin_add_overflow(ctx.op_count, n, &next)) next = kNoBudget;
  return next > ctx.op_budget;
}

// The tensor of an object form, its element count charged before the
// decoding (which reads its data text: never more than 64 bytes of it per
// element charged).
Result<TensorView> decoded_form(TensorOpEnv env, const ArenaValue& input, MakeForm form) {
  const ArenaValue* object = &input;
  if (form == MakeForm::Bare) {
    const ObjectEntry* wrapper = env.arena.make<ObjectEntry>(std::string_view("tensor"), input);
    object = arena_cell(env.arena, ArenaValue::object(wrapper, 1));
  }
  KELDRA_TRY_ASSIGN(const TensorForm read, charged_tensor_form(*object, env.ctx, env.arena));
  KELDRA_TRY(charge_operations(env.ctx, read.element_count()));
  Expected<TensorView, TensorError> decoded = tensor_form_decode(read, env.arena);
  if (!decoded) return tensor_failure(std::move(decoded).error());
  return *decoded;
}

// The tensor of nested arrays of the element type that the dtype node
// names, charged its element count.
Result<TensorView> converted_nested(TensorOpEnv env, const ArenaValue& input, const CompiledNode* dtype_node) {
  if (dtype_node == nullptr) {
    return unexpected(
        invalid_arguments_error(R"(tensor: nested-array input needs a dtype, e.g. {"tensor": [[[1,2]], "f32"]})"));
  }
  KELDRA_TRY_ASSIGN(const ArenaValue* name, eval_node(*dtype_node, env.ctx, env.engine, env.arena));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(*name));
  // Nested arrays may share their parts, so they can stand for far more
  // elements than their memory holds: they are counted first, and when the
  // charge would pass the budget they are only checked for the failure their
  // conversion would report, never stored. The charge and the failure are
  // those of the conversion.
  if (const std::optional<uint64_t> count = nested_element_count(input); count && charge_passes_budget(env.ctx, *count)) {
    if (std::optional<TensorError> failure = nested_failure(input, t)) return tensor_failure(std::move(*failure));
    KELDRA_TRY(charge_operations(env.ctx, *count));
  }
  Expected<TensorView, TensorError> converted = tensor_from_nested(input, t, env.arena);
  if (!converted) return tensor_failure(std::move(converted).error());
  KELDRA_TRY(charge_operations(env.ctx, element_count(*converted)));
  return *converted;
}

// Every form costs its element count: a tensor value's and nested arrays'
// once they are at hand (nested arrays whose charge would fail are refused
// before they are stored), an object form's before it is decoded. The dtype
// node is evaluated only for nested arrays; no cap applies.
EvalResult tensor_make_core(TensorOpEnv env, const ArenaValue& input, const CompiledNode* dtype_node) {
  TensorView view;
  if (input.is_tensor()) {
    view = input.as_tensor();
    KELDRA_TRY(charge_operations(env.ctx, element_count(view)));
  } else if (const MakeForm form = make_form_of(input); form != MakeForm::Nested) {
    KELDRA_TRY_ASSIGN(view, decoded_form(env, input, form));
  } else {
    KELDRA_TRY_ASSIGN(view, converted_nested(env, input, dtype_node));
  }
  return tensor_value_of(view, env.arena);
}

// The charge of a result made to a given shape: an empty tensor still costs
// its rank, a rank-0 one 1.
uint64_t creation_charge(uint64_t count, std::span<const uint64_t> dims) {
  return std::max<uint64_t>(count, dims.size());
}

EvalResult tensor_zeros_core(TensorOpEnv env, std::span<const uint64_t> dims, DType t) {
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(dims));
  KELDRA_TRY(charge_operations(env.ctx, creation_charge(count, dims)));
  Expected<TensorBuffer, TensorError> storage = tensor_alloc_zeroed(t, dims, env.arena);
  if (!storage) return tensor_failure(std::move(storage).error());
  return make_tensor_value(t, dims, storage->data, count, env.arena);
}

// f16 and bf16 are refused whatever the value, and a value the type cannot
// hold is refused even for an empty shape; both after the charge.
EvalResult tensor_full_core(TensorOpEnv env, std::span<const uint64_t> dims, DType t, const ArenaValue& value) {
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(dims));
  KELDRA_TRY(charge_operations(env.ctx, creation_charge(count, dims)));
  if (is_half_dtype(t)) return unsupported_dtype(t);
  const std::optional<uint64_t> bits = element_from_value(value, t);
  if (!bits) return element_error(0, t);
  KELDRA_TRY_ASSIGN(const TensorBuffer storage, tensor_alloc_uninit(t, dims, env.arena));
  fill_elements(storage.data, count, dtype_size(t), *bits);
  return make_tensor_value(t, dims, storage.data, count, env.arena);
}

}  // namespace

EvalResult eval_tensor_make(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorMake, args, argc, ctx, engine, arena, 1));
  return tensor_make_core(TensorOpEnv{ctx, engine, arena}, a[0], a.present(1) ? &args[1] : nullptr);
}

EvalResult eval_tensor_zeros(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorZeros, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(a[1]));
  return tensor_zeros_core(TensorOpEnv{ctx, engine, arena}, dims, t);
}

EvalResult eval_tensor_full(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorFull, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(a[1]));
  return tensor_full_core(TensorOpEnv{ctx, engine, arena}, dims, t, a[2]);
}

}  // namespace keldra

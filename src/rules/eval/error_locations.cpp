/*
 * Turns an error's node ids into places in the rule's JSON by looking each one up in the program's
 * SourcePointers.
 */
#include "rules/eval/error_locations.h"

#include "value/cut_text.h"

namespace keldra {

std::vector<ErrorLocation> resolve_error_locations(const CompiledProgram& program, std::span<const uint32_t> ids) {
  std::vector<ErrorLocation> out;
  const SourcePointers& pointers = program.source_pointers;
  out.reserve(ids.size());
  // Walks backwards to turn innermost-first into outermost-first: ids 7, 3, 1 give 1, 3, 7. The
  // test sees k before the decrement, so an empty list runs no step.
  for (size_t k = ids.size(); k-- > 0;) {
    const uint32_t id = ids[k];
    const SourcePointers::Node* node = pointers.find(id);
    if (node == nullptr || !pointers.in_program(*node)) continue;
    ErrorLocation loc;
    loc.json_pointer = cut_text(pointers.pointer(*node, kMaxQuotedTextBytes));
    loc.operator_name = pointers.operator_name(*node);
    const uint32_t arg_index = pointers.arg_index(*node);
    if (arg_index != SourcePointers::kNoArgIndex) loc.arg_index = arg_index;
    loc.node_id = id;
    out.push_back(std::move(loc));
  }
  return out;
}

std::vector<ErrorLocation> error_locations(const EvalError& error, const CompiledProgram& program) {
  return resolve_error_locations(program, error.path);
}

}  // namespace keldra

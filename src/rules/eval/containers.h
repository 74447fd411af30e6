// Containers built at evaluation time: arrays whose items are not all
// constant, and template objects. Items and values are evaluated first to
// last through `eval_node`; the first error ends the container and is
// returned unchanged.
#pragma once

#include <span>

#include "rules/eval/eval_node.h"

namespace keldra {

EvalResult eval_array_node(std::span<const CompiledNode> items, EvalContext& ctx, const EngineCore& engine,
                           Arena& arena);

// Keys borrow the template's text, so the result is valid only while both
// the arena and the program live. A key that begins with the template's key
// escape character loses that one character.
EvalResult eval_object_node(const TemplateObject& object, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// The output key of a template key under `key_escape` (kNoKeyEscape: none).
std::string_view template_output_key(std::string_view key, uint32_t key_escape);

}  // namespace keldra

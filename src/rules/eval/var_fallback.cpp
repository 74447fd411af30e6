/*
 * Picks the outcome of a path lookup that found nothing, and joins a path's segments into the text
 * its error names.
 */
#include "rules/eval/var_fallback.h"

#include <string_view>
#include <vector>

#include "rules/arena/value/data_path.h"
#include "rules/engine/engine.h"

namespace keldra {

std::string join_path_segments(std::span<const PathSegment> path) {
  std::vector<std::string_view> texts;
  texts.reserve(path.size());
  for (const PathSegment& s : path) texts.push_back(s.text());
  return path_text_of_keys(texts);
}

EvalResult eval_var_fallback(const CompiledNode* default_node, std::span<const PathSegment> path, EvalContext& ctx,
                             const EngineCore& engine, Arena& arena) {
  // A default wins over the `missing_var` setting, and a failure while evaluating it is returned
  // unchanged.
  if (default_node != nullptr) return eval_node(*default_node, ctx, engine, arena);
  if (engine.config.missing_var == MissingVar::Error)
    return unexpected(variable_not_found_error(join_path_segments(path)));
  return static_null();
}

}  // namespace keldra

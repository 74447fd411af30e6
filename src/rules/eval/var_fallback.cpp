#include "rules/eval/var_fallback.h"

#include "rules/engine/engine.h"

namespace keldra {

std::string join_path_segments(std::span<const PathSegment> path) {
  std::string out;
  if (path.empty()) return out;
  size_t len = path.size() - 1;
  for (const PathSegment& s : path) len += s.text().size();
  out.reserve(len);
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out.push_back('.');
    out.append(path[i].text());
  }
  return out;
}

EvalResult eval_var_fallback(const CompiledNode* default_node, std::span<const PathSegment> path, EvalContext& ctx,
                             const EngineCore& engine, Arena& arena) {
  if (default_node != nullptr) return eval_node(*default_node, ctx, engine, arena);
  if (engine.config.missing_var == MissingVar::Error)
    return unexpected(variable_not_found_error(join_path_segments(path)));
  return static_null();
}

}  // namespace keldra

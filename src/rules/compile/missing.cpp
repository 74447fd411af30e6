#include "rules/compile/missing.h"

#include <cmath>
#include <string>

#include "rules/arena/value/paths.h"

namespace keldra {

namespace {

constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// A constant minimum from a literal number: negative counts are 0, a
// fraction counts up to the next whole number.
std::optional<uint64_t> constant_minimum(const CompiledNode& node) {
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const Number n = v->as_number();
  if (n.is_int()) return n.int_value() < 0 ? 0 : static_cast<uint64_t>(n.int_value());
  const double f = n.float_value();
  if (std::isfinite(f) && f == std::trunc(f) && f >= -kTwoPow63 && f < kTwoPow63) {
    const int64_t i = static_cast<int64_t>(f);
    return i < 0 ? 0 : static_cast<uint64_t>(i);
  }
  const double c = std::ceil(f);
  if (!(c > 0)) return 0;  // NaN too
  if (c >= kTwoPow64) return UINT64_MAX;
  return static_cast<uint64_t>(c);
}

// A literal array of strings as constant paths.
std::optional<std::vector<ConstantPath>> constant_paths(const CompiledNode& node) {
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  std::vector<ConstantPath> out;
  out.reserve(v->as_array().size());
  for (const OwnedValue& item : v->as_array()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(constant_missing_path(item.as_string()));
  }
  return out;
}

}  // namespace

ConstantPath constant_missing_path(std::string_view text) {
  return ConstantPath{std::string(text), split_dotted_path(text)};
}

HookResult missing_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  auto paths = std::make_unique<MissingPaths>();
  paths->items.reserve(args.size());
  for (CompiledNode& arg : args) {
    if (const std::optional<std::string_view> text = literal_string_of(arg)) {
      paths->items.emplace_back(constant_missing_path(*text));
    } else {
      paths->items.emplace_back(std::move(arg));
    }
  }
  args.clear();
  paths->id = next_node_id(call.context);
  return CompiledNode::missing(std::move(paths));
}

HookResult missing_some_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  auto spec = std::make_unique<MissingSomeSpec>();
  spec->minimum = uint64_t{1};
  spec->paths = std::vector<ConstantPath>{};
  if (!args.empty()) {
    if (const std::optional<uint64_t> minimum = constant_minimum(args[0])) {
      spec->minimum = *minimum;
    } else {
      spec->minimum = std::move(args[0]);
    }
  }
  if (args.size() >= 2) {
    if (std::optional<std::vector<ConstantPath>> paths = constant_paths(args[1])) {
      spec->paths = std::move(*paths);
    } else {
      spec->paths = std::move(args[1]);
    }
  }
  args.clear();
  spec->id = next_node_id(call.context);
  return CompiledNode::missing_some(std::move(spec));
}

}  // namespace keldra

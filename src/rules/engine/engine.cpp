/*
 * Turns an EngineSetup into an EngineCore and answers questions about custom operator names.
 * engine_default and engine_build_with_operators both end in engine_build, which numbers the
 * engine, fills its operator registry and takes over the settings. check_custom_operator_name
 * works on a set-up alone, and engine_build does not call it, so a host that wants a refusal must
 * ask first. The id counter is the one thing builds share; the lookups only read a finished
 * engine.
 */
#include "rules/engine/engine.h"

#include <atomic>

#include "value/cut_text.h"

namespace keldra {
namespace {

// Starting at 1 keeps serial 0 for a default EngineId, which no build hands out. The counter's
// address also marks which loaded copy made an id.
std::atomic<uint64_t> next_engine_id{1};

}  // namespace

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    // The lead byte carries the top bits and each later byte six more: 0xE9 gives C3 A9, and
    // 0x20AC gives E2 82 AC in the next branch.
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

EngineSetup default_engine_setup() { return EngineSetup{}; }

EngineCore engine_build(EngineSetup setup, CustomOperatorMap operators) {
  EngineCore engine;
  engine.engine_id = EngineId{next_engine_id.fetch_add(1, std::memory_order_seq_cst), &next_engine_id};

  CustomOperatorRegistry& registry = engine.custom_operators;
  registry.operators.reserve(operators.size());
  for (auto& [name, op] : operators) {
    // The index is the size before the push, so it is the position the operator lands on. Map
    // order decides it, so the same operators may be numbered differently in another engine.
    registry.index.insert_or_assign(name, static_cast<uint32_t>(registry.operators.size()));
    registry.operators.push_back(std::move(op));
  }
  operators.clear();

  // Must come before the move below, which empties the configuration's custom predicate pointer
  // and would change the hash.
  engine.config_fingerprint = config_fingerprint(setup.config);
  engine.config = std::move(setup.config);
  engine.template_key_escape = setup.template_key_escape;
  engine.enabled_families = setup.enabled_families;
  engine.templating = setup.templating;
  engine.optimize = setup.optimize;
  engine.array_fast_paths = setup.array_fast_paths;
  return engine;
}

EngineCore engine_build_with_operators(EngineSetup setup) {
  // Taken out in a statement of its own, because the order in which the arguments of the call
  // below are initialised is not fixed.
  CustomOperatorMap operators = std::move(setup.custom_operators);
  return engine_build(std::move(setup), std::move(operators));
}

EngineCore engine_default() { return engine_build_with_operators(default_engine_setup()); }

Result<void> check_custom_operator_name(const EngineSetup& setup, std::string_view name) {
  const OperatorId id = operator_from_name(name);
  // NotBuiltin is ruled out first, since its code 255 lies past the operator table that
  // operator_family indexes. A builtin of a disabled family leaves its name free.
  if (id != OperatorId::NotBuiltin && (setup.enabled_families & family_bit(operator_family(id))) != 0) {
    std::string text = "custom operator `";
    append_cut_text(text, name);
    text += "` would never run: the built-in operator `";
    text += operator_name(id);
    text += "` answers to that name";
    return unexpected(configuration_error(std::move(text)));
  }
  if (setup.template_key_escape != kNoKeyEscape) {
    std::string escape;
    append_utf8(escape, setup.template_key_escape);
    if (name.starts_with(escape)) {
      std::string text = "custom operator `";
      append_cut_text(text, name);
      text += "` would never run in a template: it begins with the template key escape `";
      text += escape;
      text += '`';
      return unexpected(configuration_error(std::move(text)));
    }
  }
  return {};
}

std::optional<uint32_t> custom_operator_index(const CustomOperatorRegistry& registry, std::string_view name) {
  if (registry.index.empty()) return std::nullopt;
  const auto it = registry.index.find(name);
  if (it == registry.index.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string_view> custom_operator_names(const EngineCore& engine) {
  std::vector<std::string_view> names;
  names.reserve(engine.custom_operators.index.size());
  for (const auto& entry : engine.custom_operators.index) names.emplace_back(entry.first);
  return names;
}

}  // namespace keldra

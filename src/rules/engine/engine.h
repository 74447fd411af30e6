// The engine record: configuration, compile settings and the host's custom
// operators, built once and shared read-only by rules, sessions and
// evaluations on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/engine/custom_operator.h"
#include "rules/engine/engine_config.h"
#include "rules/engine/engine_id.h"
#include "rules/engine/operators.h"
#include "rules/error/result.h"

namespace keldra {

// All family bits set: every operator family enabled.
inline constexpr uint32_t kAllFamilies = 0xFFFFFFFF;

// No template key escape character (not a Unicode scalar value).
inline constexpr uint32_t kNoKeyEscape = 0xFFFFFFFF;

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Custom operators by name, as the host hands them over.
using CustomOperatorMap =
    std::unordered_map<std::string, std::shared_ptr<CustomOperator>, NameHash, std::equal_to<>>;

struct CustomOperatorRegistry {
  // The position is the operator's registry index.
  std::vector<std::shared_ptr<CustomOperator>> operators;
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> index;
};

// What an engine is built from.
struct EngineSetup {
  EngineConfig config;
  uint32_t template_key_escape = kNoKeyEscape;  // a code point, or kNoKeyEscape
  uint32_t enabled_families = kAllFamilies;     // bit (family code % 32) per enabled family
  bool templating = false;                      // rules compiled in the engine's mode are templates
  bool optimize = true;                         // folding, compile-time evaluation and sharing
  // The array operators' fast ways (see `array_fast_paths` of EngineCore).
  bool array_fast_paths = true;
  CustomOperatorMap custom_operators;
};

// Copies are whole engines of their own. An engine held by a shared
// pointer lends it to what must outlive a compilation (a program's cache,
// rules/eval/program_cache.h), which then shares it instead of a copy.
struct EngineCore : std::enable_shared_from_this<EngineCore> {
  EngineConfig config;
  // In templates, an object key beginning with this character is no
  // operator name, and the evaluated object shows the key without it.
  uint32_t template_key_escape = kNoKeyEscape;
  uint32_t enabled_families = kAllFamilies;
  bool templating = false;
  bool optimize = true;
  // Whether the array operators may take their fast ways. Hosts never turn
  // this off; tests do, to hold the fast ways against the general paths,
  // which must give the same results and charges.
  bool array_fast_paths = true;
  CustomOperatorRegistry custom_operators;
  EngineId engine_id;               // unique among the engines of the process
  uint64_t config_fingerprint = 0;  // key of the per-rule program cache
};

// The default set-up: default configuration, no key escape, every family,
// no templating, optimisation on, no custom operators.
EngineSetup default_engine_setup();

// Builds an engine from the set-up's fields and `operators` (consumed).
// Never fails; each build takes the next engine id (serials 1, 2, ... in
// each loaded copy of this code).
EngineCore engine_build(EngineSetup setup, CustomOperatorMap operators);
// engine_build with the set-up's own operator map.
EngineCore engine_build_with_operators(EngineSetup setup);
EngineCore engine_default();

// Whether a custom operator of this name could ever run in an engine of this
// set-up: a builtin of an enabled family answers to the name first, and a
// name that begins with the template key escape is no operator name in
// templates. Fails with a ConfigurationError saying which.
Result<void> check_custom_operator_name(const EngineSetup& setup, std::string_view name);

// The registry index of a custom operator name (exact bytes), or none.
std::optional<uint32_t> custom_operator_index(const CustomOperatorRegistry& registry, std::string_view name);

// The registered names, borrowed from the engine, in the registry map's
// order (unspecified; may differ between engines).
std::vector<std::string_view> custom_operator_names(const EngineCore& engine);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, uint32_t code_point);

}  // namespace keldra

// The words and defaults with which a host describes an engine: operator
// family words, check modes, the template key escape, and the set-up that an
// engine is built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/engine/operators.h"
#include "value/expected.h"

namespace keldra {

// The family of a family word ("Core", "ExtString", ...; exact bytes), or the
// message naming the text and the accepted words.
Expected<OperatorFamily, std::string> parse_family_name(std::string_view text);

// The mode of a check-mode word; absent means `Engine`.
Expected<CheckMode, std::string> parse_check_mode(std::optional<std::string_view> text);

// The scalar value of a text that is exactly one character, else none.
std::optional<uint32_t> decode_single_char(std::string_view text) noexcept;

// What a host asks of an engine; anything absent keeps its default.
struct EngineSetupOptions {
  std::optional<EngineConfig> config;               // replaces the default configuration whole
  std::optional<std::vector<uint8_t>> family_codes;  // enabled families besides Core, as given
  uint32_t template_key_escape = kNoKeyEscape;
  bool templating = false;
};

// The engine defaults combined with `options`: no operation budget, every
// family, no key escape, templating off, optimisation on, no custom
// operators, unless the options say otherwise. A family list enables Core
// and the listed families only (an empty list: Core alone).
EngineSetup engine_config_from_options(EngineSetupOptions options);

}  // namespace keldra

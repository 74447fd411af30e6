#include "bind/setup.h"

#include "rules/engine/quote.h"

namespace keldra {

Expected<OperatorFamily, std::string> parse_family_name(std::string_view text) {
  for (size_t i = 0; i < kFamilyCount; ++i)
    if (kFamilies[i].type_name == text) return static_cast<OperatorFamily>(i);
  std::string message = "unknown operator family ";
  append_quoted(message, text);
  message += " (expected one of: ";
  for (size_t i = 0; i < kFamilyCount; ++i) {
    if (i) message += ", ";
    message += kFamilies[i].type_name;
  }
  message += ')';
  return unexpected(std::move(message));
}

Expected<CheckMode, std::string> parse_check_mode(std::optional<std::string_view> text) {
  if (!text || *text == "engine") return CheckMode::Engine;
  if (*text == "strict") return CheckMode::Strict;
  if (*text == "template") return CheckMode::Template;
  std::string message = "unknown check mode ";
  append_quoted(message, *text);
  message += " (expected \"engine\", \"strict\" or \"template\")";
  return unexpected(std::move(message));
}

std::optional<uint32_t> decode_single_char(std::string_view text) noexcept {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t n = 1;
  uint32_t cp = b0;
  uint32_t min = 0;
  if (b0 >= 0x80) {
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
  }
  if (text.size() != n) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

EngineSetup engine_config_from_options(EngineSetupOptions options) {
  EngineSetup setup = default_engine_setup();
  setup.templating = options.templating;
  if (options.family_codes) {
    uint32_t mask = 1;
    for (uint8_t code : *options.family_codes) mask |= uint32_t{1} << (code % 32);
    setup.enabled_families = mask;
  }
  setup.template_key_escape = options.template_key_escape;
  if (options.config) setup.config = std::move(*options.config);
  return setup;
}

}  // namespace keldra

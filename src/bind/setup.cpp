/*
 * Turns a host's words and options into engine settings. The two word parsers return either an
 * enum value or a message that quotes the rejected text and lists the accepted words. The set-up
 * function starts from the engine defaults and overwrites them with the options.
 */
#include "bind/setup.h"

#include "rules/engine/quote.h"
#include "value/utf8.h"

namespace keldra {

Expected<OperatorFamily, std::string> parse_family_name(std::string_view text) {
  // The index of a name in the table is cast straight to the enum, so the table must keep the
  // enum's order.
  for (size_t i = 0; i < kFamilyCount; ++i)
    if (kFamilies[i].type_name == text) return static_cast<OperatorFamily>(i);
  std::string message = "unknown operator family ";
  append_quoted_cut(message, text);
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
  append_quoted_cut(message, *text);
  message += " (expected \"engine\", \"strict\" or \"template\")";
  return unexpected(std::move(message));
}

std::optional<uint32_t> decode_single_char(std::string_view text) noexcept {
  uint32_t cp = 0;
  if (text.empty() || decode_utf8(text, 0, cp) != text.size()) return std::nullopt;
  return cp;
}

EngineSetup engine_config_from_options(EngineSetupOptions options) {
  EngineSetup setup = default_engine_setup();
  setup.templating = options.templating;
  if (options.family_codes) {
    uint32_t mask = 1;
    // Bit 0, set above, keeps Core enabled. The remainder keeps the shift below the mask's 32
    // bits: codes 2 and 5 give 1 + 4 + 32 = 37, and code 33 sets bit 1.
    for (uint8_t code : *options.family_codes) mask |= uint32_t{1} << (code % 32);
    setup.enabled_families = mask;
  }
  setup.template_key_escape = options.template_key_escape;
  if (options.config) setup.config = std::move(*options.config);
  return setup;
}

}  // namespace keldra

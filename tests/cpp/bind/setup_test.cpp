/*
 * Checks how settings given from outside become an engine setup: family names, check modes, a
 * single escape character and optional fields laid over defaults. The word parsers accept exact
 * spellings only, and their errors quote the input and list what is expected.
 * engine_config_from_options works from numeric family codes instead and turns them into the bit
 * mask of enabled families.
 */
#include "bind/setup.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

// The tail that each unknown-family error must end with, so a new or renamed family has to be
// entered here as well as in the word table below.
constexpr const char* kExpectedFamilies =
    "(expected one of: Core, DateTime, ExtString, ExtArray, ExtObject, ExtControl, ErrorHandling, ExtMath, Tensor, "
    "Flagd)";

TEST(EngineSetup, FamilyWordsAreTheUpperCamelNames) {
  const std::pair<const char*, OperatorFamily> words[] = {
      {"Core", OperatorFamily::Core},         {"DateTime", OperatorFamily::DateTime},
      {"ExtString", OperatorFamily::ExtString}, {"ExtArray", OperatorFamily::ExtArray},
      {"ExtObject", OperatorFamily::ExtObject}, {"ExtControl", OperatorFamily::ExtControl},
      {"ErrorHandling", OperatorFamily::ErrorHandling}, {"ExtMath", OperatorFamily::ExtMath},
      {"Tensor", OperatorFamily::Tensor},     {"Flagd", OperatorFamily::Flagd},
  };
  for (const auto& [word, family] : words) {
    auto r = parse_family_name(word);
    ASSERT_TRUE(r) << word;
    EXPECT_EQ(*r, family);
  }
}

TEST(EngineSetup, UnknownFamilyWordsAreQuotedAsGiven) {
  // Matching is exact in case and punctuation, so near misses of ExtString are refused. The last
  // case shows that the quoted input is escaped, which keeps a quote or a newline from breaking
  // the message.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ext-string", R"("ext-string")"},
      {"extstring", R"("extstring")"},
      {"EXTSTRING", R"("EXTSTRING")"},
      {"core", R"("core")"},
      {"", R"("")"},
      {"a\"b\nc", R"("a\"b\nc")"},
  };
  for (const auto& [text, shown] : cases) {
    auto r = parse_family_name(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), "unknown operator family " + std::string(shown) + " " + kExpectedFamilies);
  }
}

TEST(EngineSetup, CheckModes) {
  // An absent mode means Engine, but text that is present must match a word exactly: even the
  // trailing space in the refused list below is enough to fail.
  EXPECT_EQ(*parse_check_mode(std::nullopt), CheckMode::Engine);
  EXPECT_EQ(*parse_check_mode("engine"), CheckMode::Engine);
  EXPECT_EQ(*parse_check_mode("strict"), CheckMode::Strict);
  EXPECT_EQ(*parse_check_mode("template"), CheckMode::Template);
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"Engine", R"("Engine")"}, {"", R"("")"}, {"strict ", R"("strict ")"}, {"x\"\n", R"("x\"\n")"}};
  for (const auto& [text, shown] : refused) {
    auto r = parse_check_mode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(),
              "unknown check mode " + std::string(shown) + R"( (expected "engine", "strict" or "template"))");
  }
}

TEST(EngineSetup, DecodeSingleChar) {
  // The result is the code point and not the bytes: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Exactly
  // one code point must be present, so an e with a combining accent counts as two although it
  // displays as one character.
  const std::pair<std::string_view, std::optional<uint32_t>> cases[] = {
      {"~", 0x7E},
      {"\xC3\xA9", 0xE9},              // é, precomposed
      {"\xF0\x9F\x98\x80", 0x1F600},   // one four-byte character
      {"", std::nullopt},
      {"ab", std::nullopt},
      {"e\xCC\x81", std::nullopt},     // e followed by a combining acute accent
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", std::nullopt},
      {"\xC3", std::nullopt},          // truncated sequence
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decode_single_char(text), expected) << text;
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

TEST(EngineSetup, DefaultsWhenNothingIsAsked) {
  const EngineSetup s = engine_config_from_options({});
  EXPECT_FALSE(s.config.ops_budget.has_value());
  EXPECT_EQ(s.config.max_recursion_depth, 256u);
  EXPECT_EQ(s.config.truthy_evaluator.kind, TruthyEvaluator::Kind::Javascript);
  // With no family list the mask has all 32 bits set, so no family is left out.
  EXPECT_EQ(s.enabled_families, 0xFFFFFFFFu);
  EXPECT_EQ(s.template_key_escape, kNoKeyEscape);
  EXPECT_FALSE(s.templating);
  EXPECT_TRUE(s.optimize);
  EXPECT_TRUE(s.custom_operators.empty());
}

TEST(EngineSetup, FamilyListsGiveTheirMask) {
  // Each code sets the bit of that number, and bit 0 for Core is set whatever the list says. Code
  // 8 gives 0x100 | 0x1 = 0x101, and the codes 2, 2, 9 give 0x4 | 0x200 | 0x1 = 0x205.
  const std::pair<std::vector<uint8_t>, uint32_t> cases[] = {
      {{}, 0x1},
      {{0}, 0x1},
      {{8}, 0x101},       // Tensor
      {{2, 2, 9}, 0x205},  // a word listed twice is harmless
  };
  for (const auto& [codes, mask] : cases) {
    EngineSetupOptions o;
    o.family_codes = codes;
    EXPECT_EQ(engine_config_from_options(std::move(o)).enabled_families, mask);
  }
}

TEST(EngineSetup, GivenFieldsReplaceTheDefaults) {
  EngineSetupOptions o;
  EngineConfig config;
  config.ops_budget = 10;
  config.max_recursion_depth = 3;
  o.config = config;
  o.template_key_escape = '~';
  o.templating = true;
  const EngineSetup s = engine_config_from_options(std::move(o));
  EXPECT_EQ(s.config.ops_budget, std::optional<uint64_t>(10));
  EXPECT_EQ(s.config.max_recursion_depth, 3u);
  EXPECT_EQ(s.template_key_escape, static_cast<uint32_t>('~'));
  EXPECT_TRUE(s.templating);
  // No family list was given, so this default survives although other fields were replaced.
  EXPECT_EQ(s.enabled_families, 0xFFFFFFFFu);
}

}  // namespace
}  // namespace keldra

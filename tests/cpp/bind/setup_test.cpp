#include "bind/setup.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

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

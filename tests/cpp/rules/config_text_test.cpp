// Quoting of keys and words in configuration messages, and the hash behind
// configuration fingerprints.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "rules/engine/quote.h"
#include "rules/engine/siphash.h"

namespace keldra {
namespace {

TEST(Quote, EscapesByCharacterClass) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"preset", R"("preset")"},
      {"", R"("")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string_view("a\0b", 3), R"("a\0b")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},                  // NEL, a control
      {"\xC2\xA0", R"("\u{a0}")"},                  // no-break space
      {"e\xCC\x81", R"("e\u{301}")"},               // combining acute accent
      {"\xE2\x80\x8B", R"("\u{200b}")"},            // zero-width space, a format character
      {"\xE2\x80\xA8", R"("\u{2028}")"},            // line separator
      {"\xEE\x80\x80", R"("\u{e000}")"},            // private use
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji: printable
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"a b", R"("a b")"},
      {"\xFF", R"("\u{fffd}")"},                    // not UTF-8
      {"\xC0\xAF", R"("\u{fffd}\u{fffd}")"},        // overlong
      {"\xED\xA0\x80", R"("\u{fffd}\u{fffd}\u{fffd}")"},  // surrogate
      {"\xE2\x82", R"("\u{fffd}\u{fffd}")"},        // truncated
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.quoted) << c.quoted;
}

// The variant for words from data: combining marks are copied, every other
// class is escaped as above.
TEST(Quote, KeepingMarksEscapesAllButMarks) {
  struct Case {
    std::string_view text;
    const char* quoted;
  };
  const Case cases[] = {
      {"weeks", R"("weeks")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string_view("\t\r\n\0", 4), R"("\t\r\n\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85\xC2\xA0", R"("\u{85}\u{a0}")"},     // NEL and no-break space stay escaped
      {"e\xCC\x81", "\"e\xCC\x81\""},                 // combining acute accent: copied
      {"\xE0\xA4\x95\xE0\xA4\xBF", "\"\xE0\xA4\x95\xE0\xA4\xBF\""},  // a spacing mark after its letter
      {"\xE2\x80\x8B", R"("\u{200b}")"},                // format character
      {"\xEE\x80\x80", R"("\u{e000}")"},                // private use
      {"\xCD\xB8", R"("\u{378}")"},                      // unassigned
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xFF", R"("\u{fffd}")"},
  };
  for (const Case& c : cases) {
    std::string out = "unit ";
    append_quoted_keeping_marks(out, c.text);
    EXPECT_EQ(out, std::string("unit ") + c.quoted) << c.quoted;
  }
}

// Quoting goes by code point, so the quoting of a text is the quotings of
// its pieces put together: texts made of random pieces (runs of plain
// ASCII, escaped ASCII, letters of several scripts, marks, spaces and
// format characters that are escaped, bytes that are no UTF-8) against
// their pieces quoted one by one, which walks the search from a fresh start
// for each piece.
TEST(Quote, TextsAreQuotedAsTheirPiecesAre) {
  const std::string_view pieces[] = {
      "a",           "plain ascii words ", "\"",         "\\",          "\t",          "\x01",
      "\x7f",        "\xC3\xA9",            "\xC3\x9F",     "\xCE\xA3",     "\xD0\x96",     "\xC2\xA0",
      "\xC2\xAD",    "\xCC\x81",            "\xE0\xA4\x95", "\xE0\xA4\xBF", "\xE2\x80\x8B", "\xE6\x97\xA5",
      "\xEE\x80\x80", "\xF0\x9F\x98\x80",    "\xCD\xB8",     "\xFF",         "\x80",
  };
  const auto inner = [](const std::string& q) { return q.substr(1, q.size() - 2); };
  std::mt19937 rng(4242);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    std::string expected;
    std::string expected_keeping;
    const int count = static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i) {
      const std::string_view piece = pieces[rng() % std::size(pieces)];
      text += piece;
      expected += inner(keldra::quoted(piece));
      std::string one;
      append_quoted_keeping_marks(one, piece);
      expected_keeping += inner(one);
    }
    EXPECT_EQ(keldra::quoted(text), "\"" + expected + "\"");
    std::string keeping;
    append_quoted_keeping_marks(keeping, text);
    EXPECT_EQ(keeping, "\"" + expected_keeping + "\"");
  }
}

TEST(SipHash, ReferenceVectors) {
  uint8_t msg[15];
  for (uint8_t i = 0; i < 15; ++i) msg[i] = i;
  const uint64_t k0 = 0x0706050403020100ULL;
  const uint64_t k1 = 0x0F0E0D0C0B0A0908ULL;
  EXPECT_EQ((siphash<2, 4>(k0, k1, msg, 0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((siphash<2, 4>(k0, k1, msg, 15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash13(k0, k1, msg, 0), 0xabac0158050fc4dcULL);
}

TEST(SipHash, EveryByteAndTheLengthCount) {
  uint8_t a[16] = {};
  const uint64_t base = siphash13(0, 0, a, 16);
  for (size_t i = 0; i < 16; ++i) {
    uint8_t b[16] = {};
    b[i] = 1;
    EXPECT_NE(siphash13(0, 0, b, 16), base) << i;
  }
  EXPECT_NE(siphash13(0, 0, a, 15), base);
}

}  // namespace
}  // namespace keldra

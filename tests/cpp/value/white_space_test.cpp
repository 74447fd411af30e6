/*
 * Checks white space handling from two sides: the predicate is swept over the whole code point
 * range, and the trimming is run on a table of texts, valid UTF-8 and not, whose results must also
 * point into their input.
 */
#include "value/white_space.h"

#include <gtest/gtest.h>

#include <string>

#include "value/utf8.h"

namespace keldra {
namespace {

// encode_utf8 returns how many bytes it wrote, so only those are appended; four is the most a code
// point needs.
std::string utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  char buf[4];
  for (uint32_t cp : cps) s.append(buf, encode_utf8(cp, buf));
  return s;
}

TEST(WhiteSpace, IsExactlyTheTwentyFiveCodePoints) {
  const uint32_t listed[] = {0x9,    0xA,    0xB,    0xC,    0xD,    0x20,   0x85,   0xA0,   0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                             0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  size_t count = 0;
  // The listed values are distinct, so an equal count here and a true result for each below leave
  // no room for a 26th.
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) count += is_white_space(cp);
  EXPECT_EQ(count, std::size(listed));
  for (uint32_t cp : listed) EXPECT_TRUE(is_white_space(cp)) << cp;
}

TEST(WhiteSpace, TrimsBothEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\rx" + utf8({0xA0, 0x3000}), "x"},
      {utf8({0x85, 0x1680, 0x2000, 'x', 0x200A, 0x2028}), "x"},
      {utf8({0x2029, 0x202F, 'x', 0x205F}), "x"},
      {utf8({0x200B, 'x', 0xFEFF}), utf8({0x200B, 'x', 0xFEFF})},  // these look blank but stay
      {utf8({0x180E, 'x', 0x1F}), utf8({0x180E, 'x', 0x1F})},
      {"a \t" + utf8({0x3000}) + " b", "a \t" + utf8({0x3000}) + " b"},  // inner white space stays
      {"   ", ""},
      {utf8({0x3000, 0x85}), ""},
      {"", ""},
      {"x", "x"},
      {" \xC3\xA9 ", "\xC3\xA9"},
      // Bytes that are not UTF-8 are kept, as characters that are not white space.
      {" \x80 ", "\x80"},
      {" a\xE3\x80", "a\xE3\x80"},  // U+3000 cut off by the end
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const std::string_view out = trim_white_space(c.in);
    EXPECT_EQ(out, c.out);
    // An empty result is compared by content only, so its pointer may lie anywhere.
    if (!out.empty()) {  // a view into the text
      EXPECT_GE(out.data(), c.in.data());
      EXPECT_LE(out.data() + out.size(), c.in.data() + c.in.size());
    }
  }
}

}  // namespace
}  // namespace keldra

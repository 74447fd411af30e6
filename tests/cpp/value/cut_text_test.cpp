#include "value/cut_text.h"

#include <gtest/gtest.h>

#include <string>

namespace keldra {
namespace {

// A text is quoted whole up to the bound; past it, cut before the character
// that crosses the bound, so the quote stays whole UTF-8.
TEST(CutText, QuotesABoundedPrefixOnACharacterBoundary) {
  const size_t max = kMaxQuotedTextBytes;
  const std::string a(max - 3, 'a');
  struct Case {
    std::string text;
    size_t kept;
    bool cut;
  };
  const Case cases[] = {
      {"", 0, false},
      {"UTC ", 4, false},
      {std::string(max, 'z'), max, false},
      {std::string(max + 1, 'z'), max, true},
      {std::string(1 << 20, 'z'), max, true},
      // A character ending exactly at the bound is kept.
      {a + "\u20AC", max, false},
      {a + "\u20AC" + "z", max, true},
      // A character across the bound goes, whatever its length.
      {a + "zz" + "\u00E9", max - 1, true},
      {a + "z" + "\u20AC", max - 2, true},
      {a + "\U0001F600", max - 3, true},
      {a + "z" + "\U0001F600" + "z", max - 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    const QuotedPart part = quoted_part(c.text);
    EXPECT_EQ(part.kept, std::string_view(c.text).substr(0, c.kept));
    EXPECT_EQ(part.cut, c.cut);
    EXPECT_EQ(cut_text(c.text), c.text.substr(0, c.kept) + (c.cut ? "..." : ""));
  }
  // Appending keeps what is there.
  std::string out = "unknown dtype ";
  append_cut_text(out, std::string(max + 7, 'q'));
  EXPECT_EQ(out, "unknown dtype " + std::string(max, 'q') + "...");
}

}  // namespace
}  // namespace keldra

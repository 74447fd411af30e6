#include "value/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

TEST(Utf8, DecodesValidSequencesAndRefusesTheRest) {
  struct Case {
    std::string bytes;
    size_t len;  // 0: refused
    uint32_t cp;
    size_t back = len;  // decode_utf8_before at the end of the bytes
  };
  const Case cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xC0\x80", 0, 0},              // overlong
      {"\xE0\x80\x80", 0, 0},          // overlong
      {"\xF0\x80\x80\x80", 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0},          // surrogate
      {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},                  // continuation byte
      {"\xC3", 0, 0},                  // cut off by the end
      {"\xE2\x82", 0, 0},
      {"\xC3\x41", 0, 0, 1},           // not followed by a continuation byte; A read back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    uint32_t cp = 0;
    ASSERT_EQ(decode_utf8(c.bytes, 0, cp), c.len);
    if (c.len != 0) {
      EXPECT_EQ(cp, c.cp);
    }
    EXPECT_EQ(decode_utf8_before(c.bytes, c.bytes.size(), cp), c.back);
  }
  // A valid sequence read back from its end needs its whole length, and
  // reads nothing before the text; a stray continuation byte is refused.
  uint32_t cp = 0;
  EXPECT_EQ(decode_utf8_before("a\xC3\xA9", 3, cp), 2u);
  EXPECT_EQ(cp, 0xE9u);
  EXPECT_EQ(decode_utf8_before("\xC3\xA9z", 2, cp), 2u);  // stops before s[end]
  EXPECT_EQ(decode_utf8_before("\x80\x80\x80\x80\x80", 5, cp), 0u);
  EXPECT_EQ(decode_utf8_before("\xF0\x9F\x98\x80\x80", 5, cp), 0u);
}

TEST(Utf8, EncodesEveryScalarValueAsItDecodes) {
  char buf[4];
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp == 0xD800) cp = 0xE000;
    const size_t n = encode_utf8(cp, buf);
    uint32_t back = 0;
    ASSERT_EQ(decode_utf8(std::string_view(buf, n), 0, back), n) << cp;
    ASSERT_EQ(back, cp);
    ASSERT_EQ(utf8_width(static_cast<unsigned char>(buf[0])), n);
  }
  EXPECT_EQ(utf8_width(0x80), 2u);  // a continuation byte, by the first-byte rule
  EXPECT_EQ(utf8_width(0xFF), 4u);
}

// Random valid texts against a model that keeps each character's offset:
// counting, walking forwards by widths and decoding backwards all agree.
TEST(Utf8, CountsAndWalksAgreeWithACodePointModel) {
  std::mt19937 rng(3);
  const uint32_t firsts[] = {0x0, 0x80, 0x800, 0x10000};
  const uint32_t spans[] = {0x80, 0x780, 0xF800, 0x100000};
  for (int round = 0; round < 600; ++round) {
    std::string text;
    std::vector<size_t> offsets;  // of each character, then of the end
    std::vector<uint32_t> cps;
    const size_t n = round < 300 ? rng() % 40 : rng() % 700;
    const int widest = static_cast<int>(rng() % 4);  // some texts keep to narrow characters
    for (size_t i = 0; i < n; ++i) {
      const int w = static_cast<int>(rng() % static_cast<unsigned>(widest + 1));
      uint32_t cp = firsts[w] + rng() % spans[w];
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
      char buf[4];
      offsets.push_back(text.size());
      cps.push_back(cp);
      text.append(buf, encode_utf8(cp, buf));
    }
    offsets.push_back(text.size());
    const size_t count = cps.size();
    ASSERT_EQ(count_code_points(text), count);
    ASSERT_EQ(count_code_points_bytes(text), count);
    ASSERT_EQ(count_code_points_swar(text), count);
#ifdef KELDRA_HAVE_SSE2
    ASSERT_EQ(count_code_points_sse2(text), count);
#endif
    for (int probe = 0; probe < 20; ++probe) {
      const size_t from = count == 0 ? 0 : rng() % (count + 1);
      const uint64_t steps = probe == 0 ? UINT64_MAX : rng() % (count + 3);
      const size_t to = steps >= count - from ? count : from + static_cast<size_t>(steps);
      ASSERT_EQ(advance_code_points(text, offsets[from], steps), offsets[to]);
    }
    size_t end = text.size();
    for (size_t k = count; k-- > 0;) {
      uint32_t cp = 0;
      ASSERT_EQ(decode_utf8_before(text, end, cp), end - offsets[k]);
      ASSERT_EQ(cp, cps[k]);
      end = offsets[k];
    }
  }
}

TEST(Utf8, WalksStopAtTheEnd) {
  // Characters cut off by the end of the text: the walk ends at its length.
  EXPECT_EQ(advance_code_points("ab\xF0\x9F", 0, 3), 4u);
  EXPECT_EQ(advance_code_points("ab\xF0\x9F", 2, 1), 4u);
  EXPECT_EQ(advance_code_points("\xE2", 0, UINT64_MAX), 1u);
  EXPECT_EQ(advance_code_points("", 0, 5), 0u);
  EXPECT_EQ(advance_code_points("abc", 3, 1), 3u);
}

// On bytes that are no valid UTF-8 the walk forward finds the characters
// count_code_points counts, where the walks back from the end find them: a
// byte that is no continuation byte starts one (the first starts at 0).
TEST(Utf8, WalksAgreeWithTheCountOnInvalidBytes) {
  for (std::string_view text : {"\xF0" "ag\x7F\x97", "\x97" "ab", "\x80\x80", "a\xC3", "\xE2\x82x\xAC", "\xF0\xF0" "a"}) {
    std::vector<size_t> starts{0};
    for (size_t i = 0, seen = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ > 0) starts.push_back(i);
    const size_t count = count_code_points(text);
    starts.resize(std::max<size_t>(count, 1));
    starts.push_back(text.size());
    for (size_t j = 0; j < count; ++j)
      for (size_t k = j; k <= count + 1; ++k)
        EXPECT_EQ(advance_code_points(text, starts[j], k - j), starts[std::min(k, count)]) << text << " " << j << " " << k;
  }
}

// Every scan path gives the same answer on any bytes: the first byte of
// 0x80 or above at every place relative to the blocks, and the count of
// non-continuation bytes, also over more than one round of byte lanes.
TEST(Utf8, ScanPathsAgree) {
  using Find = const char* (*)(const char*, const char*);
  std::vector<Find> finds = {find_non_ascii_swar, find_non_ascii};
#ifdef KELDRA_HAVE_SSE2
  finds.push_back(find_non_ascii_sse2);
#endif
  std::mt19937 rng(7);
  for (size_t len = 0; len <= 140; ++len) {
    for (size_t at = 0; at <= len; ++at) {
      std::string s(len, 'a');
      for (char& c : s) c = static_cast<char>(rng() % 128);
      if (at < len) s[at] = static_cast<char>(0x80 + rng() % 128);
      const char* expect = s.data() + at;
      ASSERT_EQ(find_non_ascii_bytes(s.data(), s.data() + len), expect);
      for (Find find : finds) ASSERT_EQ(find(s.data(), s.data() + len), expect) << len << " " << at;
      ASSERT_EQ(is_ascii(s), at == len);
    }
  }
  for (size_t len : {size_t{0}, size_t{7}, size_t{15}, size_t{16}, size_t{63}, size_t{4079}, size_t{4080},
                     size_t{4081}, size_t{20000}}) {
    std::string s(len, 'a');
    for (char& c : s) c = static_cast<char>(rng());
    const size_t count = count_code_points_bytes(s);
    EXPECT_EQ(count_code_points_swar(s), count) << len;
    EXPECT_EQ(count_code_points(s), count) << len;
#ifdef KELDRA_HAVE_SSE2
    EXPECT_EQ(count_code_points_sse2(s), count) << len;
#endif
    // All continuation bytes: every byte lane reaches its maximum.
    const std::string cont(len, '\xBF');
    EXPECT_EQ(count_code_points(cont), 0u);
    EXPECT_EQ(count_code_points_swar(cont), 0u);
  }
}

TEST(Utf8, CodePointRanges) {
  const CodePointRange ranges[] = {{0x10, 0x10}, {0x20, 0x2F}, {0x100, 0x10FFFF}};
  const std::pair<uint32_t, bool> cases[] = {{0, false},     {0x10, true},  {0x11, false},   {0x1F, false},
                                             {0x20, true},   {0x2F, true},  {0x30, false},   {0xFF, false},
                                             {0x100, true}, {0x10FFFF, true}};
  for (const auto& [cp, in] : cases) EXPECT_EQ(in_code_point_ranges(ranges, std::size(ranges), cp), in) << cp;
  EXPECT_FALSE(in_code_point_ranges(ranges, 0, 0x10));
}

}  // namespace
}  // namespace keldra

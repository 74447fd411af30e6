/*
 * Checks a substring search over raw bytes by comparing it with a plain byte-by-byte model. A
 * fixed table pins down the edge cases, while the random and adversarial tests hand each text and
 * needle to expect_like_model, which compares the found position from every start and then the
 * non-overlapping count. The model takes only the npos value from ByteSearch, so an error in the
 * search can't hide in the expectation.
 */
#include "value/byte_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace keldra {
namespace {

using namespace std::string_literals;

// The bound adds to j instead of subtracting from h.size(), so a needle longer than the text ends
// the loop at once rather than wrapping size_t. An empty needle matches wherever the search
// starts, up to the text's end: in "abc", from 3 gives 3 and from 4 gives npos.
size_t naive_find(std::string_view h, std::string_view n, size_t from) {
  for (size_t j = from; j + n.size() <= h.size(); ++j)
    if (h.compare(j, n.size(), n) == 0) return j;
  return ByteSearch::npos;
}

size_t naive_count(std::string_view h, std::string_view n) {
  size_t count = 0;
  // Resuming past the whole match keeps occurrences apart: "aa" in "aaaa" is found at 0 and 2. An
  // empty needle would advance by nothing and loop forever, so callers must exclude it.
  for (size_t at = naive_find(h, n, 0); at != ByteSearch::npos; at = naive_find(h, n, at + n.size())) ++count;
  return count;
}

// Every occurrence from every start, and the split count, as the naive model
// finds them.
void expect_like_model(std::string_view h, std::string_view n) {
  const ByteSearch search(n);
  // Runs to one past the text's end, where even an empty needle must give npos.
  for (size_t from = 0; from <= h.size() + 1; ++from) {
    ASSERT_EQ(search.find(h, from), naive_find(h, n, from))
        << "needle " << testing::PrintToString(std::string(n)) << " in " << testing::PrintToString(std::string(h))
        << " from " << from;
  }
  if (!n.empty()) {
    ASSERT_EQ(search.count(h), naive_count(h, n));
  }
}

TEST(ByteSearch, SmallCases) {
  struct Case {
    std::string hay, needle;
    size_t at;
  };
  const Case cases[] = {
      {"abc", "b", 1},    {"abc", "abc", 0},    {"abc", "abcd", ByteSearch::npos},  {"abc", "A", ByteSearch::npos},
      {"abc", "", 0},     {"", "", 0},          {"", "a", ByteSearch::npos},         {"aaa", "aa", 0},
      {"abcabd", "abd", 3}, {"a\0b"s, "\0"s, 1}, {"xx\xC3\xA9z", "\xC3\xA9", 2},     {"aab", "ab", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ByteSearch(c.needle).find(c.hay), c.at) << c.hay << " / " << c.needle;
    EXPECT_EQ(contains_bytes(c.hay, c.needle), c.at != ByteSearch::npos);
  }
  EXPECT_EQ(ByteSearch("").find("abc", 3), 3u);
  EXPECT_EQ(ByteSearch("").find("abc", 4), ByteSearch::npos);
  EXPECT_EQ(ByteSearch("").count("abc"), 0u);
  // Cuts as split makes them: leftmost first, never overlapping.
  EXPECT_EQ(ByteSearch("aa").count("aaa"), 1u);
  EXPECT_EQ(ByteSearch("aa").count("aaaa"), 2u);
  // Leading, adjacent and trailing separators count alike: the commas lie at 0, 2, 3 and 5.
  EXPECT_EQ(ByteSearch(",").count(",a,,b,"), 4u);
  EXPECT_EQ(ByteSearch("abc").count("ab"), 0u);
}

// Small alphabets make many partial matches and periodic needles: both
// factorisation cases, shifts by the period and the remembered prefix.
TEST(ByteSearch, AgreesWithTheNaiveModelOnRandomTexts) {
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    const unsigned alphabet = 1 + rng() % (round % 3 == 0 ? 2 : 4);
    const auto letter = [&] { return static_cast<char>('a' + rng() % alphabet); };
    std::string hay(rng() % 60, 'a');
    for (char& c : hay) c = letter();
    std::string needle(rng() % 9, 'a');
    if (rng() % 2 && !hay.empty()) {  // often a piece of the text, so that it occurs
      const size_t at = rng() % hay.size();
      // The length runs from 0 to the rest of the text, so the piece may be empty or touch the
      // end.
      needle = hay.substr(at, rng() % (hay.size() - at + 1));
    } else {
      for (char& c : needle) c = letter();
    }
    expect_like_model(hay, needle);
  }
}

TEST(ByteSearch, FindsNeedlesOfEveryLengthWhereverTheyLie) {
  std::mt19937 rng(21);
  std::string hay(300, 'x');
  for (char& c : hay) c = static_cast<char>(rng());
  for (size_t len : {size_t{1}, size_t{2}, size_t{3}, size_t{16}, size_t{32}, size_t{33}, size_t{100}}) {
    for (size_t at : {size_t{0}, size_t{150}, hay.size() - len}) {
      const std::string needle = hay.substr(at, len);
      // The expectation comes from the model and not from `at`, because a short needle cut at 150
      // may also occur earlier by chance.
      EXPECT_EQ(ByteSearch(needle).find(hay), naive_find(hay, needle, 0)) << len << " at " << at;
      std::string miss = needle;
      // Changing only the last byte makes the mismatch at the original place show up as late as
      // possible. The altered needle may still occur elsewhere, so the model decides again.
      miss.back() = static_cast<char>(miss.back() ^ 1);
      EXPECT_EQ(ByteSearch(miss).find(hay), naive_find(hay, miss, 0)) << len << " at " << at;
    }
  }
}

// Needles that defeat a naive search: aa...ab in aa...a, periodic needles
// with a late mismatch, and their mirror images; also every byte value.
TEST(ByteSearch, AdversarialNeedles) {
  const std::string cases[][2] = {
      {std::string(500, 'a'), std::string(40, 'a') + "b"},
      {std::string(500, 'a') + "b", std::string(40, 'a') + "b"},
      {std::string(500, 'a'), "b" + std::string(40, 'a')},
      {std::string(200, 'a') + "b" + std::string(200, 'a'), "b" + std::string(40, 'a')},
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += "abaab"; return s; }(), "abaababaabaab"},
      {[] { std::string s; for (int i = 0; i < 100; ++i) s += "ab"; return s + "c"; }(), "ababababc"},
      {std::string(300, '\xFF') + "\x01", std::string(20, '\xFF') + "\x01"},
      {std::string(300, '\x01') + "\xFF", std::string(20, '\x01') + "\xFF"},
  };
  for (const auto& [hay, needle] : cases) expect_like_model(hay, needle);
}

}  // namespace
}  // namespace keldra

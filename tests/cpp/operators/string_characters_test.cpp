// `length`, `substr`, `trim` and `split`: characters counted and walked,
// positions from either end, white space at the ends, pieces at separators;
// what is borrowed, charges and the budget, the argument counts; the cut's
// shortcuts against its general path; and a property test over random UTF-8
// against a model that holds the text as a list of code points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "operators/string_cases.h"
#include "rules/operators/string/characters.h"
#include "value/utf8.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace stringtest;

// The outer array in a rule is the argument list, so `[[]]` measures one empty array and `[null]`
// is a call on null. Code points are counted, not visible characters: "e" followed by U+0301 gives
// 2, while U+1F600, written as a surrogate pair in the JSON, gives 1.
TEST(StringCharacters, Length) {
  run_cases({
      {R"({"length":""})", "0"},
      {R"({"length":[[]]})", "0"},
      {R"({"length":"h\u00e9llo"})", "5"},
      {R"({"length":"\ud83d\ude00"})", "1"},
      {R"({"length":"e\u0301"})", "2"},
      {R"({"length":"12345"})", "5"},
      {R"({"length":{"var":"a"}})", "3", R"({"a":[1,[1,2,3,4,5,6,7,8,9,10],3]})"},
      {R"({"length":{"var":"s"}})", "32", R"({"s":"abcdefghijklmnopqrstuvwxyz012345"})"},
      {R"({"length":{"var":"s"}})", "33", R"({"s":"abcdefghijklmnopqrstuvwxyz0123456"})"},
      // Only strings and arrays are measured.
      {R"({"length":12345})", kInvalid},
      {R"({"length":[null]})", kInvalid},
      {R"({"length":true})", kInvalid},
      {R"({"length":false})", kInvalid},
      {R"({"length":0})", kInvalid},
      {R"({"length":1.5})", kInvalid},
      {R"({"length":{"var":"o"}})", kInvalid, R"({"o":{"a":1,"b":2}})"},
  });
  // Counts up to 32 are the static integers, larger ones new cells.
  with_result(R"({"length":{"var":"s"}})", text_data("s", filled(32)),
              [](const ArenaValue& r, const ArenaValue&) { EXPECT_EQ(&r, static_small_integers() + 32); });
  // The number is checked as well as the address, because differing from the cell for 32 says
  // nothing about the value held.
  with_result(R"({"length":{"var":"s"}})", text_data("s", filled(33)), [](const ArenaValue& r, const ArenaValue&) {
    EXPECT_EQ(r.as_number().int_value(), 33);
    EXPECT_NE(&r, static_small_integers() + 32);
  });
}

// The call costs 1, the variable 1, and the text 1 more for each whole 64 bytes. Bytes are
// charged, not characters: 128 bytes of a two-byte character have length 64 but cost 2 + 2 = 4. An
// array's size is read without a charge, so 100000 elements still cost 2.
TEST(StringCharacters, LengthChargesAndArguments) {
  std::string big = R"({"a":[)";
  for (int i = 0; i < 100000; ++i) big += i ? ",0" : "0";
  big += "]}";
  const char* rule = R"({"length":{"var":"s"}})";
  expect_charges({
      {rule, text_data("s", filled(63)), kNoBudget, "63", 2},
      {rule, text_data("s", filled(64)), kNoBudget, "64", 3},
      {rule, text_data("s", filled(127)), kNoBudget, "127", 3},
      {rule, text_data("s", filled(128, "\xC3\xA9")), kNoBudget, "64", 4},
      {rule, text_data("s", filled(128)), 3, over_budget(4, 3, "length"), 4},
      {rule, text_data("s", filled(128)), 4, "128", 4},
      {R"({"length":{"var":"a"}})", big, kNoBudget, "100000", 2},
  });
  // Exactly one argument is accepted, so both no argument and two are refused. This differs from
  // `trim`, which leaves a second argument unevaluated and answers.
  expect_refused(R"({"length":[]})", "length");
  expect_refused(R"({"length":[{"var":"a"},{"var":"b"}]})", "length");
}

// A negative start counts from the end, and a negative length gives an end position counted from
// the end: start 1 and length -1 on six characters cut from 1 to 5, "bcde". The start is clamped
// before the length is applied, so -10 with length 2 gives "ab" and not an empty text. An end
// before the start gives the empty string.
TEST(StringCharacters, Substr) {
  // The rows with extreme integers guard the arithmetic: start 3 plus the largest length would
  // overflow if simply added, yet must give "def". The double 9223372036854775808.0 is whole but
  // one past the largest 64-bit integer, so it is ignored like a fraction.
  run_cases({
      {R"({"substr":["abcdef",1]})", R"("bcdef")"},
      {R"({"substr":["abcdef",1,3]})", R"("bcd")"},
      {R"({"substr":["abcdef",-2]})", R"("ef")"},
      {R"({"substr":["abcdef",-2,1]})", R"("e")"},
      {R"({"substr":["abcdef",1,-1]})", R"("bcde")"},
      {R"({"substr":["abcdef",2,-5]})", R"("")"},
      {R"({"substr":["abcdef",-3,-5]})", R"("")"},
      {R"({"substr":["abcdef",10]})", R"("")"},
      {R"({"substr":["abcdef",-10]})", R"("abcdef")"},
      {R"({"substr":["abcdef",-10,2]})", R"("ab")"},
      {R"({"substr":["abcdef",0,100]})", R"("abcdef")"},
      {R"({"substr":["abcdef",0,-100]})", R"("")"},
      {R"({"substr":["abcdef"]})", R"("abcdef")"},
      {R"({"substr":["abcdef",-9223372036854775808]})", R"("abcdef")"},
      {R"({"substr":["abcdef",3,9223372036854775807]})", R"("def")"},
      {R"({"substr":["abcdef",9223372036854775807,9223372036854775807]})", R"("")"},
      {R"({"substr":["abcdef",1,-9223372036854775808]})", R"("")"},
      // Whole numbers only; anything else is ignored: a start counts as 0,
      // a length as absent.
      {R"({"substr":["abcdef",1.0,2.0]})", R"("bc")"},
      {R"({"substr":["abcdef",-2.0]})", R"("ef")"},
      {R"({"substr":["abcdef",1.5]})", R"("abcdef")"},
      {R"({"substr":["abcdef",9223372036854775808.0]})", R"("abcdef")"},
      {R"({"substr":["abcdef",1e300]})", R"("abcdef")"},
      {R"({"substr":["abcdef","2"]})", R"("abcdef")"},
      {R"({"substr":["abcdef",true]})", R"("abcdef")"},
      {R"({"substr":["abcdef",null]})", R"("abcdef")"},
      {R"({"substr":["abcdef",[1]]})", R"("abcdef")"},
      {R"({"substr":["abcdef",2,1.5]})", R"("cdef")"},
      {R"({"substr":["abcdef",2,"1"]})", R"("cdef")"},
      {R"({"substr":["abcdef",2,null]})", R"("cdef")"},
      {R"({"substr":["abcdef",2,{"var":"x"}]})", R"("cdef")", R"({"x":{"a":1}})"},
      {R"({"substr":["abcdef",{"var":"x"},1]})", R"("c")", R"({"x":2})"},
      // Characters, not bytes: é (2 bytes), € (3), U+1F600 (4), z (1).
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",1,2]})", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",-1]})", R"("z")"},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",-3,-1]})", "\"\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",2]})", "\"\xF0\x9F\x98\x80z\""},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",-2,1]})", "\"\xF0\x9F\x98\x80\""},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",0,-3]})", "\"\xC3\xA9\""},
      {R"({"substr":["\u00e9\u20ac\ud83d\ude00z",4]})", R"("")"},
      {R"({"substr":["e\u0301x",1]})", "\"\xCC\x81x\""},
      // Every value by its text.
      {R"({"substr":[null,1]})", R"("")"},
      {R"({"substr":[true,1]})", R"("rue")"},
      {R"({"substr":[12345,1,2]})", R"("23")"},
      {R"({"substr":[1.0]})", R"("1.0")"},
      {R"({"substr":[[1,2],1,3]})", R"("1,2")"},
      {R"({"substr":["",3]})", R"("")"},
      // No argument gives the empty string; a fourth is never evaluated.
      {R"({"substr":[]})", R"("")"},
      {R"({"substr":["abcdef",1,2,{"var":"nope"}]})", R"("bc")", "{}", kMissingIsError},
      {R"({"substr":[{"var":"nope"},{"var":"later"}]})", "Variable not found: nope", "{}", kMissingIsError},
  });
}

// Bytes that are no valid UTF-8: the characters are those `length` counts,
// wherever a cut is found from.
TEST(StringCharacters, CutsOfInvalidBytes) {
  // A character here is a byte that is no continuation byte, together with the continuation bytes
  // after it. F0 is thus one character by itself although it announces four bytes, and 7F takes
  // the stray 97 with it, which makes four characters. A walk that trusted the width announced by
  // F0 would swallow "ag" too. A continuation byte at the very start joins the first character.
  // The literals are split after the hex escape because "a" would otherwise be read as another hex
  // digit.
  run_cases({
      {"{\"substr\":[\"\xF0" "ag\x7F\x97\",1,2]}", R"("ag")"},
      {"{\"substr\":[\"\xF0" "ag\x7F\x97\",-1]}", "\"\x7F\x97\""},
      {"{\"substr\":[\"\xF0" "ag\x7F\x97\",1,-1]}", R"("ag")"},
      {"{\"split\":[\"\x97" "ab\",\"\"]}", "[\"\x97" "a\",\"b\"]"},
  });
}

TEST(StringCharacters, SubstrBorrowsAndCharges) {
  // The cut is the text's own bytes, in a new cell even when it is whole.
  with_result(R"({"substr":[{"var":"s"},0]})", R"({"s":"abc"})", [](const ArenaValue& r, const ArenaValue& data) {
    const ArenaValue& s = data.as_object()[0].value;
    // Equal addresses show that no bytes were copied. The size is checked too, since a shorter cut
    // from the same start would have the same address.
    EXPECT_EQ(r.string_data(), s.string_data());
    EXPECT_EQ(r.string_size(), 3u);
    EXPECT_NE(&r, &s);
  });
  // An empty cut is the shared static cell, not a view of length zero into the data.
  with_result(R"({"substr":[{"var":"s"},5]})", R"({"s":"abc"})",
              [](const ArenaValue& r, const ArenaValue&) { EXPECT_EQ(&r, static_empty_string()); });
  const std::string s128 = filled(128);
  // The charge follows the length of the whole text, not that of the cut: 62 characters out of 63
  // bytes cost 2, one character out of 64 bytes costs 3. In the row with "ab" the long text stands
  // as the start, where it is ignored and adds nothing beyond the 1 for reading the variable.
  expect_charges({
      {R"({"substr":[{"var":"s"},1]})", text_data("s", filled(63)), kNoBudget, '"' + filled(62) + '"', 2},
      {R"({"substr":[{"var":"s"},63]})", text_data("s", filled(64)), kNoBudget, R"("a")", 3},
      // Charged even when the cut is empty, and on the first argument only.
      {R"({"substr":[{"var":"s"},1000]})", text_data("s", s128), kNoBudget, R"("")", 4},
      {R"({"substr":["ab",{"var":"s"}]})", text_data("s", s128), kNoBudget, R"("ab")", 2},
      {R"({"substr":[{"var":"s"},1000]})", text_data("s", s128), 3, over_budget(4, 3, "substr"), 4},
      {R"({"substr":[{"var":"s"},1000]})", text_data("s", s128), 4, R"("")", 4},
  });
}

// `encode_utf8` writes into `buf` and returns the number of bytes written. The buffer has no
// terminator, so that count is what bounds the append.
std::string utf8_of(const std::vector<uint32_t>& cps) {
  std::string s;
  char buf[4];
  for (uint32_t cp : cps) s.append(buf, encode_utf8(cp, buf));
  return s;
}

// The shortcuts (byte positions for ASCII, no count for a start and length
// that count from the front) against the walk over counted characters.
TEST(StringCharacters, SubstrCutPathsAgree) {
  // The extremes of the type are where negating a position or adding start and length would
  // overflow, in either path.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The last text repeats a unit of 1 + 2 + 3 + 4 = 10 bytes. Cut at 99 bytes, it ends in a
  // four-byte character that lacks its last byte, so the paths must also agree on an incomplete
  // sequence.
  const std::string texts[] = {"",
                               "a",
                               "abcdef",
                               filled(100, "xyz"),
                               utf8_of({0xE9, 0x20AC, 0x1F600, 'z'}),
                               filled(99, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80")};
  std::vector<int64_t> positions = {kMin, kMin + 1, kMax, kMax - 1};
  // -12 to 12 reaches past both ends of the short texts. The positions around 100 do the same for
  // the ASCII text of 100 characters, hitting its end exactly and missing it by one.
  for (int64_t p = -12; p <= 12; ++p) positions.push_back(p);
  for (int64_t p : {-101, -100, -99, 99, 100, 101}) positions.push_back(p);
  for (const std::string& text : texts) {
    for (int64_t start : positions) {
      // The same values serve as lengths, and the empty optional stands for a call without a
      // length, which cuts to the end.
      std::vector<std::optional<int64_t>> lengths(positions.begin(), positions.end());
      lengths.push_back(std::nullopt);
      for (const std::optional<int64_t>& length : lengths) {
        const TextCut fast = substring_cut(text, start, length);
        const TextCut walked = substring_cut_walked(text, start, length);
        // Both ends are compared, not the bytes between them, so even empty cuts must lie at the
        // same place. The first mismatch ends the test, which keeps one fault from printing
        // thousands of lines.
        ASSERT_EQ(fast.begin, walked.begin) << text << " " << start;
        ASSERT_EQ(fast.end, walked.end) << text << " " << start;
      }
    }
  }
}

TEST(StringCharacters, Trim) {
  // Expected results are JSON text, so a tab that stays inside the text shows as \t and a kept
  // U+001F as an escape, while characters beyond ASCII appear as their raw UTF-8 bytes. The blanks
  // in the array row are within its quotes and brackets, not at the ends of its text, so they
  // stay.
  run_cases({
      {R"({"trim":"  a b  "})", R"("a b")"},
      {R"({"trim":"\t\n\u000b\f\rx\u00a0\u3000"})", R"("x")"},
      {R"({"trim":"\u0085\u1680\u2000x y\u200a\u2028\u2029\u202f\u205f"})", R"("x y")"},
      {R"({"trim":"a \t\u3000 b"})", "\"a \\t\xE3\x80\x80 b\""},
      // Characters that only look blank stay.
      {R"({"trim":"\u200bx\ufeff"})", "\"\xE2\x80\x8Bx\xEF\xBB\xBF\""},
      {R"({"trim":"\u180ex\u001f"})", "\"\xE1\xA0\x8Ex\\u001f\""},
      {R"({"trim":"   "})", R"("")"},
      {R"({"trim":""})", R"("")"},
      {R"({"trim":"abc"})", R"("abc")"},
      // Every value by its text.
      {R"({"trim":[null]})", R"("")"},
      {R"({"trim":42})", R"("42")"},
      {R"({"trim":true})", R"("true")"},
      {R"({"trim":-2.5})", R"("-2.5")"},
      {R"({"trim":[[1," a "]]})", R"("[1,\" a \"]")"},
      {R"({"trim":[" a ",{"var":"nope"}]})", R"("a")", "{}", kMissingIsError},
  });
  // No argument is an error here, whereas `substr` without arguments gives the empty string.
  expect_refused(R"({"trim":[]})", "trim");
}

TEST(StringCharacters, TrimBorrowsAndCharges) {
  with_result(R"({"trim":{"var":"s"}})", R"({"s":" abc "})", [](const ArenaValue& r, const ArenaValue& data) {
    // One leading blank of one byte is skipped, so the result starts one byte into the data's own
    // text.
    EXPECT_EQ(r.string_data(), data.as_object()[0].value.string_data() + 1);
    EXPECT_EQ(r.as_string(), "abc");
  });
  with_result(R"({"trim":{"var":"s"}})", R"({"s":"abc"})", [](const ArenaValue& r, const ArenaValue& data) {
    // With nothing to trim the bytes are still borrowed, but through a new cell rather than by
    // handing back the argument's.
    EXPECT_EQ(r.string_data(), data.as_object()[0].value.string_data());
    EXPECT_NE(&r, &data.as_object()[0].value);
  });
  with_result(R"({"trim":{"var":"s"}})", R"({"s":" \t "})",
              [](const ArenaValue& r, const ArenaValue&) { EXPECT_EQ(&r, static_empty_string()); });
  const char* rule = R"({"trim":{"var":"s"}})";
  // The whole text is charged, however much of it is trimmed: 70 blanks and an "a" are 71 bytes
  // and cost 2 + 1, though one byte remains. A text of blanks that would give the static empty
  // string still fails when the budget is too small.
  expect_charges({
      {rule, text_data("s", filled(70, " ") + "a"), kNoBudget, R"("a")", 3},
      {rule, text_data("s", filled(63, " ")), kNoBudget, R"("")", 2},
      {rule, text_data("s", filled(128)), kNoBudget, '"' + filled(128) + '"', 4},
      {rule, text_data("s", filled(128, " ")), 3, over_budget(4, 3, "trim"), 4},
  });
}

// Matches are taken from the left and do not overlap, and n matches give n + 1 pieces. "aaa" at
// "aa" matches at 0 and leaves "a". In "a--b---c" the second match takes the first two of three
// dashes, so the last piece is "-c". An empty text gives one empty piece, even with the empty
// separator.
TEST(StringCharacters, Split) {
  // The separator is converted as well: 3 splits at "3", and null becomes the empty text, which
  // splits "a,b" into its three characters. Separators exactly as long as the text, such as {}
  // against "{}", must still be made and compared, as they can match once and leave two empty
  // pieces.
  run_cases({
      {R"({"split":["a,b,c",","]})", R"(["a","b","c"])"},
      {R"({"split":[",a,,b,",","]})", R"(["","a","","b",""])"},
      {R"({"split":["abc","abc"]})", R"(["",""])"},
      {R"({"split":["abc","x"]})", R"(["abc"])"},
      {R"({"split":["ab","abc"]})", R"(["ab"])"},
      {R"({"split":["aaa","aa"]})", R"(["","a"])"},
      {R"({"split":["aaaa","aa"]})", R"(["","",""])"},
      {R"({"split":["a--b---c","--"]})", R"(["a","b","-c"])"},
      {R"({"split":["a\u20acb\u20ac","\u20ac"]})", R"(["a","b",""])"},
      {R"({"split":["",","]})", R"([""])"},
      {R"({"split":["",""]})", R"([""])"},
      // The empty separator: one piece per character.
      {R"({"split":["abc",""]})", R"(["a","b","c"])"},
      {R"({"split":["a\u00f1\u20ac\ud83d\ude00",""]})", "[\"a\",\"\xC3\xB1\",\"\xE2\x82\xAC\",\"\xF0\x9F\x98\x80\"]"},
      {R"({"split":["e\u0301",""]})", "[\"e\",\"\xCC\x81\"]"},
      // Every value by its text.
      {R"({"split":[12345,3]})", R"(["12","45"])"},
      {R"({"split":[true,"u"]})", R"(["tr","e"])"},
      {R"({"split":[null,","]})", R"([""])"},
      {R"({"split":["a,b",null]})", R"(["a",",","b"])"},
      // A separator longer than the text is not made.
      {R"({"split":["a[1]b[1]",[1]]})", R"(["a","b",""])"},
      {R"({"split":["ab",[1,2]]})", R"(["ab"])"},
      {R"({"split":["{}",{}]})", R"(["",""])"},
      {R"({"split":["[[1],[1]]",[{"var":"o"},{"var":"o"}]]})", R"(["",""])", R"({"o":[1]})"},
      // A tensor's text is its JSON form, measured before it is made.
      {R"({"split":[{"cat":["a",{"zeros":[[1],"u8"]},"b"]},{"zeros":[[1],"u8"]}]})", R"(["a","b"])"},
      {R"({"split":["ab",{"zeros":[[1],"u8"]}]})", R"(["ab"])"},
      {R"({"split":[[1,2],","]})", R"(["[1","2]"])"},
      {R"({"split":[[1,2],","]})", R"(["[1","2]"])"},
      {R"({"split":["a,b",",",{"var":"nope"}]})", R"(["a","b"])", "{}", kMissingIsError},
      {R"({"split":[{"var":"nope"},{"var":"later"}]})", "Variable not found: nope", "{}", kMissingIsError},
  });
  // Two arguments are the minimum; a third is accepted and left unevaluated, as the row with three
  // shows.
  expect_refused(R"({"split":[{"var":"a"}]})", "split");
  expect_refused(R"({"split":[]})", "split");
}

TEST(StringCharacters, SplitBorrowsAndCharges) {
  with_result(R"({"split":[{"var":"s"},","]})", R"({"s":"ab,c"})", [](const ArenaValue& r, const ArenaValue& data) {
    const char* bytes = data.as_object()[0].value.string_data();
    // The size is asserted first because the lines below index both elements.
    ASSERT_EQ(r.array_size(), 2u);
    EXPECT_EQ(r.as_array()[0].string_data(), bytes);
    // The second piece begins at byte 3, after the two bytes of "ab" and the one-byte separator.
    EXPECT_EQ(r.as_array()[1].string_data(), bytes + 3);
  });
  // The call and its two variables make a base cost of 3, the first term in each sum below.
  const std::string rule = R"({"split":[{"var":"s"},{"var":"p"}]})";
  const auto data = [](const std::string& text, const std::string& separator) {
    return R"({"s":")" + text + R"(","p":")" + separator + R"("})";
  };
  // 30 + 1 + 30 + 1 + 30 + 1 + 7 = 100 bytes, which is one charge for the bytes, and then four
  // pieces: 3 + 1 + 4 = 8.
  const std::string hundred = filled(30) + "," + filled(30) + "," + filled(30) + "," + filled(7);
  const std::string pieces =
      "[\"" + filled(30) + "\",\"" + filled(30) + "\",\"" + filled(30) + "\",\"" + filled(7) + "\"]";
  std::string letters = "[";
  for (int i = 0; i < 130; ++i) letters += i ? ",\"a\"" : "\"a\"";
  letters += "]";
  // An empty text costs the base 3, with no charge for its single empty piece, while a non-empty
  // text without a match pays 1 for the piece it yields. 130 letters split at "a" give 131 empty
  // pieces, so 3 + 2 + 131 = 136. With a budget of 4 the same rule already fails on the bytes, at
  // 5, before any piece is counted.
  expect_charges({
      // The text's bytes (never the separator's), then one per piece.
      {rule, data("a,b,c", ","), kNoBudget, R"(["a","b","c"])", 3 + 3},
      {rule, data(hundred, ","), kNoBudget, pieces, 3 + 1 + 4},
      {rule, data(filled(63), filled(100)), kNoBudget, '[' + ('"' + filled(63) + '"') + ']', 3 + 1},
      {rule, data(filled(130), ""), kNoBudget, letters, 3 + 2 + 130},
      {rule, data("", filled(100)), kNoBudget, R"([""])", 3},
      {rule, data("", ""), kNoBudget, R"([""])", 3},
      // Over the budget with the pieces, after the search; with the
      // characters, before any piece is made; reaching it passes.
      {rule, data(hundred, ","), 7, over_budget(8, 7, "split"), 8},
      {rule, data(hundred, ","), 8, pieces, 8},
      {rule, data(filled(130), ""), 134, over_budget(135, 134, "split"), 135},
      {rule, data(filled(130), ""), 135, letters, 135},
      {rule, data(filled(130), "a"), 135, over_budget(136, 135, "split"), 136},
      {rule, data(filled(130), "a"), 4, over_budget(5, 4, "split"), 5},
  });
}

// A random text of code points of every width (or of ASCII only), and the
// operators' answers against the code-point list: `length` its size,
// `substr` a slice of it, `split` with the empty separator its elements.
TEST(StringCharacters, AgreeWithACodePointModel) {
  // The pool holds the first and last code points of the two-, three- and four-byte forms. It has
  // no surrogate, quote, backslash or control character below U+0020, so a text can be put into
  // the JSON data unescaped and compared with the output as it is. Additions must keep to this.
  const uint32_t pool[] = {'a',   'Z',   '0',    ' ',    '~',    0x80,    0xE9,    0x301,
                           0x7FF, 0x800, 0x20AC, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  // The seed is fixed and the generator's sequence is set by the standard. Taking remainders
  // instead of using a library distribution, whose results may differ between implementations,
  // keeps the cases the same everywhere.
  std::mt19937 rng(17);
  const EngineCore& engine = engine_for("", false);
  const char* substr3 = R"({"substr":[{"var":"s"},{"var":"b"},{"var":"n"}]})";
  const char* substr2 = R"({"substr":[{"var":"s"},{"var":"b"}]})";
  // `from` and `to` index code points, not bytes, and `to` is excluded; `from` must not exceed
  // `to`.
  const auto json_string = [](const std::vector<uint32_t>& cps, size_t from, size_t to) {
    return '"' + utf8_of(std::vector<uint32_t>(cps.begin() + from, cps.begin() + to)) + '"';
  };
  for (int round = 0; round < 300; ++round) {
    // Every third round is pure ASCII, so that the cut by byte positions is tested against the
    // model as well as the walk over wider characters.
    const bool ascii = round % 3 == 0;
    std::vector<uint32_t> cps(rng() % 90);
    for (uint32_t& cp : cps) cp = ascii ? static_cast<uint32_t>('a' + rng() % 26) : pool[rng() % std::size(pool)];
    const auto count = static_cast<int64_t>(cps.size());
    const std::string text = utf8_of(cps);
    EXPECT_EQ(run_rule(R"({"length":{"var":"s"}})", text_data("s", text), engine).text, std::to_string(count));

    std::string pieces = "[";
    for (size_t i = 0; i < cps.size(); ++i) {
      if (i > 0) pieces += ',';
      pieces += json_string(cps, i, i + 1);
    }
    pieces += "]";
    const std::string split = run_rule(R"({"split":[{"var":"s"},""]})", text_data("s", text), engine).text;
    // The list built above would be [] for an empty text, but `split` answers with one empty
    // piece.
    EXPECT_EQ(split, cps.empty() ? R"([""])" : pieces) << text;

    for (int k = 0; k < 10; ++k) {
      // Both values range from -count - 2 to count + 2, so they pass each end by up to two: with 3
      // characters, 0 to 10 less 5 gives -5 to 5. The remainder is cast before the subtraction
      // because unsigned arithmetic would wrap instead of going negative.
      const int64_t start = static_cast<int64_t>(rng() % (2 * cps.size() + 5)) - count - 2;
      const int64_t length = static_cast<int64_t>(rng() % (2 * cps.size() + 5)) - count - 2;
      // The model: Python-style slicing, clamped at both ends.
      const int64_t s = start < 0 ? std::max<int64_t>(0, count + start) : std::min(start, count);
      const int64_t to_end = count;
      // A negative length sets the end at count + length, but not before `s`: with 6 characters, s
      // = 3 and length -5, the end is max(3, 1) = 3 and the cut is empty.
      const int64_t e = length < 0 ? std::max(s, count + length) : std::min(count, s + length);
      const std::string data =
          R"({"s":")" + text + R"(","b":)" + std::to_string(start) + R"(,"n":)" + std::to_string(length) + "}";
      EXPECT_EQ(run_rule(substr3, data, engine).text, json_string(cps, s, std::max(s, e))) << data;
      // The same data serves the rule with two arguments, which does not read `n` and must cut
      // from the same start to the end.
      EXPECT_EQ(run_rule(substr2, data, engine).text, json_string(cps, s, to_end)) << data;
    }
  }
}

}  // namespace
}  // namespace keldra

// `in`, `starts_with` and `ends_with`: texts compared as bytes, arrays
// searched under strict equality, what is never converted, charges and the
// budget, and the argument counts. Every case also runs traced, which takes
// the evaluator's general path around the operators' own routines.
#include <gtest/gtest.h>

#include <string>

#include "operators/string_cases.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace stringtest;

TEST(StringMatch, InText) {
  run_cases({
      {R"({"in":["b","abc"]})", "true"},
      {R"({"in":["abc","abc"]})", "true"},
      {R"({"in":["abcd","abc"]})", "false"},
      {R"({"in":["abd","abc"]})", "false"},
      {R"({"in":["A","abc"]})", "false"},
      {R"({"in":["","abc"]})", "true"},
      {R"({"in":["",""]})", "true"},
      {R"({"in":["a",""]})", "false"},
      {R"({"in":["\u20ac\u00e9","x\u20ac\u00e9y"]})", "true"},
      {R"({"in":["\u00e9\u20ac","x\u20ac\u00e9y"]})", "false"},
      {R"({"in":["e","\u00e9"]})", "false"},
      // Nothing is turned into text.
      {R"({"in":[1,"123"]})", "false"},
      {R"({"in":[null,"null"]})", "false"},
      {R"({"in":[[1],"[1]"]})", "false"},
      {R"({"in":["1",123]})", "false"},
      {R"({"in":["t",true]})", "false"},
      {R"({"in":["a",null]})", "false"},
      {R"({"in":["a",{"var":"o"}]})", "false", R"({"o":{"a":1}})"},
  });
}

// Needles of one byte, of 2 to 32 and of more bytes, at the start, in the
// middle and at the end of a long haystack; the same needles with their last
// byte changed are found nowhere, nor is "aa...ab" in a run of "a".
TEST(StringMatch, InTextFindsNeedlesWhereverTheyLie) {
  const char* rule = R"({"in":[{"var":"n"},{"var":"h"}]})";
  for (size_t m : {1, 2, 7, 16, 32, 33, 100}) {
    const std::string needle = filled(m, "abcdefghijklmnopqrstuvwxyz0123456789");
    std::string missing = needle;
    missing.back() = '#';
    const std::string x = filled(500, "xy");
    for (const std::string& hay : {needle + x + x, x + needle + x, x + x + needle}) {
      const std::string found = R"({"n":")" + needle + R"(","h":")" + hay + R"("})";
      const std::string not_found = R"({"n":")" + missing + R"(","h":")" + hay + R"("})";
      run_cases({{rule, "true", found.c_str()}, {rule, "false", not_found.c_str()}});
    }
    const std::string run = R"({"n":")" + filled(m - 1) + "b" + R"(","h":")" + filled(5000) + R"("})";
    const std::string whole = R"({"n":")" + filled(m) + R"(","h":")" + filled(5000) + "b" + R"("})";
    run_cases({{rule, "false", run.c_str()}, {rule, "true", whole.c_str()}});
  }
}

TEST(StringMatch, InArray) {
  run_cases({
      {R"({"in":[1,[1.0]]})", "true"},
      {R"({"in":[1.0,[2,1]]})", "true"},
      {R"({"in":["1",[1]]})", "false"},
      {R"({"in":[true,[1]]})", "false"},
      {R"({"in":[null,[null]]})", "true"},
      {R"({"in":[[1,2],[[1,2]]]})", "true"},
      {R"({"in":[[1,2],[[2,1]]]})", "false"},
      {R"({"in":[1,[]]})", "false"},
      {R"({"in":["b",["abc"]]})", "false"},
      {R"({"in":["abc",["x","abc"]]})", "true"},
      {R"({"in":[{"var":"o"},{"var":"a"}]})", "true", R"({"o":{"k":[1]},"a":[0,{"k":[1]}]})"},
      {R"({"in":[{"var":"u.country"},["DE","AT","CH"]]})", "true", R"({"u":{"country":"CH"}})"},
      {R"({"in":[{"var":"u.country"},["DE","AT","CH"]]})", "false", R"({"u":{"country":"FR"}})"},
      // Texts of one instant or one span are equal elements.
      {R"({"in":["2024-01-01T01:00:00+01:00",["2024-01-01T00:00:00Z"]]})", "true"},
      {R"({"in":["1d",["24h"]]})", "true"},
      {R"({"in":["1d",["1e"]]})", "false"},
  });
}

TEST(StringMatch, InCharges) {
  const std::string h63 = filled(63), h64 = filled(64), h200 = filled(200);
  const auto data = [](const std::string& needle, const std::string& hay) {
    return R"({"n":")" + needle + R"(","h":")" + hay + R"("})";
  };
  const std::string rule = R"({"in":[{"var":"n"},{"var":"h"}]})";
  const std::string objects = R"({"o":{"a":1},"h":[{"a":1},{"a":1}]})";
  expect_charges({
      // The haystack's bytes, whatever the needle: one operation for the call
      // and one per variable besides.
      {rule, data("a", h63), kNoBudget, "true", 3},
      {rule, data("a", h64), kNoBudget, "true", 4},
      {rule, data("b", h200), kNoBudget, "false", 6},
      {rule, data("", h200), kNoBudget, "true", 6},
      {rule, data(filled(300), h200), kNoBudget, "false", 6},
      {rule, R"({"n":1,"h":")" + filled(1000) + R"("})", kNoBudget, "false", 3},
      {rule, data("b", h200), 5, over_budget(6, 5, "in"), 6},
      {rule, data("b", h200), 6, "false", 6},
      // An array's length, charged before the first comparison, even when
      // that one matches.
      {rule, R"({"n":0,"h":[0,1,2,3,4,5,6,7,8,9]})", kNoBudget, "true", 13},
      {rule, R"({"n":0,"h":[0,1,2,3,4,5,6,7,8,9]})", 12, over_budget(13, 12, "in"), 13},
      // An object needle costs its comparisons (2 for the date-time and
      // duration route, 1 for the entries), and only up to the first match.
      {R"({"in":[{"var":"o"},{"var":"h"}]})", objects, kNoBudget, "true", 3 + 2 + 3},
      {R"({"in":[{"var":"o"},{"var":"h"}]})", objects, 7, over_budget(8, 7, "in"), 8},
      // Texts compared with the elements, up to the first match: the shorter
      // of each pair per 64 bytes.
      {rule, R"({"n":")" + h200 + R"(","h":[")" + h63 + R"(",")" + h64 + R"(",")" + h200 + R"("]})", kNoBudget, "true",
       3 + 3 + (0 + 1 + 3)},
      {rule, R"({"n":")" + h200 + R"(","h":[")" + h200 + R"(",")" + h64 + R"("]})", kNoBudget, "true", 3 + 2 + 3},
      {rule, R"({"n":")" + h200 + R"(","h":[")" + h64 + R"(",")" + h200 + R"("]})", 7, over_budget(9, 7, "in"), 9},
  });
}

TEST(StringMatch, InArgumentCounts) {
  run_cases({
      {R"({"in":[]})", "false", "{}", kMissingIsError},
      {R"({"in":[{"var":"nope"}]})", "false", "{}", kMissingIsError},
      {R"({"in":["a","abc",{"var":"nope"}]})", "true", "{}", kMissingIsError},
      {R"({"in":[{"var":"nope"},{"var":"later"}]})", "Variable not found: nope", "{}", kMissingIsError},
      {R"({"in":["a",{"var":"nope"}]})", "Variable not found: nope", "{}", kMissingIsError},
  });
  expect_operations("", {{R"({"in":[{"var":"a"}]})", "{}", 1}});
}

TEST(StringMatch, PrefixAndSuffix) {
  run_cases({
      {R"({"starts_with":["abc",""]})", "true"},
      {R"({"ends_with":["abc",""]})", "true"},
      {R"({"starts_with":["",""]})", "true"},
      {R"({"ends_with":["","a"]})", "false"},
      {R"({"starts_with":["abc","abc"]})", "true"},
      {R"({"ends_with":["abc","abc"]})", "true"},
      {R"({"starts_with":["abc","abcd"]})", "false"},
      {R"({"ends_with":["abc","zabc"]})", "false"},
      {R"({"starts_with":["abc","ab"]})", "true"},
      {R"({"starts_with":["abc","bc"]})", "false"},
      {R"({"ends_with":["abc","bc"]})", "true"},
      {R"({"ends_with":["abc","ab"]})", "false"},
      {R"({"starts_with":["Hello","hello"]})", "false"},
      // Every value by its text.
      {R"({"starts_with":[null,""]})", "true"},
      {R"({"starts_with":[null,"a"]})", "false"},
      {R"({"ends_with":["abc",null]})", "true"},
      {R"({"starts_with":[12345,12]})", "true"},
      {R"({"ends_with":[12345,45]})", "true"},
      {R"({"ends_with":[2.0,0]})", "true"},
      {R"({"ends_with":[2,0]})", "false"},
      {R"({"starts_with":[true,"tr"]})", "true"},
      {R"({"starts_with":[[1,2],"["]})", "true"},
      {R"({"ends_with":[{"var":"o"},"}"]})", "true", R"({"o":{"a":[]}})"},
      {R"({"starts_with":[{"var":"o"},"{\"a\":["]})", "true", R"({"o":{"a":[]}})"},
      // Arrays and objects are measured and only the end compared is made.
      {R"({"ends_with":[{"var":"o"},"[1,{\"b\":\"\\n\"}]}"]})", "true", R"({"o":{"a":[1,{"b":"\n"}]}})"},
      {R"({"ends_with":[{"var":"o"},"1]]"]})", "true", R"({"o":[[1],[1]]})"},
      {R"({"ends_with":[{"var":"o"},"2]]"]})", "false", R"({"o":[[1],[1]]})"},
      {R"({"starts_with":[[[1],[2]],[[1]]]})", "false"},
      {R"({"starts_with":[[[1],[2]],"[[1]"]})", "true"},
      {R"({"ends_with":[[[1],[2]],[2]]})", "false"},
      {R"({"ends_with":["x[2]",[2]]})", "true"},
      {R"({"starts_with":["[1",[1,2]]})", "false"},
      {R"({"ends_with":[[{"var":"o"}],{"var":"o"}]})", "false", R"({"o":[1]})"},
      {R"({"starts_with":[[{"var":"o"}],[{"var":"o"}]]})", "true", R"({"o":{"k":[]}})"},
      {R"({"ends_with":[{"var":"o"},{"var":"o"}]})", "true", R"({"o":{"k":[1,2,3]}})"},
      // Tensors by their JSON form, measured before it is made.
      {R"({"starts_with":[{"zeros":[[1],"u8"]},"{\"tensor\":{\"dtype\":\"u8\""]})", "true"},
      {R"({"ends_with":[{"zeros":[[1],"u8"]},"\"data\":\"AA==\"}}"]})", "true"},
      {R"({"ends_with":[{"zeros":[[3],"u8"]},"AA==\"}}"]})", "false"},
      {R"({"starts_with":["{\"tensor\"",{"zeros":[[1],"u8"]}]})", "false"},
      {R"({"ends_with":[[1,{"zeros":[[2],"u8"]}],{"cat":[{"zeros":[[2],"u8"]},"]"]}]})", "true"},
      // Bytes only: no normalisation, character boundaries not looked at.
      {R"({"starts_with":["e\u0301t","\u00e9"]})", "false"},
      {R"({"starts_with":["\u00e9t","e\u0301"]})", "false"},
      {R"({"starts_with":["e\u0301t","e"]})", "true"},
      {R"({"starts_with":["\u20acx","\u20ac"]})", "true"},
      {R"({"ends_with":["x\u20ac","\u20ac"]})", "true"},
      {R"({"ends_with":["ab\u00e9","b\u00e9"]})", "true"},
      // Affixes of each compare width, differing in their first or last byte.
      {R"({"ends_with":["ann@example.com","@example.com"]})", "true"},
      {R"({"ends_with":["ann#example.com","@example.com"]})", "false"},
      {R"({"ends_with":["ann@example.con","@example.com"]})", "false"},
      {R"({"starts_with":["abcdexyz","abcde"]})", "true"},
      {R"({"starts_with":["bbcdexyz","abcde"]})", "false"},
      {R"({"starts_with":["abcdfxyz","abcde"]})", "false"},
      {R"({"ends_with":["-abcdefghijklmnopq","abcdefghijklmnopq"]})", "true"},
      {R"({"ends_with":["-abcdefghijklmnopr","abcdefghijklmnopq"]})", "false"},
  });
}

TEST(StringMatch, PrefixAndSuffixCharges) {
  const auto data = [](const std::string& text, const std::string& affix) {
    return R"({"t":")" + text + R"(","a":")" + affix + R"("})";
  };
  const std::string starts = R"({"starts_with":[{"var":"t"},{"var":"a"}]})";
  const std::string ends = R"({"ends_with":[{"var":"t"},{"var":"a"}]})";
  expect_charges({
      // The shorter text's bytes, also when the answer is known without a comparison.
      {starts, data(filled(10000), filled(100)), kNoBudget, "true", 4},
      {starts, data(filled(100), filled(200)), kNoBudget, "false", 4},
      {ends, data(filled(640), filled(640)), kNoBudget, "true", 13},
      {ends, data(filled(640), filled(63)), kNoBudget, "true", 3},
      {ends, data(filled(63), filled(640)), kNoBudget, "false", 3},
      {ends, data(filled(640), filled(640)), 13, "true", 13},
      {ends, data(filled(640), filled(640)), 12, over_budget(13, 12, "ends_with"), 13},
      {starts, data(filled(640), filled(128)), 4, over_budget(5, 4, "starts_with"), 5},
  });
  // Arrays by their texts' lengths, measured before any is made.
  const std::string list = R"({"t":[")" + filled(700) + R"("],"a":[")" + filled(640) + R"("]})";
  expect_charges({
      {ends, list, kNoBudget, "false", 13},
      {starts, list, kNoBudget, "false", 13},
      {R"({"starts_with":[{"var":"t"},"[\""]})", list, kNoBudget, "true", 2},
      {R"({"starts_with":["[\"",{"var":"t"}]})", list, kNoBudget, "false", 2},
      {ends, list, 12, over_budget(13, 12, "ends_with"), 13},
      {ends, list, 5, over_budget(13, 5, "ends_with"), 13},
  });
  // A text against a container whose text is far longer: the text's bytes.
  std::string wide = R"({"t":")" + filled(100) + R"(","a":{)";
  for (int i = 0; i < 100; ++i) wide += (i ? ",\"" : "\"") + filled(1000) + std::to_string(i) + "\":0";
  wide += "}}";
  expect_charges({
      {starts, wide, kNoBudget, "false", 3 + 1},
      {ends, wide, kNoBudget, "false", 3 + 1},
      {R"({"starts_with":[{"var":"a"},{"var":"t"}]})", wide, kNoBudget, "false", 3 + 1},
  });
  // Two values that stand for texts of about 2^42 bytes in 40 arrays each:
  // measured up to 1 MB, then whole, and charged the shorter's length.
  const auto shared = [](int leaf) {
    return R"({"reduce":[{"var":"steps"},[{"var":"accumulator"},{"var":"accumulator"}],)" + std::to_string(leaf) + "]}";
  };
  const std::string both = R"({"starts_with":[)" + shared(0) + "," + shared(1) + "]}";
  std::string steps = R"({"steps":[0)";
  for (int i = 1; i < 40; ++i) {
    steps += ',';
    steps += std::to_string(i);
  }
  steps += "]}";
  const optest::Outcome over = optest::run(ruletest::engines_for(""), both, steps, 1000);
  EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded);
}

TEST(StringMatch, PrefixAndSuffixArgumentCounts) {
  expect_refused(R"({"starts_with":[{"var":"a"}]})", "starts_with");
  expect_refused(R"({"ends_with":[{"var":"a"}]})", "ends_with");
  expect_refused(R"({"ends_with":[]})", "ends_with");
  run_cases({
      {R"({"starts_with":["ab","a",{"var":"nope"}]})", "true", "{}", kMissingIsError},
      {R"({"ends_with":["ab","b",{"var":"nope"}]})", "true", "{}", kMissingIsError},
      {R"({"ends_with":[{"var":"nope"},{"var":"later"}]})", "Variable not found: nope", "{}", kMissingIsError},
  });
}

}  // namespace
}  // namespace keldra

// `cat`, `upper` and `lower` as operators: the texts of every kind of
// argument, what is borrowed and what is new, charges and the budget, and
// the argument counts. The case mapping itself is tested in the value layer.
#include <gtest/gtest.h>

#include <string>

#include "operators/string_cases.h"
#include "value/datetime.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace stringtest;

TEST(StringNewText, CatJoinsTheTextsOfItsArguments) {
  run_cases({
      {R"({"cat":[]})", R"("")"},
      {R"({"cat":["ab","cd"]})", R"("abcd")"},
      {R"({"cat":["ab",null,"cd"]})", R"("abcd")"},
      {R"({"cat":[true,1]})", R"("true1")"},
      {R"({"cat":[1.5,2]})", R"("1.52")"},
      {R"({"cat":2.0})", R"("2.0")"},
      {R"({"cat":[-0.0,"|",1e300,"|",0.0000001]})", R"("0.0|1e300|0.0000001")"},
      {R"({"cat":[{"var":"x"}," ",{"var":"y"}]})", R"("9223372036854775807 -3")",
       R"({"x":9223372036854775807,"y":-3})"},
      // An array argument gives its elements' texts, one level deep.
      {R"({"cat":{"var":"a"}})", R"("abc")", R"({"a":["a","b","c"]})"},
      {R"({"cat":[[[1,2],3]]})", R"("[1,2]3")"},
      {R"({"cat":["<",{"var":"a"},">"]})", R"("<x1true>")", R"({"a":["x",1,null,true]})"},
      {R"({"cat":[{"var":"a"},{"var":"a"}]})", R"("[\"c\",{}][\"c\",{}]")", R"({"a":[["c",{}]]})"},
      {R"({"cat":[[]]})", R"("")"},
      // Objects by their compact JSON text, keys quoted, escapes written.
      {R"({"cat":[{"var":"o"}]})", R"("{\"a\":1,\"b\":[true,null],\"c\":\"x\\ny\"}")",
       R"({"o":{"a":1,"b":[true,null],"c":"x\ny"}})"},
      {R"({"cat":["",null,{"var":"e"}]})", R"("")", R"({"e":""})"},
      {R"({"cat":["caf\u00e9 ","\u20ac"]})", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
  });
}

TEST(StringNewText, CatBorrowsTheTextOfASingleValueOnly) {
  // One argument that is no array: its own bytes, in a new cell.
  with_result(R"({"cat":{"var":"s"}})", R"({"s":"hello"})", [](const ArenaValue& r, const ArenaValue& data) {
    const ArenaValue& s = data.as_object()[0].value;
    EXPECT_EQ(r.as_string(), "hello");
    EXPECT_EQ(r.string_data(), s.string_data());
    EXPECT_NE(&r, &s);
  });
  // An array of one string: a copy.
  with_result(R"({"cat":{"var":"a"}})", R"({"a":["hello"]})", [](const ArenaValue& r, const ArenaValue& data) {
    EXPECT_EQ(r.as_string(), "hello");
    EXPECT_NE(r.string_data(), data.as_object()[0].value.as_array()[0].string_data());
  });
  for (const char* rule : {R"({"cat":[]})", R"({"cat":["",null]})", R"({"cat":{"var":"e"}})", R"({"cat":[[]]})"}) {
    with_result(rule, R"({"e":""})",
                [&](const ArenaValue& r, const ArenaValue&) { EXPECT_EQ(&r, static_empty_string()) << rule; });
  }
}

// Each piece is charged its own byte cost (never the joined total), an array
// argument its length first; one operation for the call and one per
// argument read from the data.
TEST(StringNewText, CatCharges) {
  const std::string s63 = filled(63), s100 = filled(100), s200 = filled(200);
  std::string thousand = R"({"cat":[)";
  for (int i = 0; i < 1000; ++i) thousand += i ? R"(,{"var":"s"})" : R"({"var":"s"})";
  thousand += "]}";
  expect_charges({
      {R"({"cat":{"var":"s"}})", text_data("s", s200), kNoBudget, '"' + s200 + '"', 2 + 3},
      {R"({"cat":[{"var":"s"},{"var":"s"}]})", text_data("s", s100), kNoBudget, '"' + s100 + s100 + '"', 3 + 2},
      {thousand, text_data("s", s63), kNoBudget, '"' + filled(63000) + '"', 1001},
      {R"({"cat":{"var":"a"}})", R"({"a":["a","b","c"]})", kNoBudget, R"("abc")", 2 + 3},
      {R"({"cat":{"var":"a"}})", R"({"a":[]})", kNoBudget, R"("")", 2},
      {R"({"cat":{"var":"a"}})", "{\"a\":[\"" + s100 + "\",\"" + s100 + "\"]}", kNoBudget, '"' + s100 + s100 + '"',
       2 + 2 + 2},
      // The budget passed by the second argument's bytes: the third argument
      // is never evaluated.
      {R"({"cat":[{"var":"s"},{"var":"s"},{"var":"s"}]})", text_data("s", s200), 8, over_budget(9, 8, "cat"), 9},
      {R"({"cat":[{"var":"s"},{"var":"s"},{"var":"s"}]})", text_data("s", s200), 13, '"' + s200 + s200 + s200 + '"',
       13},
      // The length of an array passes it before any element is read.
      {R"({"cat":{"var":"a"}})", R"({"a":[1,2,3]})", 4, over_budget(5, 4, "cat"), 5},
  });
}

TEST(StringNewText, UpperAndLowerOfEveryKindOfValue) {
  run_cases({
      {R"({"upper":"a1_b~z"})", R"("A1_B~Z")"},
      {R"({"lower":"A1_B~Z"})", R"("a1_b~z")"},
      {R"({"upper":[true]})", R"("TRUE")"},
      {R"({"lower":[true]})", R"("true")"},
      {R"({"upper":42})", R"("42")"},
      {R"({"upper":2.5e-7})", R"("0.00000025")"},
      {R"({"upper":[[1,true]]})", R"("[1,TRUE]")"},
      {R"({"upper":{"var":"o"}})", R"("{\"KEY\":[\"A\\NB\"]}")", R"({"o":{"key":["a\nb"]}})"},
      {R"({"upper":[null]})", R"("")"},
      {R"({"lower":""})", R"("")"},
      // Lengths change in characters and in bytes.
      {R"({"upper":"stra\u00dfe"})", R"("STRASSE")"},
      {R"({"upper":"\ufb00"})", R"("FF")"},
      {R"({"upper":"\u0390"})", "\"\xCE\x99\xCC\x88\xCC\x81\""},
      {R"({"lower":"\u0130"})", "\"i\xCC\x87\""},
      {R"({"lower":"\u023a"})", "\"\xE2\xB1\xA5\""},
      {R"({"lower":"\u2c6f"})", "\"\xC9\x90\""},
      // No tailoring; the pairs Unicode 17.0 completed.
      {R"({"upper":"i\u0131"})", R"("II")"},
      {R"({"lower":"I"})", R"("i")"},
      {R"({"upper":"\u01c5"})", "\"\xC7\x84\""},
      {R"({"lower":"\u01c5"})", "\"\xC7\x86\""},
      {R"({"upper":"\ua7d3"})", "\"\xEA\x9F\x92\""},
      {R"({"lower":"\ua7d4"})", "\"\xEA\x9F\x95\""},
  });
  // A text whose only non-ASCII character is its last maps as a whole.
  const std::string data = text_data("s", filled(63, "ab") + "\xC3\xA9");
  const std::string mapped = '"' + filled(63, "AB") + "\xC3\x89\"";
  run_cases({{R"({"upper":{"var":"s"}})", mapped.c_str(), data.c_str()}});
}

// The final sigma under `lower`, through the operator: the cased character
// before it and the end or an uncased character after it, case-ignorable
// characters passed over.
TEST(StringNewText, FinalSigma) {
  run_cases({
      {R"({"lower":"\u03a3\u0391\u03a3"})", "\"\xCF\x83\xCE\xB1\xCF\x82\""},    // ΣΑΣ: σας
      {R"({"lower":"\u0391\u03a3 \u0392"})", "\"\xCE\xB1\xCF\x82 \xCE\xB2\""},  // ΑΣ Β: ας β
      {R"({"lower":"\u0391\u03a3.\u0392"})", "\"\xCE\xB1\xCF\x83.\xCE\xB2\""},  // ΑΣ.Β: ασ.β
      {R"({"lower":"\u0391\u03a3."})", "\"\xCE\xB1\xCF\x82.\""},                // ΑΣ.: ας.
      {R"({"lower":"\u03a3"})", "\"\xCF\x83\""},                                // Σ: σ
      {R"({"lower":"\u02b0\u03a3"})", "\"\xCA\xB0\xCF\x83\""},                  // ʰΣ: ʰσ
      {R"({"lower":"a\u02b0\u03a3"})", "\"a\xCA\xB0\xCF\x82\""},                // aʰΣ: aʰς
      {R"({"upper":"\u03c2\u03c3"})", "\"\xCE\xA3\xCE\xA3\""},                  // ς, σ: Σ
  });
}

TEST(StringNewText, CaseChangesAreNewTextAndChargeTheirInput) {
  with_result(R"({"upper":{"var":"s"}})", R"({"s":"ABC"})", [](const ArenaValue& r, const ArenaValue& data) {
    EXPECT_EQ(r.as_string(), "ABC");
    EXPECT_NE(r.string_data(), data.as_object()[0].value.string_data());
  });
  for (const char* rule : {R"({"upper":{"var":"e"}})", R"({"lower":[null]})"}) {
    with_result(rule, R"({"e":""})",
                [&](const ArenaValue& r, const ArenaValue&) { EXPECT_EQ(&r, static_empty_string()) << rule; });
  }
  // The input's length is charged, whatever the result's: 64 U+0390 are 128
  // bytes that become 384.
  const std::string iota = filled(128, "\xCE\x90");
  expect_charges({
      {R"({"upper":{"var":"s"}})", text_data("s", filled(63)), kNoBudget, '"' + filled(63, "A") + '"', 2},
      {R"({"upper":{"var":"s"}})", text_data("s", filled(64)), kNoBudget, '"' + filled(64, "A") + '"', 3},
      {R"({"lower":{"var":"s"}})", text_data("s", filled(200, "A")), kNoBudget, '"' + filled(200) + '"', 5},
      {R"({"upper":{"var":"s"}})", text_data("s", iota), kNoBudget, '"' + filled(384, "\xCE\x99\xCC\x88\xCC\x81") + '"',
       4},
      {R"({"upper":{"var":"s"}})", text_data("s", filled(200)), 4, over_budget(5, 4, "upper"), 5},
      {R"({"lower":{"var":"s"}})", text_data("s", filled(200)), 5, '"' + filled(200) + '"', 5},
  });
}

// Date-time and duration values (which rules only meet in data a host
// builds) by their compact JSON text, quotes included; `length` measures
// neither, and `in` finds a date-time among texts of the same instant.
TEST(StringNewText, DateTimeAndDurationValues) {
  const EngineCore& engine = engine_for("", false);
  Arena arena;
  const ObjectEntry entries[] = {
      {"d", ArenaValue::datetime(*parse_datetime("2024-01-01T10:00:00+02:00"))},
      {"u", ArenaValue::duration(*parse_duration("1d2h3m4s"))},
  };
  const ArenaValue root = ArenaValue::object(entries, std::size(entries));
  const auto text = [&](const char* rule) {
    EvalContext ctx(&root, kNoBudget, false);
    const CompiledProgram program = optest::compile(rule, engine);
    const EvalResult r = eval_node(program.root, ctx, engine, arena);
    return r.has_value() ? json_text(**r) : eval_error_text(r.error());
  };
  EXPECT_EQ(text(R"({"cat":[{"var":"d"},"|",{"var":"u"}]})"), R"("\"2024-01-01T08:00:00Z\"|\"1d:2h:3m:4s\"")");
  EXPECT_EQ(text(R"({"upper":{"var":"u"}})"), R"("\"1D:2H:3M:4S\"")");
  EXPECT_EQ(text(R"({"substr":[{"var":"d"},1,10]})"), R"("2024-01-01")");
  EXPECT_EQ(text(R"({"length":{"var":"d"}})"), "Invalid arguments: Invalid Arguments (in operator: length)");
  EXPECT_EQ(text(R"({"length":{"var":"u"}})"), "Invalid arguments: Invalid Arguments (in operator: length)");
  EXPECT_EQ(text(R"({"in":[{"var":"d"},["2024-01-01T08:00:00Z"]]})"), "true");
  EXPECT_EQ(text(R"({"in":[{"var":"d"},"2024-01-01T08:00:00Z"]})"), "false");
}

TEST(StringNewText, ArgumentCounts) {
  expect_refused(R"({"upper":[]})", "upper");
  expect_refused(R"({"lower":[]})", "lower");
  // Only the first argument is evaluated.
  run_cases({
      {R"({"upper":["a",{"var":"nope"}]})", R"("A")", "{}", kMissingIsError},
      {R"({"lower":["A",{"var":"nope"}]})", R"("a")", "{}", kMissingIsError},
      {R"({"cat":["a",{"var":"nope"},{"var":"later"}]})", "Variable not found: nope", "{}", kMissingIsError},
  });
}

}  // namespace
}  // namespace keldra

/*
 * Checks how values are found inside data by a dotted path or by a single component, and how
 * components and whole paths are turned into text. Most tests are tables of JSON texts that a
 * fixture parses into its arena. Lookups answer with a pointer, null when nothing is there; tests
 * compare its printed form, or the pointer itself where the result must be the original value. The
 * last test covers what follows a failed lookup: a null or an error naming the path.
 */
#include "rules/arena/value/data_path.h"

#include <gtest/gtest.h>

#include <cmath>

#include "operators/frames_fixture.h"

namespace keldra {
namespace {

using optest::Frames;

// A found text prints with its JSON quotes, so the bare word none cannot be confused with data.
std::string found(const ArenaValue* v) { return v ? json_text(*v) : "none"; }

// Each dot ends a step, and the text between two dots may be empty and is then the empty key. The
// split is not reconsidered: "a.b" gives 1 although the data also has a key spelled "a.b". On
// arrays a step is decimal digits with an optional plus and leading zeros, so "+007" is index 7
// and gives 17.
TEST(DataPath, DottedPaths) {
  Frames f("null", false);
  const ArenaValue* data = f.value(
      R"({"a":{"b":1,"":{"b":"empty"}},"a.b":"whole","items":[{"name":"x"},{"name":"y"}],"s":"text",)"
      R"("o":{"1":"one","":{"":"two empties"}},"dup":7,"dup":8})");
  const ArenaValue* arr = f.value("[10,11,12,13,14,15,16,17]");
  struct Case {
    const ArenaValue* base;
    const char* path;
    const char* expect;
  };
  const Case cases[] = {
      {data, "a.b", "1"},
      {data, "a.b.c", "none"},
      {data, "a..b", R"("empty")"},  // a, the empty key, b
      {data, "a.", R"({"b":"empty"})"},
      {data, ".a", "none"},
      {f.value(R"({"":{"a":3}})"), ".a", "3"},
      {data, "o.", R"({"":"two empties"})"},
      {data, "o..", R"("two empties")"},
      {data, "items.", "none"},
      {f.value(R"({"":{"":5}})"), ".", "5"},  // one dot: two empty steps
      {data, "items.1.name", R"("y")"},
      {data, "o.1", R"("one")"},
      {data, "o.01", "none"},  // object keys compare byte for byte
      {data, "s.0", "none"},   // no indexing into strings
      {data, "dup", "7"},
      {arr, "0", "10"},
      {arr, "+0", "10"},
      {arr, "00", "10"},
      {arr, "+007", "17"},
      {arr, "8", "none"},  // the length
      {arr, "-1", "none"},
      {arr, "+", "none"},
      {arr, "-", "none"},
      {arr, "++1", "none"},
      {arr, " 1", "none"},
      {arr, "1e0", "none"},
      {arr, "0x1", "none"},
      {arr, "18446744073709551616", "none"},  // beyond 64 bits: no wrap to 0
      {arr, "00000000000000000001", "11"},    // more than sixteen digits, checked
      {f.value(R"([[1,[2,3]]])"), "0.1.0", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(lookup_dotted_path(c.base, c.path)), c.expect) << c.path;
  // The empty path is the base itself, whatever its kind.
  for (const char* base : {"null", "5", R"("s")", "[1]"}) {
    // Compared by address, since the base must come back itself and not as an equal value.
    const ArenaValue* b = f.value(base);
    EXPECT_EQ(lookup_dotted_path(b, ""), b) << base;
  }
  // Long paths take the vectorised dot search.
  const ArenaValue* deep = f.value(R"({"alpha":{"beta":{"gamma":{"delta":"deep"}}}})");
  EXPECT_EQ(found(lookup_dotted_path(deep, "alpha.beta.gamma.delta")), R"("deep")");
  // Without a dot the whole text is one key, which the data lacks.
  EXPECT_EQ(found(lookup_dotted_path(deep, "alphabetagammadelta")), "none");
}

// A whole number acts as an index or as the matching key, so 2.0 finds "2". Negative numbers find
// nothing, even where the object has a key "-1". A text is walked as a dotted path: "0.a" goes
// through key "0" to "a".
TEST(DataPath, Components) {
  Frames f("null", false);
  const ArenaValue* arr = f.value("[0,1,2,3]");
  const ArenaValue* obj = f.value(R"({"2":"two","-1":"minus","0":{"a":"zero-a"},"":"empty"})");
  struct Case {
    const ArenaValue* container;
    const char* component;
    const char* expect;
  };
  const Case cases[] = {
      {arr, "2", "2"},        {arr, "2.0", "2"},          {obj, "2", R"("two")"},   {obj, "2.0", R"("two")"},
      {arr, "-1", "none"},    {obj, "-1", "none"},        {arr, "1.5", "none"},     {arr, "null", "none"},
      {arr, "true", "none"},  {arr, "[1]", "none"},       {arr, "{}", "none"},      {arr, "4", "none"},
      {obj, R"("0.a")", R"("zero-a")"},                   {arr, R"("3")", "3"},
      {f.value(R"("text")"), "0", "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(found(lookup_component(c.container, *f.value(c.component))), c.expect) << c.component;
  // The empty string returns the container itself.
  for (const char* c : {"null", "7", "[1]"}) {
    const ArenaValue* container = f.value(c);
    EXPECT_EQ(lookup_component(container, *f.value(R"("")")), container) << c;
  }
  // Built directly, because JSON cannot spell NaN.
  EXPECT_EQ(found(lookup_component(arr, ArenaValue::float64(std::nan("")))), "none");
}

// A whole float loses its fraction, so -3.0 becomes "-3". Values that are neither numbers nor
// texts give an empty key.
TEST(DataPath, KeyTexts) {
  Frames f("null", false);
  struct Case {
    const char* component;
    const char* key;
  };
  const Case cases[] = {
      {"7", "7"},       {"99", "99"},       {"100", "100"},   {"-1", "-1"},    {"-3.0", "-3"},
      {"2.5", "2.5"},   {"1e20", "1e20"},   {"null", ""},     {"true", ""},    {R"("a.b")", "a.b"},
      {"[1]", ""},      {"{}", ""},         {"-9223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_key_text(*f.value(c.component), f.arena()), c.key) << c.component;
  // 0..99 come from the static table, without touching the arena.
  const std::string_view k7 = path_key_text(ArenaValue::integer(7), f.arena());
  // Comparing the data pointers shows the text is shared; equal characters alone would not.
  EXPECT_EQ(k7.data(), small_key_text(7).data());
  EXPECT_EQ(path_key_text(ArenaValue::float64(std::nan("")), f.arena()), "null");
}

// Nested arrays are flattened and joined with dots. Unlike the key texts above, 3.0 keeps its
// fraction and true is written out.
TEST(DataPath, PathTexts) {
  Frames f("null", false);
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {R"("a")", "a"},        {"3", "3"},          {"3.0", "3.0"},        {"1.5", "1.5"},
      {R"(["a",1,["b",2]])", "a.1.b.2"},           {"[]", ""},            {"true", "true"},
      {"null", "null"},       {R"({"k":1})", R"({"k":1})"},               {"-1", "-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(path_text_of(*f.value(c.value)), c.text) << c.value;

  // A path whose arrays share their parts stands for 2^40 components: its
  // text is cut after 4096 bytes (a byte longer than that is cut too).
  ArenaValue path = ArenaValue::string("x");
  // Each round makes an array holding the previous path twice, so the parts double while only two
  // elements are added: 40 rounds store 80 elements.
  for (int i = 0; i < 40; ++i) {
    ArenaValue* items = f.arena().alloc_array<ArenaValue>(2);
    items[0] = items[1] = path;
    path = ArenaValue::array(items, 2);
  }
  std::string cut;
  for (int i = 0; i < 2048; ++i) cut += i == 0 ? "x" : ".x";  // 4095 bytes
  // The text has 4095 bytes here, so the 4096th is the next joining dot, and the three dots
  // marking the cut follow it: four in all.
  EXPECT_EQ(path_text_of(path), cut + "....");
  const ArenaValue* parts[] = {&path, &path};
  // The limit applies to the joined text of all parts, not to each part separately.
  EXPECT_EQ(path_text_of(parts), cut + "....");
  const ArenaValue exact = ArenaValue::string(f.arena().copy_text(std::string(4096, 'y')));
  EXPECT_EQ(path_text_of(exact), std::string(4096, 'y'));
  const ArenaValue longer = ArenaValue::string(f.arena().copy_text(std::string(4097, 'y')));
  // One byte over the limit loses that byte and gains the mark, while exactly 4096 bytes stay
  // unmarked.
  EXPECT_EQ(path_text_of(longer), std::string(4096, 'y') + "...");
}

TEST(DataPath, MissingVariableResults) {
  auto null_result = missing_var_result(MissingVar::Null, "a.b");
  ASSERT_TRUE(null_result.has_value());
  // The pointer is that of the shared null, so nothing is allocated.
  EXPECT_EQ(*null_result, static_null());
  auto error = missing_var_result(MissingVar::Error, "a.b");
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(eval_error_text(error.error()), "Variable not found: a.b");
  // The error carries only its message at this point, with no path and no operator name.
  EXPECT_TRUE(error.error().path.empty());
  EXPECT_FALSE(error.error().operator_name.present());
}

}  // namespace
}  // namespace keldra

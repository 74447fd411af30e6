// What the tensor operators read whose size the data controls, and its
// charge: the object form of a tensor (its data text by its bytes, one
// operation per 64, before a character is read; `tensor` its element count
// before it decodes; `shape` and `dtype` only check the text, never store
// it), and lists longer than a tensor's rank (their items past 256 by their
// bytes, before they are read). Every reader of the form gives the results
// and errors of the same tensor given as a value, and of its decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// `rule` with every "$T" replaced by `with`.
std::string instantiate(const std::string& rule, const std::string& with) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t next = rule.find("$T", at);
    out.append(rule, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) return out;
    out += with;
    at = next + 2;
  }
}

size_t occurrences(const std::string& rule) {
  size_t n = 0;
  for (size_t at = rule.find("$T"); at != std::string::npos; at = rule.find("$T", at + 2)) ++n;
  return n;
}

// A [2, cols] u8 tensor holding i % 251 at position i, as its object form.
std::string pattern_form(uint64_t cols) {
  std::vector<uint8_t> bytes(2 * cols);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return tensor_json("u8", cat("[2,", std::to_string(cols), "]"), bytes);
}

// The outcome of a rule and the bytes its evaluation arena took.
struct Measured {
  Outcome out;
  size_t arena_bytes = 0;
};
Measured measured(const std::string& rule, const std::string& data, uint64_t budget = kNoBudget) {
  Measured m;
  auto value = parse_json_owned(rule);
  EXPECT_TRUE(value.has_value()) << rule;
  Result<CompiledProgram> program = compile_rule(std::move(value).value(), engine_for("", true));
  EXPECT_TRUE(program.has_value()) << rule;
  Arena arena;
  auto r = evaluate_program(engine_for("", true), *program, Datum::from_text(data), arena, RunOptions{budget, nullptr});
  if (r.has_value()) {
    m.out.ok = true;
    m.out.text = describe(*r->value);
    m.out.ops = r->ops;
  } else {
    m.out.error = std::move(r).error();
    m.out.text = error_kind_text(m.out.error.kind);
  }
  m.arena_bytes = arena.allocated_bytes();
  return m;
}

// Every operator that takes a tensor argument, with "$T" where it stands.
struct Reader {
  const char* rule;
  const char* expect;  // over the [2, 3072] pattern
};
const Reader kReaders[] = {
    {R"({"shape":$T})", "[2,3072]"},
    {R"({"dtype":$T})", R"("u8")"},
    {R"({"shape":{"reshape":[$T,[3072,2]]}})", "[3072,2]"},
    {R"({"dtype":{"cast":[$T,"i16"]}})", R"("i16")"},
    {R"({"shape":{"transpose":[$T]}})", "[3072,2]"},
    {R"({"shape":{"pad":[$T,[1,0],[0,1]]}})", "[3,3073]"},
    {R"({"to_list":{"crop":[$T,[1,0],[1,3]]}})", "[[60,61,62]]"},
    {R"({"shape":{"gather":[$T,[1,0,1]]}})", "[3,3072]"},
    {R"({"argmax":[$T,1]})", "[250,190]"},
    {R"({"dtype":{"normalize":[$T,0,2]}})", R"("f32")"},
    {R"({"length":{"to_list":$T}})", "2"},
    {R"({"length":{"unstack":[$T,0]}})", "2"},
    {R"({"shape":{"stack":[[$T,$T],0]}})", "[2,2,3072]"},
    {R"({"shape":{"concat":[[$T,$T],1]}})", "[2,6144]"},
    {R"({"shape":{"tensor":[$T]}})", "[2,3072]"},
};

// The form from the data costs its `var` and its data text's bytes
// (8192 / 64) where the value, made from the same form by `tensor`, costs
// that node, its `var` and its 6144 elements; `tensor` itself charges a
// form and a value alike, their elements.
TEST(TensorFormReads, EveryReaderAgreesWithTheTensorValue) {
  const std::string data = data_t(pattern_form(3072));
  constexpr uint64_t kElements = 6144, kRead = 8192 / 64;
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.rule);
    const std::string as_form = instantiate(r.rule, R"({"var":"t"})");
    const std::string as_value = instantiate(r.rule, R"({"tensor":[{"var":"t"}]})");
    run_cases({{as_form.c_str(), r.expect, data.c_str()}, {as_value.c_str(), r.expect, data.c_str()}});
    const uint64_t more = std::string(r.rule).find("\"tensor\"") != std::string::npos ? 0 : kRead;
    const uint64_t k = occurrences(r.rule);
    EXPECT_EQ(charged(as_form, data) + k * (1 + kElements), charged(as_value, data) + k * more);
  }
}

// Forms whose decoding fails: every reader fails as the decoding does,
// before any core check, also where nothing is decoded. The long texts put
// the fault past the first 4096 characters.
TEST(TensorFormReads, EveryReaderFailsAsTheDecodingDoes) {
  const std::string a4k(4096, 'A');
  const std::string ones300 = repeated(300, "1");
  struct Bad {
    std::string tensor;
    const char* error;
  };
  const Bad bad[] = {
      {cat(R"({"tensor":{"dtype":"u8","shape":[2,3072],"data":")", a4k, "*", std::string(4095, 'A'), "\"}}"),
       "tensor data is not valid base64"},
      // Padding that ends a chunk of the text but not the text.
      {cat(R"({"tensor":{"dtype":"u8","shape":[2,3072],"data":")", std::string(4095, 'A'), "=", a4k, "\"}}"),
       "tensor data is not valid base64"},
      {cat(R"({"tensor":{"dtype":"u8","shape":[2,2],"data":"AAAA"}})"),
       "tensor data length 3 does not match shape (4 bytes expected)"},
      {cat(R"({"tensor":{"dtype":"u8","shape":[2,2],"data":"AAAAA"}})"), "tensor data is not valid base64"},
      // A bad bool byte in the first chunk, a bad character in the last: the character wins.
      {cat(R"({"tensor":{"dtype":"bool","shape":[2,3072],"data":"AgAA)", std::string(8184, 'A'), "AA*A\"}}"),
       "tensor data is not valid base64"},
      {cat(R"({"tensor":{"dtype":"bool","shape":[2,3072],"data":")", a4k, "AAAC", std::string(4092, 'A'), "\"}}"),
       "bool tensor payload contains a byte other than 0 or 1"},
      {cat(R"({"tensor":{"dtype":"u8","shape":)", ones300, R"(,"data":"AA=="}})"),
       "tensor rank 300 exceeds the maximum of 256"},
      {cat(R"({"tensor":{"dtype":"u8","shape":)", repeated({{299, "1"}, {1, "-1"}}), R"(,"data":"AA=="}})"),
       R"(value is not a {"tensor": {...}} object)"},
      {cat(R"({"tensor":{"dtype":"u8","shape":)", ones300, R"(,"x":1}})"), "unexpected field x in tensor"},
      {cat(R"({"tensor":{"data":"AA==","shape":)", ones300, R"(,"dtype":"u7"}})"), "unknown dtype u7"},
  };
  for (const Bad& b : bad) {
    const std::string data = data_t(b.tensor);
    for (const Reader& r : kReaders) {
      const std::string rule = instantiate(r.rule, R"({"var":"t"})");
      run_cases({{rule.c_str(), b.error, data.c_str()}});
    }
    // The later argument's own failure comes after the form's.
    run_cases({{R"({"cast":[{"var":"t"},"u7"]})", b.error, data.c_str()}});
  }
}

// A 1 MiB data text (786432 elements): its read is charged before a
// character of it is read, and only the readers that need the elements
// store them.
TEST(TensorFormReads, ChargedBeforeTheReadAndStoredOnlyWhenNeeded) {
  const std::string data = data_t(pattern_form(393216));
  constexpr uint64_t kRead = (1 << 20) / 64;
  constexpr size_t kBytes = 786432;
  const size_t base = measured(R"({"var":"t"})", data).arena_bytes;
  struct Row {
    const char* rule;
    uint64_t before;  // operations charged before the form is read
    uint64_t read;
    bool stores;  // whether a successful call holds the elements
  };
  const Row rows[] = {
      {R"({"shape":{"var":"t"}})", 2, kRead, false},
      {R"({"dtype":{"var":"t"}})", 2, kRead, false},
      {R"({"reshape":[{"var":"t"},[786432]]})", 2, kRead, true},
      {R"({"cast":[{"var":"t"},"u8"]})", 2, kRead, true},
      {R"({"stack":[[{"var":"t"}],0]})", 3, kRead, true},
      {R"({"tensor":[{"var":"t"}]})", 2, kBytes, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    const Measured failed = measured(r.rule, data, r.before + r.read - 1);
    EXPECT_EQ(failed.out.text, budget_text(r.before + r.read, r.before + r.read - 1));
    EXPECT_LT(failed.arena_bytes, base + kBytes / 4);
    const Measured passed = measured(r.rule, data);
    EXPECT_TRUE(passed.out.ok) << passed.out.text;
    if (r.stores) {
      EXPECT_GE(passed.arena_bytes, base + kBytes);
    } else {
      EXPECT_LT(passed.arena_bytes, base + kBytes / 4);
    }
  }
  EXPECT_EQ(charged(R"({"shape":{"var":"t"}})", data), 2 + kRead + 1);
  EXPECT_EQ(charged(R"({"dtype":{"var":"t"}})", data), 2 + kRead + 1);
  EXPECT_EQ(charged(R"({"shape":{"reshape":[{"var":"t"},[786432]]}})", data), 3 + kRead + 1 + 1);
  // A text under 64 bytes costs nothing: a [2, 3] form is charged as before.
  EXPECT_EQ(charged(R"({"shape":{"var":"t"}})", data_t(pattern_form(3))), 3u);
}

// Lists longer than a rank may be: the items past 256 cost their bytes (24
// each, one operation per 64) before any is read, so a budget the nodes
// used up stops them (256 items cost nothing: see the rank-256 shapes of
// the operators' own tests). The list is the call's `$L`, a literal
// (free), or from the data as "l" and as a form's shape.
TEST(TensorListReads, LongListsAreChargedBeforeTheyAreRead) {
  struct Row {
    const char* rule;
    uint64_t before;  // operations charged before the list is read
  };
  const Row rows[] = {
      {R"({"zeros":[$L,"u8"]})", 1},
      {R"({"full":[$L,"u8",1]})", 1},
      {R"({"reshape":[{"var":"t"},$L]})", 2},
      {R"({"transpose":[{"var":"t"},$L]})", 2},
      {R"({"pad":[{"var":"t"},$L,[0,0]]})", 2},
      {R"({"pad":[{"var":"t"},[0,0],$L]})", 2},
      {R"({"crop":[{"var":"t"},$L,[1,1]]})", 2},
      {R"({"crop":[{"var":"t"},[0,0],$L]})", 2},
      {R"({"gather":[{"var":"t"},$L]})", 2},
      {R"({"scatter":[[],$L,"u8"]})", 1},
      {R"({"rle_expand":[[],$L,"u8"]})", 1},
      {R"({"zeros":[{"var":"l"},"u8"]})", 2},
      {R"({"shape":{"var":"f"}})", 2},
  };
  const std::string tensor = elements_json<uint8_t>("u8", {1, 2, 3, 4}, "[2,2]");
  {
    const std::string list = repeated(1256, "0");
    const std::string data = cat(R"({"t":)", tensor, R"(,"l":)", list, R"(,"f":{"tensor":{"dtype":"u8","shape":)", list,
                                 R"(,"data":""}}})");
    for (const Row& r : rows) {
      std::string rule = r.rule;
      if (const size_t at = rule.find("$L"); at != std::string::npos) rule.replace(at, 2, list);
      SCOPED_TRACE(r.rule);
      EXPECT_EQ(under_budget(rule, r.before, data).text, budget_text(r.before + 1000 * 24 / 64, r.before));
    }
  }
  // `stack` and `concat` take a list of tensors.
  const std::string many = repeated(1256, R"({"var":"t"})");
  const std::string stack = cat(R"({"stack":[)", many, ",0]}");
  EXPECT_EQ(under_budget(stack, 1 + 1 + 1256, data_t(tensor)).text, budget_text(1 + 1 + 1256 + 375, 1 + 1 + 1256));
  EXPECT_EQ(charged(stack, data_t(tensor)), 1 + 1 + 1256 + 375 + 1256 * 4);
}

// Points of a rank past 256 are read in work that grows with the rank:
// their values are charged by their bytes as well.
TEST(TensorListReads, ScatterPointsPastTheRankLimit) {
  const std::string ones = repeated(300, "1");
  const std::string point = repeated(300, "0");
  const std::string rule = cat(R"({"scatter":[[)", point, ",", point, "],", ones, R"(,"u8"]})");
  // The node, the shape's 44 items past 256, the two points (each 301
  // values at most), then the rank refusal.
  const uint64_t charge = 1 + 44 * 24 / 64 + 2 + 2 * 301 * 24 / 64;
  EXPECT_EQ(under_budget(rule, charge).text, "tensor rank 300 exceeds the maximum of 256");
  EXPECT_EQ(under_budget(rule, charge - 1).text, budget_text(charge, charge - 1));
}

}  // namespace
}  // namespace keldra

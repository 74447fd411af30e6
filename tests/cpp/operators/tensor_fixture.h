// Tensors written as data for the tensor operator tests: the object form
// {"tensor":{"dtype":...,"shape":[...],"data":"<base64>"}} of given
// elements, for values JSON cannot write as nested arrays (NaN, infinities,
// raw bytes, f16 and bf16).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "value/base64.h"

namespace keldra::tensortest {

// The parts appended one by one (g++ 12 warns falsely on `"text" + string`).
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string s;
  (s += ... += parts);
  return s;
}

// The object form of a tensor of `dtype` and `shape` over `bytes`.
inline std::string tensor_json(const char* dtype, const std::string& shape, const std::vector<uint8_t>& bytes) {
  std::string data;
  for (size_t at = 0; at < bytes.size(); at += kBase64ChunkBytes) {
    char out[kBase64ChunkChars];
    const size_t n = bytes.size() - at < kBase64ChunkBytes ? bytes.size() - at : kBase64ChunkBytes;
    data.append(out, base64_encode(std::span<const uint8_t>(bytes.data() + at, n), out));
  }
  return cat(R"({"tensor":{"dtype":")", dtype, R"(","shape":)", shape, R"(,"data":")", data, "\"}}");
}

// Elements of a C++ type, little-endian, in a one-dimensional tensor (or of
// the given shape).
template <class T>
std::string elements_json(const char* dtype, std::initializer_list<T> values, std::string shape = "") {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  size_t at = 0;
  for (T v : values) {
    std::memcpy(bytes.data() + at, &v, sizeof v);
    at += sizeof v;
  }
  if (shape.empty()) shape = cat("[", std::to_string(values.size()), "]");
  return tensor_json(dtype, shape, bytes);
}

// Data {"t": <tensor>}.
inline std::string data_t(const std::string& tensor) { return cat(R"({"t":)", tensor, "}"); }

// The operations a successful rule charges. Optimised, so that constant
// arrays in the arguments are literals (which cost nothing) as the charges
// are specified; tensor calls themselves are never computed at compile time.
inline uint64_t charged(const std::string& rule, const std::string& data = "null") {
  const ruletest::Outcome out = ruletest::run_rule(rule, data, ruletest::engine_for("", true));
  EXPECT_TRUE(out.ok) << rule << ": " << out.text;
  return out.ops;
}

// The outcome of a rule under a budget.
inline ruletest::Outcome under_budget(const std::string& rule, uint64_t budget, const std::string& data = "null") {
  return ruletest::run_rule(rule, data, ruletest::engine_for("", true), budget);
}

inline std::string budget_text(uint64_t spent, uint64_t budget) {
  return cat("Operation budget exceeded: ", std::to_string(spent), " operations charged against a budget of ",
             std::to_string(budget));
}

}  // namespace keldra::tensortest

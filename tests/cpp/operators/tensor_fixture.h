// Tensors written as data for the tensor operator tests: the object form
// {"tensor":{"dtype":...,"shape":[...],"data":"<base64>"}} of given
// elements, for values JSON cannot write as nested arrays (NaN, infinities,
// raw bytes, f16 and bf16).
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "operators/rule_run.h"
#include "value/base64.h"

namespace keldra::tensortest {

// The messages every tensor operator shares.
inline constexpr const char* kMissing = "Invalid arguments: missing argument";
inline constexpr const char* kTooMany = "Invalid arguments: too many arguments";
inline constexpr const char* kNotTensor = "Invalid arguments: expected a tensor";
inline constexpr const char* kNotShape = "Invalid arguments: shape must be an array of non-negative integers";
inline constexpr const char* kWhole = "Invalid arguments: expected a whole number";
inline constexpr const char* kRange = "Invalid arguments: integer out of range";
inline constexpr const char* kNegative = "Invalid arguments: expected a non-negative integer";
inline constexpr const char* kAxis = "Invalid arguments: axis out of range";
inline constexpr const char* kCap = "Invalid arguments: tensor would hold more than 268435456 elements";
inline constexpr const char* kOverflow = "tensor shape overflows usize";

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

// A shape as JSON text: runs of equal dimensions, e.g. {{29, "2"}, {271, "1"}}.
inline std::string repeated(std::initializer_list<std::pair<size_t, const char*>> runs) {
  std::string s = "[";
  for (const auto& [n, dim] : runs) {
    for (size_t i = 0; i < n; ++i) {
      if (s.size() > 1) s += ',';
      s += dim;
    }
  }
  s += ']';
  return s;
}
inline std::string repeated(size_t n, const char* dim) { return repeated({{n, dim}}); }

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

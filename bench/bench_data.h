// The documents and rules the benchmarks share: the generated JSON
// documents of bench/json.cpp, and the rules that bench/module.js times
// from JavaScript and that bench/rules.cpp (and bench/native, in the same
// run as the JavaScript) evaluate in C++, each with its data.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "value/emit.h"
#include "value/value.h"

namespace bench {

using keldra::OwnedArray;
using keldra::OwnedObject;
using keldra::OwnedValue;

// Documents made from a seeded generator, the same in every program.
class DocGen {
 public:
  explicit DocGen(uint64_t seed) : rng_(seed) {}

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  OwnedValue word() {
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                        "hotel", "india", "juliet", "kilo", "lima", "mike", "november"};
    return OwnedValue::string(words[pick(std::size(words))]);
  }
  OwnedValue sentence() {
    std::string s;
    for (size_t n = 3 + pick(10); n > 0; --n) {
      s += word().as_string();
      s += ' ';
    }
    if (pick(8) == 0) s += "\"quoted\"\n";
    return OwnedValue::string(std::move(s));
  }
  OwnedValue money() { return OwnedValue::float64(static_cast<double>(pick(10000000)) / 100.0); }

  OwnedValue mixed_item(int64_t id) {
    OwnedObject address{{"street", OwnedValue::string(std::to_string(pick(999)) + " Main Street")},
                        {"city", word()},
                        {"zip", OwnedValue::string(std::to_string(10000 + pick(89999)))},
                        {"geo", OwnedValue::array({OwnedValue::float64(static_cast<double>(pick(180000000)) / 1e6 - 90),
                                                   OwnedValue::float64(static_cast<double>(pick(360000000)) / 1e6 - 180)})}};
    OwnedArray tags;
    for (size_t n = pick(5); n > 0; --n) tags.push_back(word());
    OwnedArray history;
    for (size_t n = pick(4); n > 0; --n) {
      history.push_back(OwnedValue::object({{"ts", OwnedValue::integer(1700000000 + static_cast<int64_t>(pick(1u << 25)))},
                                            {"amount", money()},
                                            {"note", sentence()}}));
    }
    return OwnedValue::object({{"id", OwnedValue::integer(id)},
                               {"name", word()},
                               {"email", OwnedValue::string(word().as_string() + "@example.com")},
                               {"active", OwnedValue::boolean(pick(2) == 1)},
                               {"score", OwnedValue::float64(static_cast<double>(pick(1000)) / 7.0)},
                               {"balance", money()},
                               {"tags", OwnedValue::array(std::move(tags))},
                               {"address", OwnedValue::object(std::move(address))},
                               {"history", OwnedValue::array(std::move(history))},
                               {"manager", OwnedValue::null()}});
  }

  std::string mixed(size_t min_bytes) {
    std::string out = "[";
    for (int64_t id = 1; out.size() < min_bytes; ++id) {
      if (id > 1) out += ',';
      (void)keldra::emit_owned_json_vec(mixed_item(id), out);  // shallow items
    }
    out += ']';
    return out;
  }

  OwnedValue record(int64_t id) {
    return OwnedValue::object({{"id", OwnedValue::integer(id)},
                               {"sku", OwnedValue::string("SKU-" + std::to_string(100000 + pick(900000)))},
                               {"price", money()},
                               {"qty", OwnedValue::integer(static_cast<int64_t>(pick(500)))},
                               {"in_stock", OwnedValue::boolean(pick(4) != 0)},
                               {"category", word()}});
  }

  std::string records(int count) {
    OwnedArray items;
    for (int i = 0; i < count; ++i) items.push_back(record(i));
    return keldra::json_text(OwnedValue::array(std::move(items)));
  }

  // The records of `records` until the text holds at least `min_bytes`.
  std::string records_text(size_t min_bytes) {
    std::string out = "[";
    for (int64_t id = 0; out.size() + 1 < min_bytes; ++id) {
      if (id > 0) out += ',';
      (void)keldra::emit_owned_json_vec(record(id), out);
    }
    out += ']';
    return out;
  }

  std::string floats(int count) {
    OwnedArray items;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < count; ++i) {
      double d = unit(rng_);
      switch (pick(4)) {
        case 0: break;
        case 1: d *= 1e6; break;
        case 2: d *= std::pow(10.0, static_cast<double>(pick(60)) - 30.0); break;
        default: d = static_cast<double>(static_cast<int>(d * 100000)) / 1000.0; break;
      }
      items.push_back(OwnedValue::float64(d));
    }
    return keldra::json_text(OwnedValue::array(std::move(items)));
  }

 private:
  std::mt19937_64 rng_;
};

inline constexpr uint64_t kDocSeed = 42;
// About this many bytes of mixed API-like objects.
inline constexpr size_t kMixedBytes = 1000000;

// The data of the rules over many items: {"items": [10,000 records]}, each
// with a price up to 99999.99, a quantity below 500 and a category word.
inline constexpr int kItemCount = 10000;
inline std::string items_document() {
  DocGen g(kDocSeed);
  return "{\"items\":" + g.records(kItemCount) + "}";
}

// The data of bench/eval.cpp, and the rule of its BM_FlagRule, which
// bench/rules.cpp runs too for the ratios of its rules to it.
inline constexpr const char* kEvalData = R"({
  "user": {"country": "DE", "age": 34, "name": "Ada", "email": "ada@example.com", "tags": ["a", "b"]},
  "account": {"status": "active", "plan": "pro", "limits": {"daily": 10}},
  "n": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
  "a": {"b": {"c": {"d": {"e": {"f": "deep"}}}}}
})";
inline constexpr const char* kFlagRule =
    R"({"and":[{"==":[{"var":"user.country"},"DE"]},{">=":[{"var":"user.age"},18]},)"
    R"({"!=":[{"var":"account.status"},"blocked"]}]})";

// A large targeting rule as compiling it is measured (bench/compile_rule.cpp,
// bench/module.js): an `or` of `groups` `and`s of five comparisons of data
// paths with constants, 16 compiled nodes a group and one for the `or`.
inline std::string and_or_rule(int groups) {
  std::string out = R"({"or":[)";
  for (int i = 0; i < groups; ++i) {
    const std::string n = std::to_string(i);
    if (i) out += ',';
    out += R"({"and":[{"==":[{"var":"user.country"},"C)" + n + R"("]},{">=":[{"var":"user.age"},)" +
           std::to_string(i % 90) + R"(]},{"<":[{"var":"account.score"},)" + std::to_string(1000 + i) +
           R"(]},{"!=":[{"var":"account.status"},"blocked"]},{"in":[{"var":"user.plan"},["free","pro","p)" + n +
           R"("]]}]})";
  }
  return out + "]}";
}
inline constexpr int kAndOrGroups = 200;

struct BenchRule {
  const char* name;
  const char* rule;
  // The data as JSON text; null for the items document.
  const char* data;
};

// The rules timed against their floors. bench/module.js holds the same
// rules written as JavaScript functions, by name (none for the last three).
inline constexpr BenchRule kBenchRules[] = {
    {"comparison",
     R"({"and":[{"or":[{"==":[{"var":"country"},"DE"]},{"==":[{"var":"country"},"FR"]},{"==":[{"var":"country"},"NL"]}]},)"
     R"({">=":[{"var":"age"},18]},{"==":[{"var":"tier"},"gold"]}]})",
     R"({"country":"FR","age":30,"tier":"gold"})"},
    {"flag",
     R"({"and":[{"in":[{"var":"country"},["DE","FR","NL"]]},{">=":[{"var":"age"},18]},)"
     R"({"ends_with":[{"var":"email"},"@example.com"]}]})",
     R"({"country":"NL","age":41,"email":"ann@example.com"})"},
    {"string", R"({"and":[{"starts_with":[{"lower":{"var":"email"}},"ann"]},{"in":["@",{"var":"email"}]}]})",
     R"({"email":"Anna.Lee@example.com"})"},
    {"count",
     R"({"reduce":[{"filter":[{"var":"items"},{"and":[{">":[{"var":"price"},500]},{">=":[{"var":"qty"},3]}]}]},)"
     R"({"+":[{"var":"accumulator"},1]},0]})",
     nullptr},
    {"sum", R"({"reduce":[{"var":"items"},{"+":[{"var":"accumulator"},{"var":"current.price"}]},0]})", nullptr},
    {"all", R"({"all":[{"var":"items"},{">=":[{"var":"qty"},0]}]})", nullptr},
    {"some", R"({"some":[{"var":"items"},{"==":[{"var":"category"},"zulu"]}]})", nullptr},
    {"date", R"({"date_diff":[{"parse_date":[{"var":"signup"},"yyyy-MM-dd"]},{"datetime":"2024-01-01T00:00:00Z"},"days"]})",
     R"({"signup":"2023-06-15"})"},
    {"fractional", R"({"fractional":[{"var":"user"},["red",50],["green",30],["blue",20]]})", R"({"user":"user-42"})"},
    {"sem_ver", R"({"sem_ver":[{"var":"version"},">=","1.2.0"]})", R"({"version":"1.4.2"})"},
};

}  // namespace bench

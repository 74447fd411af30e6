// The key index of the objects that rules make: the ready forms of wide
// literals, indexed when the rule is compiled, and the objects an
// evaluation makes (templates, filtered objects), indexed lazily; and wide
// objects of the data on every road. A rule looks keys of its data up in
// such an object:
//
//   {"map": [[OBJECT], {"map": [{"val": [[2], "look"]}, {"val": [[1], {"var": ""}]}]}]}
//
// Its answers are those of the plain lookup (the search, then a scan, over
// the same entries without an index), and its work does not grow with the
// object's width (entries read by scans, `lookup_scanned_entries`).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bind/rule_input.h"
#include "bind/session.h"
#include "eval/random_keys.h"
#include "operators/operator_fixture.h"
#include "rules/arena/value/lookup.h"
#include "rules/parsed_data.h"
#include "value/json_bridge.h"
#include "value/key_index.h"

namespace keldra {
namespace {

using keytest::RandomObject;

// Engines that compile templates, optimised (a template of constants
// becomes a literal) and not (a template is made by every evaluation).
const optest::Engines& template_engines() {
  static const optest::Engines engines = [] {
    EngineSetup on = default_engine_setup();
    on.templating = true;
    EngineSetup off = on;
    off.optimize = false;
    return optest::Engines{engine_build_with_operators(std::move(on)), engine_build_with_operators(std::move(off))};
  }();
  return engines;
}

std::string lookups_of(const std::string& object) {
  return R"({"map":[[)" + object + R"(],{"map":[{"val":[[2],"look"]},{"val":[[1],{"var":""}]}]}]})";
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string s = "[";
  for (const std::string& k : keys) s += (s.size() > 1 ? ",\"" : "\"") + k + "\"";
  return s + "]";
}

// The ways an object of entries holding their positions reaches the rule.
enum class Made { Literal, Computed, Filtered };

// The object's text in the rule: its first value read from the data (`x`
// is 0) when computed; filtered down to the positions p with p % 3 != x
// (`x` is 1) when filtered.
std::string object_rule(const RandomObject& random, Made made) {
  const std::string text = random.text();
  if (made == Made::Computed) return "{\"" + random.keys[0] + R"(":{"var":"x"})" + text.substr(text.find(','));
  if (made == Made::Filtered) return R"({"filter":[)" + text + R"(,{"!==":[{"%":[{"var":""},3]},{"val":[[1],"x"]}]}]})";
  return text;
}

// What the plain lookup answers for each probe over the entries the rule's
// object holds: their positions, null where none holds the key.
std::string expected_answers(const RandomObject& random, Made made, const std::vector<std::string>& probes) {
  std::vector<ObjectEntry> entries;
  for (size_t i = 0; i < random.keys.size(); ++i)
    if (made != Made::Filtered || i % 3 != 1)
      entries.emplace_back(random.keys[i], ArenaValue::integer(static_cast<int64_t>(i)));
  const ArenaValue plain = ArenaValue::object(entries.data(), entries.size());
  std::string s = "[[";
  for (size_t i = 0; i < probes.size(); ++i) {
    const ArenaValue* v = lookup_key(plain, probes[i]);
    if (i != 0) s += ',';
    s += v == nullptr ? std::string("null") : std::to_string(v->as_number().int_value());
  }
  return s + "]]";
}

// Over random objects whose keys recur and collide (every third one of
// unique keys, whose index answers before the search), each looked up by
// all its keys (but the empty one) and as many others: literal, computed
// and filtered, each optimised and not, traced, in a fresh arena, a
// session's and the thread's (optest::run), so that the literals' index
// serves several evaluations and each computed object is indexed anew by
// its own.
TEST(KeyIndexRules, LookupsInObjectsOfRulesFindWhatThePlainLookupFinds) {
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    RandomObject random(seed, seed % 3 == 0);
    // The empty key is no key to `val`, which answers the whole object.
    std::vector<std::string> probes = random.probes();
    std::erase(probes, std::string());
    for (Made made : {Made::Literal, Made::Computed, Made::Filtered}) {
      const std::string data = R"({"x":)" + std::string(made == Made::Filtered ? "1" : "0") +
                               R"(,"look":)" + quoted_list(probes) + "}";
      const optest::Outcome out = optest::run(template_engines(), lookups_of(object_rule(random, made)), data);
      ASSERT_EQ(out.text, expected_answers(random, made, probes))
          << "seed " << seed << ", made " << static_cast<int>(made);
    }
  }
}

// A wide literal is indexed when compiled, in the program's literal
// storage (sized for it: one block), and is read-only from then on: its
// header names no arena for a lazy build.
TEST(KeyIndexRules, AWideLiteralIsIndexedInTheProgramsStorage) {
  RandomObject random(7);
  std::string rule = random.text();
  rule.insert(rule.begin(), '[');
  rule += ']';
  const CompiledProgram program = optest::compile(rule, template_engines().optimised);
  ASSERT_TRUE(program.root.is(NodeKind::Literal));
  ASSERT_NE(program.root.literal_cell(), nullptr);
  const ArenaValue& object = program.root.literal_cell()->value.array_data()[0];
  ASSERT_TRUE(object.object_has_key_index());
  const KeyIndexHeader& header = key_index_header(object.object_data());
  EXPECT_NE(header.index, nullptr);
  EXPECT_EQ(header.arena, nullptr);
  EXPECT_EQ(program.literal_storage.chunk_count(), 1u);
  EXPECT_GE(program.literal_storage.allocated_bytes(), key_index_bytes(random.keys.size()));
}

// ---- the work of a lookup ----

constexpr size_t kWidth = 1000;
constexpr size_t kLooks = 8000;

// The object's keys ("k" and a number), unique, in a scrambled order or in
// byte order, and the keys looked up: absent ones or its own. (Texts are
// appended to: g++ 12 warns on `"literal" + std::string`.)
std::string numbered(char letter, size_t n) {
  std::string s(1, letter);
  s += std::to_string(n);
  return s;
}

std::vector<std::string> width_keys(bool in_order) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < kWidth; ++i) keys.push_back(numbered('k', i * 7919 % 1000003));
  if (in_order) {
    std::sort(keys.begin(), keys.end());
  } else {
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
  }
  return keys;
}

std::vector<std::string> looks_of(const std::vector<std::string>& keys, bool present) {
  std::vector<std::string> looks;
  for (size_t i = 0; i < kLooks; ++i) looks.push_back(present ? keys[i * 31 % keys.size()] : numbered('q', i));
  return looks;
}

std::string object_text(const std::vector<std::string>& keys) {
  std::string s = "{";
  for (size_t i = 0; i < keys.size(); ++i) s += (i != 0 ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
  return s + "}";
}

// How a road gives the rule and its data.
enum class Road { RuleText, RuleValue, DataText, DataHandle, DataValue, SessionValue };

struct WorkRow {
  const char* what;
  Road road;
  bool optimise;
  bool in_order;
  // The object's text in the rule, from its text; or null: `{"var":"obj"}`.
  std::string (*object)(const std::string& text);
  bool lazy;  // indexed once scanned enough, not when made
};

std::string as_written(const std::string& text) { return text; }
std::string computed(const std::string& text) { return "{\"k_\":{\"var\":\"x\"}," + text.substr(1); }
std::string filtered(const std::string& text) { return R"({"filter":[)" + text + R"(,{"val":[[1],"x"]}]})"; }

// The entries read by scans while the rule looks `kLooks` keys up.
uint64_t scanned_by(const WorkRow& row, bool present) {
  const std::vector<std::string> keys = width_keys(row.in_order);
  const std::string object = object_text(keys);
  const std::string rule = lookups_of(row.object != nullptr ? row.object(object) : R"({"var":"obj"})");
  const std::string data =
      R"({"x":1,"look":)" + quoted_list(looks_of(keys, present)) + (row.object == nullptr ? ",\"obj\":" + object : "") + "}";
  const EngineCore& engine = row.optimise ? template_engines().optimised : template_engines().plain;
  const JsonValue rule_value = row.road == Road::RuleValue ? parse_json_value(rule).value() : JsonValue(rule);
  Result<CompiledProgram> program = compile_rule_with_mode(engine, CheckMode::Engine, rule_value);
  EXPECT_TRUE(program.has_value());
  if (!program.has_value()) return 0;
  const JsonValue data_value = parse_json_value(data).value();
  Arena arena;
  std::unique_ptr<ParsedData> handle;
  SessionState session(std::make_shared<const EngineCore>(engine));
  const uint64_t before = lookup_scanned_entries();
  const ArenaValue* result = [&]() -> const ArenaValue* {
    if (row.road == Road::SessionValue) {
      auto r = session_run_converted(session, *program, json_value_to_arena(data_value, arena));
      return r.has_value() ? *r : nullptr;
    }
    Datum datum = Datum::from_text(data);
    if (row.road == Road::DataHandle) {
      handle = std::move(parsed_data_from_text(data)).value();
      datum = Datum::from_arena(handle->value);
    }
    if (row.road == Road::DataValue) datum = Datum::from_json(data_value);
    auto r = evaluate_program(engine, *program, datum, arena, RunOptions{});
    return r.has_value() ? r->value : nullptr;
  }();
  const uint64_t scanned = lookup_scanned_entries() - before;
  EXPECT_TRUE(result != nullptr && result->array_data()[0].array_size() == kLooks) << row.what;
  return scanned;
}

// Objects made when compiled or with the data are indexed at once: no
// lookup scans. Objects an evaluation makes, and data read from text, are
// indexed after a few misses: the scans before it read a few times the
// object's entries, whatever the number of lookups. Without an index every
// lookup of an absent key reads all 1,000 entries.
TEST(KeyIndexRules, ALookupsWorkDoesNotGrowWithTheObjectsWidth) {
  const WorkRow rows[] = {
      {"a literal, the rule as text", Road::RuleText, true, false, as_written, false},
      {"a literal, the rule as a value", Road::RuleValue, true, false, as_written, false},
      {"a literal of keys in order", Road::RuleText, true, true, as_written, false},
      {"a template made by each evaluation", Road::RuleText, false, false, as_written, true},
      {"a template with a computed value", Road::RuleValue, true, false, computed, true},
      {"a filtered object", Road::RuleText, true, false, filtered, true},
      {"data as text", Road::DataText, true, false, nullptr, true},
      {"data in a handle", Road::DataHandle, true, false, nullptr, false},
      {"data as a host value", Road::DataValue, true, false, nullptr, false},
      {"data as a host value in a session", Road::SessionValue, true, false, nullptr, false},
  };
  for (const WorkRow& row : rows) {
    for (bool present : {false, true}) {
      const uint64_t scanned = scanned_by(row, present);
      const uint64_t allowed = row.lazy ? (kKeyIndexLazyScans + 1) * kWidth : 0;
      EXPECT_LE(scanned, allowed) << row.what << (present ? ", present keys: " : ", absent keys: ")
                                  << static_cast<double>(scanned) / kLooks << " entries scanned a lookup";
    }
  }
}

// A rule whose paths are constant reads only the parts of a host value it
// names (a projection of the data): their keys are unique and in order, so
// a path the data lacks is no scan either.
TEST(KeyIndexRules, AProjectionOfAHostValueAnswersAMissWithoutAScan) {
  const std::vector<std::string> keys = width_keys(false);
  std::vector<std::string> paths = looks_of(keys, false);
  paths.resize(kWidth);
  paths.insert(paths.end(), keys.begin(), keys.end());
  const std::string rule = R"({"missing":)" + quoted_list(paths) + "}";
  const JsonValue data = parse_json_value(object_text(keys)).value();
  const EngineCore& engine = template_engines().optimised;
  const CompiledProgram program = optest::compile(rule, engine);
  for (bool in_session : {false, true}) {
    Arena arena;
    SessionState session(std::make_shared<const EngineCore>(engine));
    const uint64_t before = lookup_scanned_entries();
    const ArenaValue* result = nullptr;
    if (in_session) {
      auto r = session_run_converted(session, program, json_value_to_arena(data, arena));
      if (r.has_value()) result = *r;
    } else {
      auto r = evaluate_program(engine, program, Datum::from_json(data), arena, RunOptions{});
      if (r.has_value()) result = r->value;
    }
    EXPECT_EQ(lookup_scanned_entries() - before, 0u) << (in_session ? "in a session" : "by a rule");
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->array_size(), kWidth);
  }
}

}  // namespace
}  // namespace keldra

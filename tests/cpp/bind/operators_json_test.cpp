/*
 * Checks the operator catalogue that operators_to_json builds from an engine: the number of
 * entries, their order and the exact JSON of chosen ones. One test reads the default engine; the
 * other builds engines from family lists and shows that the catalogue follows what was enabled.
 */
#include "bind/operators_json.h"

#include <gtest/gtest.h>

#include "bind/setup.h"

namespace keldra {
namespace {

std::string text(const JsonValue& v) { return json_value_text(v); }

TEST(OperatorsJson, EveryEnabledOperatorInIdOrder) {
  const JsonValue all = operators_to_json(engine_default());
  ASSERT_TRUE(all.is_array());
  // The size has to hold before entries 0, 1 and 83 are indexed below, so a mismatch ends the test
  // here.
  ASSERT_EQ(all.as_array().size(), 84u);
  EXPECT_EQ(text(all.as_array()[0]),
            R"({"aliases":["var"],"cost":"node","effect":"pure","family":"Core","feature":null,"max_args":null,)"
            R"("min_args":0,"name":"val","reads_context":true,"scoped_arg":null})");
  EXPECT_EQ(text(all.as_array()[1]),
            R"({"aliases":[],"cost":"per_item","effect":"pure","family":"Core","feature":null,"max_args":null,)"
            R"("min_args":2,"name":"==","reads_context":false,"scoped_arg":null})");
  EXPECT_EQ(text(all.as_array()[83]),
            R"({"aliases":[],"cost":"node","effect":"pure","family":"Flagd","feature":"flagd","max_args":3,)"
            R"("min_args":3,"name":"sem_ver","reads_context":false,"scoped_arg":null})");
}

TEST(OperatorsJson, OnlyTheEnabledFamilies) {
  EngineSetupOptions core_only;
  // A list that is present but empty is not the same as no list: it leaves the 33 Core operators,
  // so index 32 is the last entry.
  core_only.family_codes = std::vector<uint8_t>{};
  const JsonValue core = operators_to_json(engine_build_with_operators(engine_config_from_options(core_only)));
  ASSERT_EQ(core.as_array().size(), 33u);
  EXPECT_EQ(core.as_array()[32].as_object().find("name")->as_string(), "missing_some");

  EngineSetupOptions with_errors;
  with_errors.family_codes = std::vector<uint8_t>{static_cast<uint8_t>(OperatorFamily::ErrorHandling)};
  const JsonValue errors = operators_to_json(engine_build_with_operators(engine_config_from_options(with_errors)));
  ASSERT_EQ(errors.as_array().size(), 35u);
  // Core keeps indices 0 to 32, so the two ErrorHandling operators follow at 33 and 34.
  EXPECT_EQ(text(errors.as_array()[33]),
            R"({"aliases":[],"cost":"node","effect":"catches","family":"ErrorHandling","feature":"error-handling",)"
            R"("max_args":null,"min_args":1,"name":"try","reads_context":false,"scoped_arg":"last"})");
}

}  // namespace
}  // namespace keldra

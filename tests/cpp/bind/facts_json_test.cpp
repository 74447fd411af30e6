/*
 * Pins the exact JSON text that facts_to_json yields for a RuleFacts value, so key order, list
 * order and each flag are all part of the check. Four fact sets are filled in by hand, serialised
 * through json_value_text and compared as whole strings.
 */
#include "bind/facts_json.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

TEST(FactsJson, ListsCopiedInOrderAndTheDerivedFlags) {
  struct Case {
    RuleFacts facts;
    const char* json;
  };
  RuleFacts reads;
  reads.reads = {{"$flagd", "flagKey"}, {"a", "0"}, {"targetingKey"}};
  reads.operators = {"fractional", "val"};
  RuleFacts computed;
  computed.reads = {{"k"}};
  // This flag is what turns reads_complete to false: the set named reads also lists paths, yet it
  // stays complete because computed_reads is not set there.
  computed.computed_reads = true;
  RuleFacts opaque;
  opaque.custom_operators = {"ask", "tell"};
  opaque.deterministic = false;
  opaque.custom_reads = true;
  const Case cases[] = {
      {RuleFacts{},
       R"({"computed_reads":false,"custom_operators":[],"deterministic":true,"operators":[],"reads":[],)"
       R"("reads_complete":true,"reads_data":false})"},
      {reads,
       R"({"computed_reads":false,"custom_operators":[],"deterministic":true,"operators":["fractional","val"],)"
       R"("reads":[["$flagd","flagKey"],["a","0"],["targetingKey"]],"reads_complete":true,"reads_data":true})"},
      {computed,
       R"({"computed_reads":true,"custom_operators":[],"deterministic":true,"operators":[],"reads":[["k"]],)"
       R"("reads_complete":false,"reads_data":true})"},
      // A custom operator that reads data: incomplete and reading, with no path listed.
      {opaque,
       R"({"computed_reads":false,"custom_operators":["ask","tell"],"deterministic":false,"operators":[],)"
       R"("reads":[],"reads_complete":false,"reads_data":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_value_text(facts_to_json(c.facts)), c.json);
}

}  // namespace
}  // namespace keldra

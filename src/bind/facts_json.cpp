/*
 * Copies a rule's facts into a JSON object and derives two flags that tell a host how far the list
 * of reads can be relied on.
 */
#include "bind/facts_json.h"

#include <string>

namespace keldra {
namespace {

template <class Strings>
JsonValue string_array(const Strings& items) {
  JsonArray out;
  out.reserve(items.size());
  for (const auto& s : items) out.push_back(JsonValue(std::string(s)));
  return JsonValue(std::move(out));
}

}  // namespace

JsonValue facts_to_json(const RuleFacts& facts) {
  JsonArray reads;
  reads.reserve(facts.reads.size());
  for (const auto& path : facts.reads) reads.push_back(string_array(path));
  // `custom_reads` has no key of its own and shows only through the derived flags. With no listed
  // reads but a custom reader, `reads_complete` is false and `reads_data` true, since a read
  // cannot be ruled out.
  const bool opaque = facts.computed_reads || facts.custom_reads;
  JsonObject o;
  o.set("reads", JsonValue(std::move(reads)));
  o.set("computed_reads", JsonValue(facts.computed_reads));
  o.set("reads_complete", JsonValue(!opaque));
  o.set("reads_data", JsonValue(!facts.reads.empty() || opaque));
  o.set("operators", string_array(facts.operators));
  o.set("custom_operators", string_array(facts.custom_operators));
  o.set("deterministic", JsonValue(facts.deterministic));
  return JsonValue(std::move(o));
}

}  // namespace keldra

#include "bind/trace_json.h"

#include <algorithm>
#include <string_view>

#include "bind/structured_error.h"
#include "value/float_text.h"
#include "value/json_text.h"

namespace keldra {

namespace {

void put_string(std::string& out, std::string_view s) {
  StringOut o{out};
  put_json_string(o, s.data(), s.size());
}

void put_uint(std::string& out, uint64_t u) {
  char buf[kIntegerTextMax];
  out.append(buf, format_uint64(u, buf));
}

void put_key(std::string& out, std::string_view key) {
  put_string(out, key);
  out.push_back(':');
}

// Marks `watch` when a step's value is nested too deep for the thread's stack.
void write_step(const TraceStep& step, std::string& out, StackWatch& watch) {
  out.append("{\"step_id\":");
  put_uint(out, step.step_id);
  out.append(",\"node_id\":");
  put_uint(out, step.node_id);
  out.append(",\"context\":");
  if (!write_json_value(step.context, out)) watch.mark();
  out.append(",\"result\":");
  if (!step.result)
    out.append("null");
  else if (!write_json_value(*step.result, out))
    watch.mark();
  out.append(",\"error\":");
  if (step.error)
    put_string(out, *step.error);
  else
    out.append("null");
  if (step.iteration) {
    out.append(",\"iteration_index\":");
    put_uint(out, step.iteration->index);
    out.append(",\"iteration_total\":");
    put_uint(out, step.iteration->total);
  }
  out.push_back('}');
}

// {"id": pointer} in ascending id order; of repeated ids the last one listed wins.
void write_pointers(const std::vector<NodeLocation>& locations, std::string& out) {
  std::vector<const NodeLocation*> sorted;
  sorted.reserve(locations.size());
  for (const NodeLocation& l : locations) sorted.push_back(&l);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const NodeLocation* a, const NodeLocation* b) { return a->id < b->id; });
  out.push_back('{');
  bool first = true;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i + 1 < sorted.size() && sorted[i + 1]->id == sorted[i]->id) continue;
    if (!first) out.push_back(',');
    first = false;
    char buf[kIntegerTextMax];
    put_key(out, std::string_view(buf, format_uint64(sorted[i]->id, buf)));
    put_string(out, sorted[i]->pointer);
  }
  out.push_back('}');
}

// The document of a trace that could not be written: a JsonValue, so its
// keys come in ascending order.
std::string fallback_document(std::string_view reason) {
  JsonObject tree;
  tree.set("children", JsonValue(JsonArray{}));
  tree.set("expression", JsonValue(""));
  tree.set("id", JsonValue(JsonNumber::from_u64(0)));
  JsonObject doc;
  doc.set("error", JsonValue("the trace could not be serialised: " + std::string(reason)));
  doc.set("expression_tree", JsonValue(std::move(tree)));
  doc.set("result", JsonValue());
  doc.set("steps", JsonValue(JsonArray{}));
  return json_value_text(JsonValue(std::move(doc)));
}

}  // namespace

void expression_node_serialize(const ExpressionTreeNode& node, std::string& out, StackWatch& watch) {
  if (watch.exhausted()) return;
  out.append("{\"id\":");
  put_uint(out, node.id);
  out.append(",\"expression\":");
  put_string(out, node.expression);
  out.append(",\"children\":[");
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (i != 0) out.push_back(',');
    expression_node_serialize(node.children[i], out, watch);
  }
  out.append("]}");
}

std::string trace_to_json(const TraceOutput& output) {
  std::string out;
  out.reserve(128);
  out.append("{\"result\":");
  if (output.outcome.has_value())
    out.append(*output.outcome);
  else
    out.append("null");
  out.append(",\"expression_tree\":");
  StackWatch tree_watch;
  expression_node_serialize(output.expression_tree, out, tree_watch);
  if (tree_watch.hit()) return fallback_document(kRuleTooDeepForStack);
  out.append(",\"steps\":[");
  StackWatch steps_watch;
  for (size_t i = 0; i < output.steps.size(); ++i) {
    if (i != 0) out.push_back(',');
    write_step(output.steps[i], out, steps_watch);
  }
  out.push_back(']');
  if (steps_watch.hit()) return fallback_document(kDataTooDeepForStack);
  if (!output.outcome.has_value()) {
    out.append(",\"error\":");
    put_string(out, eval_error_text(output.outcome.error()));
    out.append(",\"structured_error\":");
    append_detailed_structured_error(output.outcome.error(), out);
  }
  if (output.program != nullptr) {
    out.append(",\"pointers\":");
    static const std::vector<NodeLocation> kNone;
    write_pointers(output.program->locations ? *output.program->locations : kNone, out);
  }
  out.push_back('}');
  return out;
}

}  // namespace keldra

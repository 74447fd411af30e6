#include "bind/trace_json.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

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

// Counts what a JSON text writer puts instead of keeping it.
struct CountOut {
  uint64_t bytes = 0;
  bool put(const char*, size_t n) {
    bytes += n;
    return true;
  }
};

// The bytes of `s` inside a JSON string, without the quotes.
uint64_t string_body_bytes(std::string_view s) {
  CountOut c;
  put_json_string(c, s.data(), s.size());
  return c.bytes - 2;
}

// The escaped length of every tree node's expression, from one pass over the
// root's text: the escape of a text is the escapes of its bytes, so a span's
// length is the difference of the lengths up to its two ends.
std::vector<uint64_t> expression_bytes(const ExpressionTree& tree) {
  std::vector<std::pair<size_t, size_t>> ends;  // (offset in the text, 2 * node + 0 begin / 1 end)
  ends.reserve(tree.nodes.size() * 2);
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    ends.emplace_back(tree.nodes[i].begin, 2 * i);
    ends.emplace_back(tree.nodes[i].end, 2 * i + 1);
  }
  std::sort(ends.begin(), ends.end());
  std::vector<uint64_t> at(ends.size());
  const std::string_view text = tree.text;
  size_t offset = 0;
  uint64_t escaped = 0;
  for (const auto& [end, slot] : ends) {
    escaped += string_body_bytes(text.substr(offset, end - offset));
    offset = end;
    at[slot] = escaped;
  }
  std::vector<uint64_t> bytes(tree.nodes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = at[2 * i + 1] - at[2 * i];
  return bytes;
}

// The escaped length of every place's pointer in the written form, parents
// first: a pointer is its parent's and the place's own segment.
std::vector<uint64_t> pointer_bytes(const SourcePointers& pointers) {
  std::vector<uint64_t> bytes(pointers.place_count(), 0);
  std::string segment;
  for (uint32_t p = SourcePointers::kRootPlace + 1; p < bytes.size(); ++p) {
    segment.clear();
    pointers.append_segment(p, SourcePointers::Form::Written, segment);
    bytes[p] = bytes[pointers.parent(p)] + string_body_bytes(segment);
  }
  return bytes;
}

// What the document holds besides the records it is written from: when the
// run failed, the error's text and its structured form.
struct Parts {
  std::string error;
  std::string structured_error;
};

// The written-form pointers of one node after the other. Consecutive nodes
// mostly share their leading places (ids count up in post-order), so the
// text of the last pointer is kept with the places it went through, and a
// node only adds the segments below the place it shares.
class PointerTexts {
 public:
  explicit PointerTexts(const SourcePointers& pointers)
      : pointers_(pointers), on_path_(pointers.place_count(), 0) {}

  std::string_view of(uint32_t place) {
    chain_.clear();
    uint32_t p = place;
    for (; p != SourcePointers::kRootPlace && on_path_[p] == 0; p = pointers_.parent(p)) chain_.push_back(p);
    const size_t keep = p == SourcePointers::kRootPlace ? 0 : on_path_[p];
    for (size_t i = keep; i < path_.size(); ++i) on_path_[path_[i].place] = 0;
    path_.resize(keep);
    text_.resize(keep == 0 ? 0 : path_.back().end);
    for (size_t i = chain_.size(); i-- > 0;) {
      pointers_.append_segment(chain_[i], SourcePointers::Form::Written, text_);
      path_.push_back(Step{chain_[i], text_.size()});
      on_path_[chain_[i]] = static_cast<uint32_t>(path_.size());
    }
    return text_;
  }

 private:
  struct Step {
    uint32_t place;
    size_t end;  // of its segment in text_
  };
  const SourcePointers& pointers_;
  std::vector<uint32_t> on_path_;  // per place: its position on path_ plus one, or 0
  std::vector<Step> path_;         // the places of the last pointer, root side first
  std::vector<uint32_t> chain_;
  std::string text_;
};

// Writes the document into a string.
struct DocumentSink {
  const TraceOutput& output;
  std::string& out;
  std::optional<PointerTexts> pointer_texts;
  void raw(std::string_view s) { out.append(s); }
  void steps() {
    for (size_t i = 0; i < output.steps.size(); ++i) {
      if (i != 0) out.push_back(',');
      write_trace_step(output.steps[i], out);
    }
  }
  void uint(uint64_t u) { put_uint(out, u); }
  void string(std::string_view s) { put_string(out, s); }
  void expression(size_t i) { put_string(out, output.expression_tree.expression(output.expression_tree.nodes[i])); }
  void pointer(const SourcePointers::Node& n) {
    if (!pointer_texts) pointer_texts.emplace(output.program->source_pointers);
    put_string(out, pointer_texts->of(n.place));
  }
};

// Counts the document's bytes; the expressions and pointers by their
// precomputed lengths.
struct CountSink {
  const std::vector<uint64_t>& expressions;
  const std::vector<uint64_t>& pointers;
  uint64_t steps_bytes;  // of the steps array's items
  uint64_t bytes = 0;
  void raw(std::string_view s) { bytes += s.size(); }
  void steps() { bytes += steps_bytes; }
  void uint(uint64_t u) {
    char buf[kIntegerTextMax];
    bytes += format_uint64(u, buf);
  }
  void string(std::string_view s) { bytes += string_body_bytes(s) + 2; }
  void expression(size_t i) { bytes += expressions[i] + 2; }
  void pointer(const SourcePointers::Node& n) { bytes += pointers[n.place] + 2; }
};

// The tree's node objects in pre-order, {"id","expression","children"} each.
template <class Sink>
void write_tree(const ExpressionTree& tree, Sink& sink) {
  if (tree.nodes.empty()) {
    sink.raw(R"({"id":0,"expression":"","children":[]})");
    return;
  }
  struct Open {
    uint32_t left;  // children still to come
    uint32_t total;
  };
  std::vector<Open> open;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (!open.empty()) {
      if (open.back().left != open.back().total) sink.raw(",");
      --open.back().left;
    }
    sink.raw(R"({"id":)");
    sink.uint(tree.nodes[i].id);
    sink.raw(R"(,"expression":)");
    sink.expression(i);
    sink.raw(R"(,"children":[)");
    const uint32_t children = tree.nodes[i].children;
    if (children != 0) {
      open.push_back(Open{children, children});
      continue;
    }
    sink.raw("]}");
    while (!open.empty() && open.back().left == 0) {
      sink.raw("]}");
      open.pop_back();
    }
  }
  for (; !open.empty(); open.pop_back()) sink.raw("]}");
}

// {"id": pointer} in ascending id order.
template <class Sink>
void write_pointers(const SourcePointers& pointers, Sink& sink) {
  sink.raw("{");
  if (pointers.has_written_form()) {
    for (size_t i = 0; i < pointers.node_count(); ++i) {
      const SourcePointers::Node& n = pointers.node(i);
      if (i != 0) sink.raw(",");
      sink.raw("\"");
      sink.uint(n.id);
      sink.raw("\":");
      sink.pointer(n);
    }
  }
  sink.raw("}");
}

template <class Sink>
void write_document(const TraceOutput& output, const Parts& parts, Sink& sink) {
  sink.raw(R"({"result":)");
  sink.raw(output.outcome.has_value() ? std::string_view(*output.outcome) : std::string_view("null"));
  sink.raw(R"(,"expression_tree":)");
  write_tree(output.expression_tree, sink);
  sink.raw(R"(,"steps":[)");
  sink.steps();
  sink.raw("]");
  if (!output.outcome.has_value()) {
    sink.raw(R"(,"error":)");
    sink.string(parts.error);
    sink.raw(R"(,"structured_error":)");
    sink.raw(parts.structured_error);
  }
  if (output.program != nullptr) {
    sink.raw(R"(,"pointers":)");
    write_pointers(output.program->source_pointers, sink);
  }
  sink.raw("}");
}

// Built as a JsonValue, so its keys come in ascending order.
std::string fallback_document(std::string_view reason) {
  std::string message = "the trace could not be serialised: ";
  message += reason;
  JsonObject tree;
  tree.set("id", JsonValue(0));
  tree.set("expression", JsonValue(""));
  tree.set("children", JsonValue(JsonArray{}));
  JsonObject doc;
  doc.set("result", JsonValue(nullptr));
  doc.set("expression_tree", JsonValue(std::move(tree)));
  doc.set("steps", JsonValue(JsonArray{}));
  doc.set("error", JsonValue(std::move(message)));
  std::string out;
  (void)write_json_value(JsonValue(std::move(doc)), out);
  return out;
}

std::string too_long_document(uint64_t max_bytes) {
  std::string reason = "trace document exceeds ";
  put_uint(reason, max_bytes);
  reason += " bytes";
  return fallback_document(reason);
}

}  // namespace

std::string trace_to_json(const TraceOutput& output, uint64_t max_bytes) {
  if (output.too_long) return too_long_document(max_bytes);
  uint64_t steps_bytes = output.steps.empty() ? 0 : output.steps.size() - 1;
  for (const TraceStep& step : output.steps) steps_bytes += trace_step_bytes(step);
  if (steps_bytes > max_bytes) return too_long_document(max_bytes);
  Parts parts;
  if (!output.outcome.has_value()) {
    parts.error = eval_error_text(output.outcome.error());
    append_detailed_structured_error(output.outcome.error(), parts.structured_error);
  }
  static const std::vector<uint64_t> kNone;
  const std::vector<uint64_t> expressions = expression_bytes(output.expression_tree);
  const std::vector<uint64_t> pointers =
      output.program != nullptr && output.program->source_pointers.has_written_form()
          ? pointer_bytes(output.program->source_pointers)
          : kNone;
  CountSink count{expressions, pointers, steps_bytes};
  write_document(output, parts, count);
  if (count.bytes > max_bytes) return too_long_document(max_bytes);

  std::string out;
  out.reserve(count.bytes);
  DocumentSink text{output, out, std::nullopt};
  write_document(output, parts, text);
  return out;
}

}  // namespace keldra

// The compile hook of `val` and `var`: a constant path becomes a Var node,
// split and parsed once here instead of at every evaluation.
#include <cmath>
#include <string>

#include "rules/arena/value/data_path.h"
#include "rules/arena/value/paths.h"
#include "rules/arena/value/scope_frame.h"
#include "rules/arena/value/scope_levels.h"
#include "rules/compile/hooks.h"
#include "value/float_text.h"
#include "value/text_form.h"

namespace keldra {

namespace {

// Exactly 2^63, which a double holds without rounding; path_component_of_node refuses floats from
// here up.
constexpr double kTwoPow63 = 9223372036854775808.0;
// Ceiling at which level_form_of_node clamps larger levels, so they stay large instead of wrapping
// to a small one.
constexpr uint32_t kMaxLevel = 0xFFFFFFFF;

// A number's display text ("2", "2.0", "2.5", "1e20").
std::string number_text(Number n) {
  // The buffer is filled while the string's length argument is evaluated, so it holds the text by
  // the time the constructor copies it.
  char buf[kDisplayFloatTextMax];
  return std::string(buf, number_display_text(n, buf));
}

// Takes a fresh id from the context, so callers settle first that the call compiles; a declined
// call uses up no id.
CompiledNode var_node(CompileContext& context, FrameSlot frame_slot, MetadataKind metadata_kind, uint32_t level,
                      std::vector<PathSegment> path, std::unique_ptr<CompiledNode> default_node = nullptr) {
  VarFields f;
  f.frame_slot = frame_slot;
  f.metadata_kind = metadata_kind;
  f.level = level;
  f.path = std::move(path);
  f.default_node = std::move(default_node);
  f.id = next_node_id(context);
  return CompiledNode::var(std::move(f));
}

// `{"var": []}` and `{"val": []}`: the whole current data.
CompiledNode empty_var_node(CompileContext& context) {
  return var_node(context, FrameSlot::None, MetadataKind::None, 0, {});
}

// The components of args[from..] as path segments, or none when one is not
// a constant component.
std::optional<std::vector<PathSegment>> path_components(const std::vector<CompiledNode>& args, size_t from) {
  // `from` must not exceed args.size(), or the unsigned subtraction below wraps. The arguments are
  // only read, so a caller that gets none still has them whole.
  std::vector<PathSegment> out;
  out.reserve(args.size() - from);
  for (size_t i = from; i < args.size(); ++i) {
    std::optional<PathSegment> s = path_component_of_node(args[i]);
    if (!s) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

// Tries a leading level form, then a list of components, then a single text. It never moves from
// `args`, so they are intact when it declines.
HookResult compile_val_path(std::vector<CompiledNode>& args, CompileContext& context) {
  if (args.empty()) return empty_var_node(context);
  if (const std::optional<uint32_t> level = level_form_of_node(args[0])) {
    const uint32_t w = *level;
    MetadataKind metadata = MetadataKind::None;
    // Metadata needs level 0 or an odd level and exactly one word after it: [[1], "index"] gives
    // Index, [[2], "index"] stays a plain path. The clamped maximum level is odd and so qualifies
    // too. The word is kept as a path segment either way.
    if (args.size() == 2 && (w == 0 || w % 2 == 1)) {
      const std::optional<std::string_view> word = literal_string_of(args[1]);
      if (word == "key") metadata = MetadataKind::Key;
      if (word == "index") metadata = MetadataKind::Index;
    }
    std::optional<std::vector<PathSegment>> path = path_components(args, 1);
    if (!path) return std::nullopt;
    return var_node(context, FrameSlot::None, metadata, w, std::move(*path));
  }
  const std::optional<std::string_view> first = literal_string_of(args[0]);
  // An empty `first` equals neither word, so a leading number leaves the slot at None. ["current",
  // "a"] gives CurrentPath, with "current" still the first segment.
  if (args.size() >= 2) {
    std::optional<std::vector<PathSegment>> path = path_components(args, 0);
    if (!path) return std::nullopt;
    const FrameSlot slot = first == "accumulator" ? FrameSlot::AccumulatorPath
                           : first == "current"   ? FrameSlot::CurrentPath
                                                  : FrameSlot::None;
    return var_node(context, slot, MetadataKind::None, 0, std::move(*path));
  }
  // A lone argument must be a non-empty constant text. It becomes one segment, without the dotted
  // split that `var` applies.
  if (!first || first->empty()) return std::nullopt;
  const FrameSlot slot = *first == "accumulator" ? FrameSlot::Accumulator
                         : *first == "current"   ? FrameSlot::Current
                                                 : FrameSlot::None;
  std::vector<PathSegment> path;
  path.push_back(path_segment_from_text(*first));
  return var_node(context, slot, MetadataKind::None, 0, std::move(path));
}

// A frame word ("current", "accumulator") followed by the rest of a dotted path.
std::vector<PathSegment> frame_word_path(std::string_view word, std::string_view rest) {
  std::vector<PathSegment> path = split_dotted_path(rest);
  // The word stays in front so that the path has the same layout as the one compile_val_path
  // builds for a frame slot.
  path.insert(path.begin(), PathSegment::key(std::string(word)));
  return path;
}

// The path of `var` with a constant text, and the frame slot it reads.
std::vector<PathSegment> var_text_path(std::string_view s, FrameSlot& slot) {
  constexpr std::string_view kCurrent = "current";
  constexpr std::string_view kAccumulator = "accumulator";
  std::vector<PathSegment> path;
  if (s == kCurrent || s == kAccumulator) {
    slot = s == kCurrent ? FrameSlot::Current : FrameSlot::Accumulator;
    path.push_back(PathSegment::key(std::string(s)));
  } else if (s.size() > kCurrent.size() && s.starts_with(kCurrent) && s[kCurrent.size()] == '.') {
    slot = FrameSlot::CurrentPath;
    path = frame_word_path(kCurrent, s.substr(kCurrent.size() + 1));
  } else if (s.size() > kAccumulator.size() && s.starts_with(kAccumulator) && s[kAccumulator.size()] == '.') {
    slot = FrameSlot::AccumulatorPath;
    path = frame_word_path(kAccumulator, s.substr(kAccumulator.size() + 1));
  } else {
    path = split_dotted_path(s);
  }
  return path;
}

}  // namespace

CompiledNode var_text_node(std::string_view text, CompileContext& context) {
  FrameSlot slot = FrameSlot::None;
  std::vector<PathSegment> path = var_text_path(text, slot);
  return var_node(context, slot, MetadataKind::None, 0, std::move(path));
}

// Accepts a constant text or a non-negative whole number. 2 and 2.0 both give index 2 with the
// text "2"; -1 and 2.5 give none.
std::optional<PathSegment> path_component_of_node(const CompiledNode& node) {
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr) return std::nullopt;
  if (v->is_string()) return path_segment_from_text(v->as_string());
  if (!v->is_number()) return std::nullopt;
  const Number n = v->as_number();
  uint64_t index = 0;
  if (n.is_int()) {
    if (n.int_value() < 0) return std::nullopt;
    index = static_cast<uint64_t>(n.int_value());
  } else {
    const double f = n.float_value();
    // These tests also make the cast below defined, since NaN, infinities and out-of-range values
    // are gone by then. -0.0 passes and becomes index 0.
    if (!std::isfinite(f) || f != std::trunc(f) || f < 0 || f >= kTwoPow63) return std::nullopt;
    index = static_cast<uint64_t>(f);
  }
  char buf[kIntegerTextMax];
  return PathSegment::index(std::string(buf, format_uint64(index, buf)), index);
}

// The one-element array may be a single literal or an Array node around a literal item; both are
// read alike.
std::optional<uint32_t> level_form_of_node(const CompiledNode& node) {
  const OwnedValue* element = nullptr;
  if (const OwnedValue* v = literal_value_of(node)) {
    if (v->is_array() && v->as_array().size() == 1) element = &v->as_array()[0];
  } else if (node.is(NodeKind::Array) && node.items().size() == 1) {
    element = literal_value_of(node.items()[0]);
  }
  if (element == nullptr || !element->is_number()) return std::nullopt;
  // Exactly the numbers the run-time level form takes (2^63 is none), so a
  // compiled path and a computed one read the same frame.
  const std::optional<int64_t> level = integral_number(element->as_number());
  if (!level) return std::nullopt;
  const uint64_t magnitude = level_magnitude(*level);
  // Clamps before narrowing: 5000000000 becomes 4294967295, where a bare cast would give
  // 705032704.
  return magnitude >= kMaxLevel ? kMaxLevel : static_cast<uint32_t>(magnitude);
}

// Returning none leaves an ordinary call, so `args` are moved from only once a node is certain to
// be returned.
HookResult val_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  CompileContext& context = call.context;
  if (call.name != "var") return compile_val_path(args, context);
  if (args.empty()) return empty_var_node(context);
  // After a level form, later arguments are path components, not a default as in the other forms
  // of `var`.
  if (level_form_of_node(args[0])) return compile_val_path(args, context);

  std::vector<PathSegment> path;
  FrameSlot slot = FrameSlot::None;
  const OwnedValue* first = literal_value_of(args[0]);
  if (first != nullptr && first->is_number()) {
    // The number goes through its text and the dotted split, so 2.5 is accepted here although
    // path_component_of_node refuses it.
    path = split_dotted_path(number_text(first->as_number()));
  } else if (first != nullptr && first->is_string()) {
    path = var_text_path(first->as_string(), slot);
  } else {
    // A path computed at run time: with a default it is VarDefault, without
    // one an ordinary call. Arguments past the default are never read.
    if (args.size() == 1) return std::nullopt;
    std::vector<CompiledNode> kept;
    kept.push_back(std::move(args[0]));
    kept.push_back(std::move(args[1]));
    args.clear();
    return CompiledNode::builtin(next_node_id(context), OperatorId::VarDefault, std::move(kept));
  }
  // `first` points into args[0], so the path has to be built before `args` is cleared. With a
  // single argument the default stays null.
  std::unique_ptr<CompiledNode> default_node;
  if (args.size() >= 2) default_node = std::make_unique<CompiledNode>(std::move(args[1]));
  args.clear();
  return var_node(context, slot, MetadataKind::None, 0, std::move(path), std::move(default_node));
}

}  // namespace keldra

#include "rules/compile/optimize/cse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "value/equality.h"

namespace keldra {

namespace {

// ---- hashing ----

class FxHasher {
 public:
  void word(uint64_t w) noexcept { h_ = (std::rotl(h_, 5) ^ w) * 0x517cc1b727220a95ULL; }

  // Complete little-endian words, then the zero-padded tail (also when
  // empty); `terminate` ends the text with 0xFF.
  void bytes(const uint8_t* p, size_t n, bool terminate) noexcept {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) word(load(p + i, 8));
    word(load(p + i, n - i));
    if (terminate) word(0xFF);
  }
  void text(std::string_view s) noexcept { bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size(), true); }

  uint64_t value() const noexcept { return h_; }

 private:
  static uint64_t load(const uint8_t* p, size_t n) noexcept {
    uint64_t w = 0;
    for (size_t k = 0; k < n; ++k) w |= uint64_t{p[k]} << (8 * k);
    return w;
  }
  uint64_t h_ = 0;
};

void hash_value(FxHasher& h, const OwnedValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: h.word(0); return;
    case ValueKind::Bool:
      h.word(1);
      h.word(v.as_bool() ? 1 : 0);
      return;
    case ValueKind::Number: {
      const Number n = v.as_number();
      h.word(n.is_int() ? 2 : 3);
      h.word(n.bits);
      return;
    }
    case ValueKind::String:
      h.word(4);
      h.text(v.as_string());
      return;
    case ValueKind::Array:
      h.word(5);
      h.word(v.as_array().size());
      for (const OwnedValue& e : v.as_array()) hash_value(h, e);
      return;
    case ValueKind::Object:
      h.word(6);
      h.word(v.as_object().size());
      for (const OwnedEntry& e : v.as_object()) {
        h.text(e.key);
        hash_value(h, e.value);
      }
      return;
    case ValueKind::DateTime: {
      const DateTimeValue dt = v.as_datetime();
      h.word(7);
      h.word(static_cast<uint64_t>(static_cast<int64_t>(dt.date)));
      h.word(dt.secs);
      h.word(dt.nanos);
      h.word(dt.kind);
      if (dt.kind == 1) h.word(static_cast<uint64_t>(static_cast<int64_t>(dt.offset)));
      return;
    }
    case ValueKind::Duration: {
      const Duration d = v.as_duration();
      h.word(8);
      h.word(static_cast<uint64_t>(d.secs));
      h.word(static_cast<uint64_t>(static_cast<int64_t>(d.nanos)));
      return;
    }
    case ValueKind::Tensor: {
      const OwnedTensor& t = *v.as_tensor();
      h.word(9);
      h.text(dtype_name(t.dtype));
      h.word(t.shape.size());
      for (uint64_t d : t.shape) h.word(d);
      h.word(0);
      h.word(t.byte_len);
      h.bytes(t.data(), static_cast<size_t>(t.byte_len), false);
      return;
    }
  }
}

void hash_segments(FxHasher& h, const std::vector<PathSegment>& path) {
  h.word(path.size());
  for (const PathSegment& s : path) {
    h.word(s.is_index() ? 1 : 0);
    h.text(s.text());
    if (s.is_index()) h.word(s.array_index());
  }
}

// ---- analysis ----

struct BranchStep {
  const CompiledNode* if_node;
  uint32_t index;
};
using BranchPath = std::vector<BranchStep>;

struct Summary {
  uint64_t hash = 0;
  uint64_t size = 1;
  bool is_pure = true;
  bool has_iteration = false;
};

struct Candidate {
  const CompiledNode* node;
  BranchPath path;
  uint64_t hash;
  uint64_t preorder;
};

struct Analysis {
  std::vector<Candidate> candidates;
  BranchPath path;
  uint64_t next_preorder = 0;
};


// The children of an `if` that are branches: the only argument, every odd
// position, and the last one of an odd count (the else branch).
bool is_if_branch(size_t i, size_t count) { return count == 1 || i % 2 == 1 || (count % 2 == 1 && i + 1 == count); }

Summary analyze(const CompiledNode& node_in, bool may_be_candidate, Analysis& state);

// Adds a child's summary to its parent's; the child's hash goes into the
// parent's hash where the parent's row puts it.
void add_child(Summary& parent, FxHasher& h, const Summary& child) {
  parent.size += child.size;
  parent.is_pure = parent.is_pure && child.is_pure;
  parent.has_iteration = parent.has_iteration || child.has_iteration;
  h.word(child.hash);
}

Summary analyze(const CompiledNode& node_in, bool may_be_candidate, Analysis& state) {
  const CompiledNode* np = &node_in;
  while (np->is(NodeKind::Shared)) np = &np->shared_node().node;
  const CompiledNode& node = *np;
  const uint64_t preorder = state.next_preorder++;

  Summary s;
  FxHasher h;
  switch (node.kind()) {
    case NodeKind::Literal: hash_value(h, node.literal_value()); break;
    case NodeKind::Array:
      h.word(1);
      h.word(node.items().size());
      for (const CompiledNode& item : node.items()) add_child(s, h, analyze(item, may_be_candidate, state));
      break;
    case NodeKind::Builtin: {
      const OperatorTraits& traits = operator_traits(node.op());
      s.is_pure = traits.effect == OperatorEffect::Pure && !traits.never_shared;
      s.has_iteration = traits.scoped_arg.kind == ScopedArg::Kind::AtIndex;
      const std::vector<CompiledNode>& args = node.args();
      const bool is_if = node.op() == OperatorId::If;
      h.word(2);
      h.word(static_cast<uint8_t>(node.op()));
      h.word(args.size());
      for (size_t i = 0; i < args.size(); ++i) {
        const bool child_may = may_be_candidate && !is_scoped_argument(traits.scoped_arg, i, args.size());
        const bool branch = is_if && is_if_branch(i, args.size());
        if (branch) state.path.push_back(BranchStep{&node, static_cast<uint32_t>(i)});
        add_child(s, h, analyze(args[i], child_may, state));
        if (branch) state.path.pop_back();
      }
      break;
    }
    case NodeKind::Custom: {
      const CustomCall& call = node.custom_call();
      s.is_pure = false;
      h.word(3);
      h.text(call.name);
      h.word(call.args.size());
      for (const CompiledNode& arg : call.args) add_child(s, h, analyze(arg, may_be_candidate, state));
      break;
    }
    case NodeKind::Object: {
      const TemplateObject& object = node.template_object();
      s.is_pure = false;
      h.word(4);
      h.word(object.entries.size());
      if (object.key_escape != kNoKeyEscape) {
        h.word(1);
        h.word(object.key_escape);
      } else {
        h.word(0);
      }
      for (const TemplateEntry& e : object.entries) {
        h.text(e.key);
        add_child(s, h, analyze(e.value, may_be_candidate, state));
      }
      break;
    }
    case NodeKind::Var:
      h.word(5);
      h.word(node.level());
      hash_segments(h, node.path());
      h.word(static_cast<uint8_t>(node.frame_slot()));
      h.word(static_cast<uint8_t>(node.metadata_kind()));
      if (const CompiledNode* d = node.default_node()) {
        h.word(1);
        add_child(s, h, analyze(*d, may_be_candidate, state));
      } else {
        h.word(0);
      }
      break;
    case NodeKind::Exists:
      h.word(6);
      h.word(node.exists_path().level);
      hash_segments(h, node.exists_path().path);
      break;
    case NodeKind::Throw:
      s.is_pure = false;
      h.word(7);
      hash_value(h, node.thrown().value);
      break;
    case NodeKind::Missing: {
      const MissingPaths& m = node.missing_paths();
      h.word(8);
      h.word(m.items.size());
      for (const MissingItem& item : m.items) {
        if (const ConstantPath* c = std::get_if<ConstantPath>(&item)) {
          h.word(0);
          h.text(c->text);
        } else {
          h.word(1);
          add_child(s, h, analyze(std::get<CompiledNode>(item), may_be_candidate, state));
        }
      }
      break;
    }
    case NodeKind::MissingSome: {
      const MissingSomeSpec& m = node.missing_some_spec();
      h.word(9);
      if (const uint64_t* count = std::get_if<uint64_t>(&m.minimum)) {
        h.word(0);
        h.word(*count);
      } else {
        h.word(1);
        add_child(s, h, analyze(std::get<CompiledNode>(m.minimum), may_be_candidate, state));
      }
      if (const auto* paths = std::get_if<std::vector<ConstantPath>>(&m.paths)) {
        h.word(0);
        h.word(paths->size());
        for (const ConstantPath& p : *paths) h.text(p.text);
      } else {
        h.word(1);
        add_child(s, h, analyze(std::get<CompiledNode>(m.paths), may_be_candidate, state));
      }
      break;
    }
    case NodeKind::ArityError:
      s.is_pure = false;
      h.word(10);
      h.text(node.arity_operator());
      hash_value(h, node.arity_argument());
      break;
    case NodeKind::Shared: break;  // followed above
  }
  s.hash = h.value();
  if (may_be_candidate && node.is(NodeKind::Builtin) && s.is_pure && (s.size >= 8 || s.has_iteration))
    state.candidates.push_back(Candidate{&node, state.path, s.hash, preorder});
  return s;
}

// ---- grouping and slots ----

struct CseClass {
  std::vector<const BranchPath*> occurrences;
  const CompiledNode* representative;
  bool shared = false;
  uint16_t slot = 0;
};

// Two occurrences exclude each other when some `if` lies on both paths
// with different branches.
bool conflict(const BranchPath& a, const BranchPath& b) {
  for (const BranchStep& x : a)
    for (const BranchStep& y : b)
      if (x.if_node == y.if_node && x.index != y.index) return true;
  return false;
}

bool has_compatible_pair(const CseClass& c) {
  for (size_t i = 0; i < c.occurrences.size(); ++i)
    for (size_t j = i + 1; j < c.occurrences.size(); ++j)
      if (!conflict(*c.occurrences[i], *c.occurrences[j])) return true;
  return false;
}

// ---- rewriting ----

struct Rewrite {
  const std::unordered_map<const CompiledNode*, size_t>& class_of;
  const std::vector<CseClass>& classes;
};

void rewrite(CompiledNode& node_in, const Rewrite& rw) {
  CompiledNode* node = &node_in;
  while (node->is(NodeKind::Shared)) node = &node->shared_node().node;
  const auto it = rw.class_of.find(node);
  if (it != rw.class_of.end() && rw.classes[it->second].shared) {
    auto shared = std::make_unique<SharedNode>();
    shared->slot = rw.classes[it->second].slot;
    shared->node = std::move(*node);
    *node = CompiledNode::shared(std::move(shared));
    node = &node->shared_node().node;
  }
  switch (node->kind()) {
    case NodeKind::Builtin: {
      const ScopedArg& scoped = operator_traits(node->op()).scoped_arg;
      std::vector<CompiledNode>& args = node->args();
      for (size_t i = 0; i < args.size(); ++i)
        if (!is_scoped_argument(scoped, i, args.size())) rewrite(args[i], rw);
      return;
    }
    case NodeKind::Array:
      for (CompiledNode& item : node->items()) rewrite(item, rw);
      return;
    case NodeKind::Custom:
      for (CompiledNode& arg : node->custom_call().args) rewrite(arg, rw);
      return;
    case NodeKind::Object:
      for (TemplateEntry& e : node->template_object().entries) rewrite(e.value, rw);
      return;
    case NodeKind::Var:
      if (CompiledNode* d = node->default_node()) rewrite(*d, rw);
      return;
    case NodeKind::Missing:
      for (MissingItem& item : node->missing_paths().items)
        if (CompiledNode* n = std::get_if<CompiledNode>(&item)) rewrite(*n, rw);
      return;
    case NodeKind::MissingSome: {
      MissingSomeSpec& m = node->missing_some_spec();
      if (CompiledNode* n = std::get_if<CompiledNode>(&m.minimum)) rewrite(*n, rw);
      if (CompiledNode* n = std::get_if<CompiledNode>(&m.paths)) rewrite(*n, rw);
      return;
    }
    default: return;
  }
}

bool tensors_equal(const SharedTensor& a, const SharedTensor& b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return a->dtype == b->dtype && a->shape == b->shape && a->byte_len == b->byte_len &&
         (a->byte_len == 0 || std::memcmp(a->data(), b->data(), static_cast<size_t>(a->byte_len)) == 0);
}

template <class T, class Eq>
bool lists_equal(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

bool nodes_equal(const CompiledNode& a, const CompiledNode& b) { return nodes_structurally_equal(a, b); }

bool constant_paths_equal(const ConstantPath& a, const ConstantPath& b) { return a.text == b.text; }

// Both constant and equal, or both nodes and structurally equal.
template <class C, class Eq>
bool node_or_constant_equal(const std::variant<CompiledNode, C>& a, const std::variant<CompiledNode, C>& b, Eq eq) {
  if (a.index() != b.index()) return false;
  if (const CompiledNode* n = std::get_if<CompiledNode>(&a)) return nodes_structurally_equal(*n, std::get<CompiledNode>(b));
  return eq(std::get<C>(a), std::get<C>(b));
}

}  // namespace

bool literal_node_equals(const OwnedValue& a, const OwnedValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Number: {
      const Number x = a.as_number(), y = b.as_number();
      return x.is_int() == y.is_int() && x.bits == y.bits;
    }
    case ValueKind::String: return a.as_string() == b.as_string();
    case ValueKind::Array: return lists_equal(a.as_array(), b.as_array(), literal_node_equals);
    case ValueKind::Object:
      return lists_equal(a.as_object(), b.as_object(), [](const OwnedEntry& x, const OwnedEntry& y) {
        return x.key == y.key && literal_node_equals(x.value, y.value);
      });
    case ValueKind::DateTime: {
      const DateTimeValue x = a.as_datetime(), y = b.as_datetime();
      return x.date == y.date && x.secs == y.secs && x.nanos == y.nanos && x.kind == y.kind &&
             (x.kind != 1 || x.offset == y.offset);
    }
    case ValueKind::Duration: {
      const Duration x = a.as_duration(), y = b.as_duration();
      return x.secs == y.secs && x.nanos == y.nanos;
    }
    case ValueKind::Tensor: return tensors_equal(a.as_tensor(), b.as_tensor());
  }
  return false;
}

bool nodes_structurally_equal(const CompiledNode& a, const CompiledNode& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case NodeKind::Literal: return literal_node_equals(a.literal_value(), b.literal_value());
    case NodeKind::Array: return lists_equal(a.items(), b.items(), nodes_equal);
    case NodeKind::Builtin: return a.op() == b.op() && lists_equal(a.args(), b.args(), nodes_equal);
    case NodeKind::Var: {
      if (a.level() != b.level() || a.path() != b.path() || a.frame_slot() != b.frame_slot() ||
          a.metadata_kind() != b.metadata_kind())
        return false;
      const CompiledNode* da = a.default_node();
      const CompiledNode* db = b.default_node();
      if ((da == nullptr) != (db == nullptr)) return false;
      return da == nullptr || nodes_structurally_equal(*da, *db);
    }
    case NodeKind::Exists:
      return a.exists_path().level == b.exists_path().level && a.exists_path().path == b.exists_path().path;
    case NodeKind::Throw: return literal_node_equals(a.thrown().value, b.thrown().value);
    case NodeKind::Missing:
      return lists_equal(a.missing_paths().items, b.missing_paths().items, [](const MissingItem& x, const MissingItem& y) {
        return node_or_constant_equal(x, y, constant_paths_equal);
      });
    case NodeKind::MissingSome: {
      const MissingSomeSpec& x = a.missing_some_spec();
      const MissingSomeSpec& y = b.missing_some_spec();
      return node_or_constant_equal(x.minimum, y.minimum, [](uint64_t p, uint64_t q) { return p == q; }) &&
             node_or_constant_equal(x.paths, y.paths, [](const std::vector<ConstantPath>& p, const std::vector<ConstantPath>& q) {
               return lists_equal(p, q, constant_paths_equal);
             });
    }
    case NodeKind::Custom:
      return a.custom_call().name == b.custom_call().name && lists_equal(a.custom_call().args, b.custom_call().args, nodes_equal);
    case NodeKind::Object: {
      const TemplateObject& x = a.template_object();
      const TemplateObject& y = b.template_object();
      return x.key_escape == y.key_escape && lists_equal(x.entries, y.entries, [](const TemplateEntry& p, const TemplateEntry& q) {
               return p.key == q.key && nodes_structurally_equal(p.value, q.value);
             });
    }
    case NodeKind::ArityError:
      return a.arity_operator() == b.arity_operator() && owned_equals(a.arity_argument(), b.arity_argument());
    case NodeKind::Shared:
      return a.shared_node().slot == b.shared_node().slot && nodes_structurally_equal(a.shared_node().node, b.shared_node().node);
  }
  return false;
}

uint16_t eliminate_common_subexpressions(CompiledNode& root, CompileContext&, const EngineCore&) {
  Analysis state;
  analyze(root, true, state);
  if (state.candidates.empty()) return 0;
  std::sort(state.candidates.begin(), state.candidates.end(),
            [](const Candidate& x, const Candidate& y) { return x.preorder < y.preorder; });

  std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
  std::unordered_map<const CompiledNode*, size_t> class_of;
  std::vector<CseClass> classes;
  for (const Candidate& c : state.candidates) {
    std::vector<size_t>& bucket = by_hash[c.hash];
    size_t found = classes.size();
    for (size_t k : bucket) {
      if (nodes_structurally_equal(*classes[k].representative, *c.node)) {
        found = k;
        break;
      }
    }
    if (found == classes.size()) {
      classes.push_back(CseClass{{}, c.node});
      bucket.push_back(found);
    }
    classes[found].occurrences.push_back(&c.path);
    class_of.emplace(c.node, found);
  }

  uint16_t counter = 0;
  for (CseClass& c : classes) {
    if (counter == 0xFFFF) break;
    if (c.occurrences.size() < 2 || !has_compatible_pair(c)) continue;
    c.shared = true;
    c.slot = counter++;
  }
  if (counter == 0) return 0;
  rewrite(root, Rewrite{class_of, classes});
  return counter;
}

}  // namespace keldra

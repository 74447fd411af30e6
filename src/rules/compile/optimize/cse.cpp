#include "rules/compile/optimize/cse.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "rules/compile/node_walk.h"
#include "value/equality.h"
#include "value/stack_limit.h"

namespace keldra {

namespace {

// ---- exact keys and canonical ids ----

inline constexpr uint32_t kNoCanonicalId = 0xFFFFFFFF;

// FxHash word step.
uint64_t hash_word(uint64_t h, uint64_t w) noexcept { return (std::rotl(h, 5) ^ w) * 0x517cc1b727220a95ULL; }

// Spreads every bit of the hash over the top bits a table index takes (the
// word steps leave keys that differ in one small number clustered there).
uint64_t hash_finish(uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

// Appends the words of a node's exact key: two subtrees are structurally
// equal exactly when their keys are. Small fields share a word, texts are
// written with their length (so no two keys run into each other), and the
// children's canonical ids of an array or a call go two to a word.
class KeyWriter {
 public:
  // With `on` clear nothing is written: the node needs no key. A value nested
  // too deep for the thread's stack marks `watch` (its key is then unusable).
  KeyWriter(std::vector<uint64_t>& words, bool on, StackWatch& watch) : words_(words), watch_(watch), on_(on) {}

  void word(uint64_t w) {
    if (on_) words_.push_back(w);
  }

  // A small tag and a field of up to 56 bits in one word.
  void tagged(uint8_t tag, uint64_t field) { word(tag | field << 8); }

  // The next child's id of a list of children, paired with the one before.
  void child(uint32_t id) {
    if (half_) {
      word(*half_ | uint64_t{id} << 32);
      half_.reset();
    } else {
      half_ = id;
    }
  }
  void end_children() {
    if (half_) word(*half_);
    half_.reset();
  }

  // The tag and the length, then the bytes in words (the last one zero-padded).
  void bytes(uint8_t tag, const uint8_t* p, size_t n) {
    tagged(tag, n);
    if (!on_) return;
    for (size_t i = 0; i < n; i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, p + i, std::min<size_t>(8, n - i));
      word(w);
    }
  }
  void text(uint8_t tag, std::string_view s) { bytes(tag, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  // Equal keys exactly for the values `literal_node_equals` calls equal.
  void value(const OwnedValue& v) {
    switch (v.kind()) {
      case ValueKind::Null: tagged(0, 0); return;
      case ValueKind::Bool: tagged(1, v.as_bool() ? 1 : 0); return;
      case ValueKind::Number: {
        const Number n = v.as_number();
        tagged(n.is_int() ? 2 : 3, 0);
        word(n.bits);
        return;
      }
      case ValueKind::String: text(4, v.as_string()); return;
      case ValueKind::Array:
        tagged(5, v.as_array().size());
        if (watch_.exhausted()) return;
        for (const OwnedValue& e : v.as_array()) value(e);
        return;
      case ValueKind::Object:
        tagged(6, v.as_object().size());
        if (watch_.exhausted()) return;
        for (const OwnedEntry& e : v.as_object()) {
          text(0, e.key);
          value(e.value);
        }
        return;
      case ValueKind::DateTime: {
        const DateTimeValue dt = v.as_datetime();
        tagged(7, dt.kind);
        word(static_cast<uint32_t>(dt.date) | uint64_t{dt.secs} << 32);
        // The offset counts only with one.
        word(dt.nanos | uint64_t{dt.kind == 1 ? static_cast<uint32_t>(dt.offset) : 0u} << 32);
        return;
      }
      case ValueKind::Duration: {
        const Duration d = v.as_duration();
        tagged(8, 0);
        word(static_cast<uint64_t>(d.secs));
        word(static_cast<uint32_t>(d.nanos));
        return;
      }
      case ValueKind::Tensor: {
        const SharedTensor& t = v.as_tensor();
        tagged(9, t ? 1 : 0);
        if (!t) return;
        tagged(static_cast<uint8_t>(t->dtype), t->shape.size());
        for (uint64_t d : t->shape) word(d);
        bytes(0, t->data(), static_cast<size_t>(t->byte_len));
        return;
      }
    }
  }

  void segments(const std::vector<PathSegment>& path) {
    word(path.size());
    for (const PathSegment& s : path) {
      text(s.is_index() ? 1 : 0, s.text());
      if (s.is_index()) word(s.array_index());  // the key form's is always 0
    }
  }

 private:
  std::vector<uint64_t>& words_;
  StackWatch& watch_;
  std::optional<uint32_t> half_;
  bool on_;
};

// Canonical ids of exact keys: one id per distinct key. Keys live in an
// open-addressed table, each within a window of kWindow slots from the place
// its hash names; a key whose window is full goes to an ordered map instead.
// A lookup therefore costs at most one window and one logarithmic search,
// however the hashes fall: crafted keys can fill windows or share hashes,
// but never make one lookup scan the others.
class CanonicalIds {
 public:
  CanonicalIds() : slots_(kStartSlots) {}

  uint32_t intern(std::span<const uint64_t> key, uint64_t& work) {
    const uint64_t h = key_hash(key);
    work += key.size();
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0, at = home(h); i < kWindow; ++i, at = (at + 1) & mask) {
      ++work;
      const Slot& slot = slots_[at];
      // Keys are never removed, so a key in the table lies before the first
      // empty slot of its window, and one in the overflow map has a full window.
      if (slot.id == kNoCanonicalId) return place(at, h, key);
      if (slot.hash == h && slot.length == key.size()) {
        work += key.size();
        if (std::equal(key.begin(), key.end(), words_.begin() + static_cast<std::ptrdiff_t>(slot.offset)))
          return slot.id;
      }
    }
    work += key.size() * std::bit_width(overflow_.size());
    const auto [it, added] = overflow_.try_emplace(std::vector<uint64_t>(key.begin(), key.end()), next_);
    if (added) ++next_;
    return it->second;
  }

  uint32_t size() const noexcept { return next_; }

 private:
  static constexpr size_t kWindow = 32;
  static constexpr size_t kStartSlots = 64;

  struct Slot {
    uint64_t hash = 0;
    size_t offset = 0;  // of the key in words_
    uint32_t length = 0;
    uint32_t id = kNoCanonicalId;
  };

  static uint64_t key_hash(std::span<const uint64_t> key) noexcept {
    uint64_t h = 0;
    for (uint64_t w : key) h = hash_word(h, w);
    return hash_finish(h);
  }

  // The slot a hash names: its top bits.
  size_t home(uint64_t h) const noexcept { return static_cast<size_t>(h >> (64 - std::countr_zero(slots_.size()))); }

  // The first empty slot in the hash's window, if any.
  std::optional<size_t> free_slot(uint64_t h) const noexcept {
    const size_t mask = slots_.size() - 1;
    for (size_t i = 0, at = home(h); i < kWindow; ++i, at = (at + 1) & mask)
      if (slots_[at].id == kNoCanonicalId) return at;
    return std::nullopt;
  }

  uint32_t place(size_t at, uint64_t h, std::span<const uint64_t> key) {
    const uint32_t id = next_++;
    slots_[at] = Slot{h, words_.size(), static_cast<uint32_t>(key.size()), id};
    words_.insert(words_.end(), key.begin(), key.end());
    if (++used_ * 2 > slots_.size()) grow();
    return id;
  }

  // Twice the slots, every key placed again: the table's first, then those
  // of the overflow map whose windows now have room.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id == kNoCanonicalId) continue;
      if (const std::optional<size_t> at = free_slot(slot.hash)) {
        slots_[*at] = slot;
      } else {
        const auto first = words_.begin() + static_cast<std::ptrdiff_t>(slot.offset);
        overflow_.emplace(std::vector<uint64_t>(first, first + slot.length), slot.id);
        --used_;
      }
    }
    for (auto it = overflow_.begin(); it != overflow_.end();) {
      const uint64_t h = key_hash(it->first);
      const std::optional<size_t> at = free_slot(h);
      if (!at) {
        ++it;
        continue;
      }
      slots_[*at] = Slot{h, words_.size(), static_cast<uint32_t>(it->first.size()), it->second};
      words_.insert(words_.end(), it->first.begin(), it->first.end());
      ++used_;
      it = overflow_.erase(it);
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
  std::vector<uint64_t> words_;
  // Keys in word order, looked up by a span of words as well.
  struct WordsLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
  };
  std::map<std::vector<uint64_t>, uint32_t, WordsLess> overflow_;
  uint32_t next_ = 0;
};

// ---- branch paths ----

// The branch paths of the analysis form a tree: each step (an `if` node and
// one of its branch arguments) is a node whose parent is the step before it,
// and a path is the way from the root (the empty path) to its last step.
// `jump` points further up (skew-binary jump pointers), so climbing to any
// depth takes logarithmically many moves.
struct BranchStep {
  const CompiledNode* if_node;
  uint32_t parent;
  uint32_t jump;
  uint32_t depth;
};

class BranchTree {
 public:
  BranchTree() { steps_.push_back(BranchStep{nullptr, 0, 0, 0}); }

  uint32_t current() const noexcept { return current_; }

  // Each branch of each `if` is entered once, so every push makes a new step.
  void push(const CompiledNode* if_node) {
    const BranchStep p = steps_[current_];
    const BranchStep pj = steps_[p.jump];
    const uint32_t jump = p.depth - pj.depth == pj.depth - steps_[pj.jump].depth ? pj.jump : current_;
    steps_.push_back(BranchStep{if_node, current_, jump, p.depth + 1});
    current_ = static_cast<uint32_t>(steps_.size() - 1);
  }
  void pop() noexcept { current_ = steps_[current_].parent; }

  // Two occurrences exclude each other when some `if` lies on both paths
  // with different branches: where the paths part, both go on into
  // branches of the same `if`.
  bool conflict(uint32_t a, uint32_t b, uint64_t& work) const {
    if (steps_[a].depth > steps_[b].depth) std::swap(a, b);
    b = ancestor_at(b, steps_[a].depth, work);
    if (a == b) return false;  // one path goes on from the other
    while (steps_[a].parent != steps_[b].parent) {
      ++work;
      // At equal depths the jumps reach equal depths.
      if (steps_[a].jump != steps_[b].jump) {
        a = steps_[a].jump;
        b = steps_[b].jump;
      } else {
        a = steps_[a].parent;
        b = steps_[b].parent;
      }
    }
    return steps_[a].if_node == steps_[b].if_node;
  }

 private:
  uint32_t ancestor_at(uint32_t s, uint32_t depth, uint64_t& work) const {
    while (steps_[s].depth > depth) {
      ++work;
      s = steps_[steps_[s].jump].depth >= depth ? steps_[s].jump : steps_[s].parent;
    }
    return s;
  }

  std::vector<BranchStep> steps_;
  uint32_t current_ = 0;
};

// ---- analysis ----

// Of one node's subtree. Only pure subtrees get a canonical id: no candidate
// contains an impure node.
struct Summary {
  uint32_t id = kNoCanonicalId;
  uint64_t size = 1;
  bool is_pure = true;
  bool has_iteration = false;
};

// A call that may be shared, in pre-order; its id stays kNoCanonicalId when
// the call turns out to be no candidate.
struct Candidate {
  const CompiledNode* node;
  uint32_t branch;  // the last step of its branch path
  uint32_t id;
};

struct Analysis {
  std::vector<Candidate> candidates;
  BranchTree branches;
  CanonicalIds ids;
  // The keys under construction, innermost last: a node's key is written
  // after its ancestors' partial keys and cut off once interned.
  std::vector<uint64_t> keys;
  uint64_t work = 0;
  StackWatch watch;  // the analysis stops where the thread's stack has no room for another level
};

// The children of an `if` that are branches: the only argument, every odd
// position, and the last one of an odd count (the else branch).
bool is_if_branch(size_t i, size_t count) { return count == 1 || i % 2 == 1 || (count % 2 == 1 && i + 1 == count); }

Summary analyze(const CompiledNode& node_in, bool may_be_candidate, bool keyed, Analysis& state);

// Adds a child's summary to its parent's; returns the child's id.
uint32_t add_child(Summary& parent, const Summary& child) {
  parent.size += child.size;
  parent.is_pure = parent.is_pure && child.is_pure;
  parent.has_iteration = parent.has_iteration || child.has_iteration;
  return child.id;
}

// A call that may be shared: a candidate itself if its whole subtree is pure.
bool may_share(const CompiledNode& node, bool may_be_candidate) {
  if (!may_be_candidate || !node.is(NodeKind::Builtin)) return false;
  const OperatorTraits& traits = operator_traits(node.op());
  return traits.effect == OperatorEffect::Pure && !traits.never_shared;
}

// `keyed`: some node above may be a candidate, so this one needs a key; a
// node no possible candidate holds (the items of a top-level array, say)
// needs none.
Summary analyze(const CompiledNode& node_in, bool may_be_candidate, bool keyed, Analysis& state) {
  if (state.watch.exhausted()) return Summary{};
  const CompiledNode* np = &node_in;
  while (np->is(NodeKind::Shared)) np = &np->shared_node().node;
  const CompiledNode& node = *np;
  ++state.work;

  Summary s;
  // A call that may be shared takes its place among the candidates now, so
  // that they stand in pre-order without a sort.
  const bool shareable = may_share(node, may_be_candidate);
  const size_t candidate = state.candidates.size();
  if (shareable) state.candidates.push_back(Candidate{&node, state.branches.current(), kNoCanonicalId});
  keyed = keyed || shareable;
  const size_t key_start = state.keys.size();
  KeyWriter key(state.keys, keyed, state.watch);
  const auto sub = [&](const CompiledNode& child, bool child_may) {
    return add_child(s, analyze(child, child_may, keyed, state));
  };
  const uint8_t kind = static_cast<uint8_t>(node.kind());
  switch (node.kind()) {
    case NodeKind::Literal:
      key.tagged(kind, 0);
      if (keyed) key.value(node.literal_value());
      break;
    case NodeKind::Array:
      key.tagged(kind, node.items().size());
      for (const CompiledNode& item : node.items()) key.child(sub(item, may_be_candidate));
      key.end_children();
      break;
    case NodeKind::Builtin: {
      const OperatorTraits& traits = operator_traits(node.op());
      s.is_pure = traits.effect == OperatorEffect::Pure && !traits.never_shared;
      s.has_iteration = traits.scoped_arg.kind == ScopedArg::Kind::AtIndex;
      const std::vector<CompiledNode>& args = node.args();
      const bool is_if = node.op() == OperatorId::If;
      key.tagged(kind, static_cast<uint8_t>(node.op()) | uint64_t{args.size()} << 8);
      for (size_t i = 0; i < args.size(); ++i) {
        const bool child_may = may_be_candidate && !is_scoped_argument(traits.scoped_arg, i, args.size());
        const bool branch = is_if && is_if_branch(i, args.size());
        if (branch) state.branches.push(&node);
        key.child(sub(args[i], child_may));
        if (branch) state.branches.pop();
      }
      key.end_children();
      break;
    }
    case NodeKind::Var: {
      const CompiledNode* d = node.default_node();
      key.tagged(kind, uint64_t{static_cast<uint8_t>(node.frame_slot())} |
                           uint64_t{static_cast<uint8_t>(node.metadata_kind())} << 8 | uint64_t{d != nullptr} << 16 |
                           uint64_t{node.level()} << 24);
      key.segments(node.path());
      if (d != nullptr) key.word(sub(*d, may_be_candidate));
      break;
    }
    case NodeKind::Exists:
      key.tagged(kind, node.exists_path().level);
      key.segments(node.exists_path().path);
      break;
    case NodeKind::Missing: {
      const MissingPaths& m = node.missing_paths();
      key.tagged(kind, m.items.size());
      for (const MissingItem& item : m.items) {
        if (const ConstantPath* c = std::get_if<ConstantPath>(&item)) {
          key.text(0, c->text);
        } else {
          key.tagged(1, sub(std::get<CompiledNode>(item), may_be_candidate));
        }
      }
      break;
    }
    case NodeKind::MissingSome: {
      const MissingSomeSpec& m = node.missing_some_spec();
      key.tagged(kind, 0);
      if (const uint64_t* count = std::get_if<uint64_t>(&m.minimum)) {
        key.tagged(0, 0);
        key.word(*count);
      } else {
        key.tagged(1, sub(std::get<CompiledNode>(m.minimum), may_be_candidate));
      }
      if (const auto* paths = std::get_if<std::vector<ConstantPath>>(&m.paths)) {
        key.tagged(0, paths->size());
        for (const ConstantPath& p : *paths) key.text(0, p.text);
      } else {
        key.tagged(1, sub(std::get<CompiledNode>(m.paths), may_be_candidate));
      }
      break;
    }
    // Never pure: their children are analysed for the candidates inside.
    case NodeKind::Custom:
      s.is_pure = false;
      for (const CompiledNode& arg : node.custom_call().args) sub(arg, may_be_candidate);
      break;
    case NodeKind::Object:
      s.is_pure = false;
      for (const TemplateEntry& e : node.template_object().entries) sub(e.value, may_be_candidate);
      break;
    case NodeKind::Throw:
    case NodeKind::ArityError: s.is_pure = false; break;
    case NodeKind::Shared: break;  // followed above
  }
  if (keyed && s.is_pure) s.id = state.ids.intern(std::span<const uint64_t>(state.keys).subspan(key_start), state.work);
  state.keys.resize(key_start);
  if (shareable && s.is_pure && (s.size >= 8 || s.has_iteration)) state.candidates[candidate].id = s.id;
  return s;
}

// ---- grouping and slots ----

// The occurrences of one subtree, in candidate order. Occurrences are taken
// in pre-order, where a pair that excludes each other followed by a pair
// that does leaves the outer two excluding each other as well; so some two
// occurrences can share exactly when some two neighbours can.
inline constexpr uint32_t kNoClass = 0xFFFFFFFF;

struct CseClass {
  uint32_t last_branch;
  uint32_t occurrences = 1;
  bool compatible = false;  // two occurrences found that do not exclude each other
  bool shared = false;
  uint16_t slot = 0;
};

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
  if (a.kind() != b.kind() || stack_below(thread_stack_limit())) return false;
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
  if (a.kind() != b.kind() || stack_below(thread_stack_limit())) return false;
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

namespace {

// Counts the nodes of a tree up to 16, and whether one of them iterates.
void count_up_to_16(const CompiledNode& node, size_t& seen, bool& iterates) {
  if (seen >= 16 || iterates) return;  // so the recursion goes 16 levels at most
  ++seen;
  if (node.is(NodeKind::Builtin) && operator_traits(node.op()).scoped_arg.kind == ScopedArg::Kind::AtIndex)
    iterates = true;
  for_each_child(node, [&](const CompiledNode& child) { count_up_to_16(child, seen, iterates); });
}

// Whether some two subtrees may be shared: two occurrences of one
// expression are disjoint, and each holds 8 nodes at least unless it
// iterates; so a tree of fewer than 16 nodes without an iterating operator
// has none. Looks at 16 nodes at most.
bool may_hold_a_pair(const CompiledNode& root) {
  size_t seen = 0;
  bool iterates = false;
  count_up_to_16(root, seen, iterates);
  return seen >= 16 || iterates;
}

}  // namespace

uint16_t eliminate_common_subexpressions(CompiledNode& root, CompileContext& context, const EngineCore&,
                                         uint64_t* work) {
  if (work != nullptr) *work = 0;
  if (!may_hold_a_pair(root)) return 0;
  Analysis state;
  analyze(root, true, false, state);
  if (state.watch.hit()) {
    context.stack_exhausted = 1;
    return 0;
  }

  // Equal subtrees have equal canonical ids, so a candidate finds its class by its id.
  std::vector<uint32_t> class_of_id(state.ids.size(), kNoClass);
  std::vector<CseClass> classes;
  for (const Candidate& c : state.candidates) {
    ++state.work;
    if (c.id == kNoCanonicalId) continue;
    uint32_t& k = class_of_id[c.id];
    if (k == kNoClass) {
      k = static_cast<uint32_t>(classes.size());
      classes.push_back(CseClass{c.branch});
    } else {
      CseClass& cls = classes[k];
      ++cls.occurrences;
      if (!cls.compatible && !state.branches.conflict(cls.last_branch, c.branch, state.work)) cls.compatible = true;
      cls.last_branch = c.branch;
    }
  }
  if (work != nullptr) *work = state.work;

  uint16_t counter = 0;
  for (CseClass& c : classes) {
    if (counter == 0xFFFF) break;
    if (c.occurrences < 2 || !c.compatible) continue;
    c.shared = true;
    c.slot = counter++;
  }
  if (counter == 0) return 0;
  std::unordered_map<const CompiledNode*, size_t> class_of;
  for (const Candidate& c : state.candidates) {
    if (c.id == kNoCanonicalId) continue;
    const uint32_t k = class_of_id[c.id];
    if (classes[k].shared) class_of.emplace(c.node, k);
  }
  rewrite(root, Rewrite{class_of, classes});
  return counter;
}

}  // namespace keldra

// One node of a compiled rule.
//
// A `CompiledNode` is a tagged record of one fixed size (48 bytes): the kind,
// three per-kind bytes, the node id for the kinds that keep it inline, and a
// payload; kinds with larger payloads keep them in a boxed record owned by
// the node. A node owns everything it points to: dropping a node drops its
// subtree. The compiler and its passes build and rewrite nodes; from then on
// they are read only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/arena/value/path_segment.h"
#include "rules/arena/value/scope_frame.h"
#include "rules/engine/custom_operator.h"
#include "rules/engine/engine.h"
#include "rules/engine/engine_id.h"
#include "rules/engine/operators.h"
#include "rules/error/eval_error.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

enum class NodeKind : uint8_t {
  Literal = 0,      // a JSON value that is no operator call, or a subtree computed at compile time
  Array = 1,        // a JSON array not folded to a literal
  Builtin = 2,      // a call of a builtin operator
  Custom = 3,       // a call of a name no enabled builtin answers to
  Object = 4,       // template mode: an object evaluated key by key
  Var = 5,          // a `val`/`var` call with a constant path
  Exists = 6,       // an `exists` call with constant keys
  Throw = 7,        // a `throw` call with one constant value
  Missing = 8,      // every `missing` call
  MissingSome = 9,  // every `missing_some` call
  ArityError = 10,  // an argument form that can never run
  Shared = 11,      // a repeated subexpression, memoised per evaluation
};
inline constexpr size_t kNodeKindCount = 12;

// The array-operator pre-analysis (its own record); a Builtin node may carry one.
struct ItemPredicate;
struct ItemPredicateDelete {
  void operator()(const ItemPredicate* p) const noexcept;
};
using ItemPredicateBox = std::unique_ptr<const ItemPredicate, ItemPredicateDelete>;

// The id a node gets when the compiler made it without a place in the rule
// (folded literal operands, Shared wrappers).
inline constexpr uint32_t kNoNodeId = 0;

// The ready arena form of a literal, built once at compile time so that
// evaluating the literal allocates nothing. `value` is what readers return;
// when the literal holds text or containers, their bytes live in a private
// copy: in `storage`, owned by the cell, or in the storage of the program
// that holds the node (CompiledProgram::literal_storage), which outlives it.
// The cell lives inside its node.
struct LiteralCell {
  ArenaValue value;
  std::unique_ptr<Arena> storage;
};

// How an array operator's first argument can be obtained (a Builtin node's
// `input_form`, written by the array analysis).
enum class ArrayInputForm : uint8_t {
  InputPath = 0,      // a plain item path with segments: look it up without evaluating the node
  InputCurrent = 1,   // the plain item path with no segment: the current data itself
  InputEvaluate = 2,  // anything else: evaluate the argument
};
// The form every Builtin node has until the array analysis looks at it.
inline constexpr ArrayInputForm kDefaultInputForm = ArrayInputForm::InputEvaluate;

// Where a Var or Exists node's path starts, written by the compiler's scope walk.
enum class VarScope : uint8_t {
  Unset = 0,         // before the scope walk
  Root = 1,          // the root data: the level reaches past every enclosing iteration scope
  CurrentFrame = 2,  // the current scope frame (level 0 inside an iteration)
  OuterFrame = 3,    // an outer scope frame
};

class CompiledNode;
struct CustomCall;
struct TemplateObject;
struct ExistsPath;
struct ThrowValue;
struct MissingPaths;
struct MissingSomeSpec;
struct SharedNode;

// A Var node whose path holds this many bytes or more (the bytes a text's
// charge takes per operation) is charged its bytes when it is evaluated: a
// lookup compares them with the keys it meets. Such a node takes none of the
// ways that read a plain path without evaluating its node.
inline constexpr size_t kChargedPathBytes = 64;

// A `Var` node's fields.
struct VarFields {
  FrameSlot frame_slot = FrameSlot::None;
  VarScope scope = VarScope::Unset;
  MetadataKind metadata_kind = MetadataKind::None;  // None: a data path
  uint32_t id = 0;
  uint32_t level = 0;         // |n| of the [[n], ...] form, saturated; 0 without it
  std::unique_ptr<CompiledNode> default_node;
  std::vector<PathSegment> path;
};

class CompiledNode {
 public:
  // A null literal with id 0.
  CompiledNode();

  static CompiledNode literal(uint32_t id, OwnedValue value);
  static CompiledNode array(uint32_t id, std::vector<CompiledNode> items);
  static CompiledNode builtin(uint32_t id, OperatorId op, std::vector<CompiledNode> args);
  static CompiledNode custom(std::unique_ptr<CustomCall> call);
  static CompiledNode object(std::unique_ptr<TemplateObject> object);
  static CompiledNode var(VarFields fields);
  static CompiledNode exists(std::unique_ptr<ExistsPath> exists);
  static CompiledNode throw_value(std::unique_ptr<ThrowValue> value);
  static CompiledNode missing(std::unique_ptr<MissingPaths> paths);
  static CompiledNode missing_some(std::unique_ptr<MissingSomeSpec> spec);
  // `operator_name` must be static text (a primary name of the operator table).
  static CompiledNode arity_error(uint32_t id, std::string_view operator_name, OwnedValue argument);
  static CompiledNode shared(std::unique_ptr<SharedNode> shared);

  CompiledNode(CompiledNode&& other) noexcept;
  CompiledNode& operator=(CompiledNode&& other) noexcept;
  CompiledNode(const CompiledNode&) = delete;
  CompiledNode& operator=(const CompiledNode&) = delete;
  ~CompiledNode();

  NodeKind kind() const noexcept { return kind_; }
  bool is(NodeKind k) const noexcept { return kind_ == k; }

  // The id held in the node itself (Literal, Array, Builtin, Var,
  // ArityError); 0 for the boxed kinds. `node_id_of` reads every kind.
  uint32_t inline_id() const noexcept { return id_; }
  void set_inline_id(uint32_t id) noexcept { id_ = id; }

  // ---- Literal ----
  const OwnedValue& literal_value() const noexcept { return *literal_.value; }
  OwnedValue& literal_value() noexcept { return *literal_.value; }
  // The ready arena form; null when none was built (always for tensors).
  const LiteralCell* literal_cell() const noexcept { return byte2_ != 0 ? &literal_.cell : nullptr; }
  void set_literal_cell(LiteralCell cell) noexcept {
    literal_.cell = std::move(cell);
    byte2_ = 1;
  }
  // Null clears the cell.
  void set_literal_cell(std::unique_ptr<LiteralCell> cell) noexcept {
    if (cell == nullptr) {
      literal_.cell = LiteralCell{};
      byte2_ = 0;
    } else {
      set_literal_cell(std::move(*cell));
    }
  }

  // ---- Array ----
  const std::vector<CompiledNode>& items() const noexcept { return items_; }
  std::vector<CompiledNode>& items() noexcept { return items_; }

  // ---- Builtin ----
  OperatorId op() const noexcept { return static_cast<OperatorId>(byte0_); }
  ArrayInputForm input_form() const noexcept { return static_cast<ArrayInputForm>(byte1_); }
  void set_input_form(ArrayInputForm form) noexcept { byte1_ = static_cast<uint8_t>(form); }
  const std::vector<CompiledNode>& args() const noexcept { return builtin_.args; }
  std::vector<CompiledNode>& args() noexcept { return builtin_.args; }
  const ItemPredicate* predicate() const noexcept { return builtin_.predicate.get(); }
  void set_predicate(ItemPredicateBox p) noexcept { builtin_.predicate = std::move(p); }

  // ---- Var ----
  FrameSlot frame_slot() const noexcept { return static_cast<FrameSlot>(byte0_); }
  VarScope scope() const noexcept { return static_cast<VarScope>(byte1_); }
  void set_scope(VarScope scope) noexcept { byte1_ = static_cast<uint8_t>(scope); }
  MetadataKind metadata_kind() const noexcept { return static_cast<MetadataKind>(byte2_ & ~kChargedPathFlag); }
  // A path read plainly: no iteration metadata, and not charged by its bytes.
  bool reads_path_plainly() const noexcept { return byte2_ == 0; }
  // Whether the path is charged its bytes (kChargedPathBytes), and how many.
  bool path_charged() const noexcept { return (byte2_ & kChargedPathFlag) != 0; }
  uint32_t path_bytes() const noexcept { return var_.path_bytes; }
  // The common form: a plain data path from the root data (no frame slot,
  // no iteration metadata, no charge for its bytes).
  bool is_root_path_var() const noexcept {
    return kind_ == NodeKind::Var && byte0_ == static_cast<uint8_t>(FrameSlot::None) &&
           byte1_ == static_cast<uint8_t>(VarScope::Root) && byte2_ == static_cast<uint8_t>(MetadataKind::None);
  }
  uint32_t level() const noexcept { return var_.level; }
  const CompiledNode* default_node() const noexcept { return var_.default_node.get(); }
  CompiledNode* default_node() noexcept { return var_.default_node.get(); }
  const std::vector<PathSegment>& path() const noexcept { return var_.path; }

  // ---- ArityError ----
  std::string_view arity_operator() const noexcept { return arity_.operator_name; }
  const OwnedValue& arity_argument() const noexcept { return *arity_.argument; }

  // ---- boxed kinds ----
  const CustomCall& custom_call() const noexcept { return *custom_; }
  CustomCall& custom_call() noexcept { return *custom_; }
  const TemplateObject& template_object() const noexcept { return *object_; }
  TemplateObject& template_object() noexcept { return *object_; }
  const ExistsPath& exists_path() const noexcept { return *exists_; }
  ExistsPath& exists_path() noexcept { return *exists_; }
  const ThrowValue& thrown() const noexcept { return *throw_; }
  const MissingPaths& missing_paths() const noexcept { return *missing_; }
  MissingPaths& missing_paths() noexcept { return *missing_; }
  const MissingSomeSpec& missing_some_spec() const noexcept { return *missing_some_; }
  MissingSomeSpec& missing_some_spec() noexcept { return *missing_some_; }
  const SharedNode& shared_node() const noexcept { return *shared_; }
  SharedNode& shared_node() noexcept { return *shared_; }

 private:
  struct LiteralData {
    LiteralCell cell;  // valid when byte2_ is set
    std::unique_ptr<OwnedValue> value;
  };
  struct BuiltinData {
    ItemPredicateBox predicate;
    std::vector<CompiledNode> args;
  };
  struct VarData {
    uint32_t level;
    uint32_t path_bytes;  // of the segments' texts, saturated
    std::unique_ptr<CompiledNode> default_node;
    std::vector<PathSegment> path;
  };
  struct ArityData {
    std::string_view operator_name;
    std::unique_ptr<OwnedValue> argument;
  };

  explicit CompiledNode(NodeKind kind) noexcept;
  template <class T>
  static CompiledNode boxed(NodeKind kind, std::unique_ptr<T> CompiledNode::*member, std::unique_ptr<T> box);
  void destroy() noexcept;
  void move_from(CompiledNode& other) noexcept;

  NodeKind kind_;
  uint8_t byte0_ = 0;  // Builtin: op; Var: frame_slot
  uint8_t byte1_ = 0;  // Builtin: input_form; Var: scope
  // Var: metadata_kind, with kChargedPathFlag; Literal: whether `cell` holds the ready form.
  uint8_t byte2_ = 0;
  static constexpr uint8_t kChargedPathFlag = 0x80;
  uint32_t id_ = 0;
  union {
    LiteralData literal_;
    std::vector<CompiledNode> items_;
    BuiltinData builtin_;
    std::unique_ptr<CustomCall> custom_;
    std::unique_ptr<TemplateObject> object_;
    VarData var_;
    std::unique_ptr<ExistsPath> exists_;
    std::unique_ptr<ThrowValue> throw_;
    std::unique_ptr<MissingPaths> missing_;
    std::unique_ptr<MissingSomeSpec> missing_some_;
    ArityData arity_;
    std::unique_ptr<SharedNode> shared_;
  };
};

// ---- boxed records ----

struct CustomCall {
  CustomArity arity = kUnknownCustomArity;  // as the engine's operator answered it at compile time
  uint32_t cache_valid = 0;                 // 1: the name was registered in the compiling engine
  EngineId engine_id;                       // the compiling engine
  uint32_t registry_index = 0;              // meaningful only when cache_valid is 1
  std::string name;                         // as written in the rule
  std::vector<CompiledNode> args;
  uint32_t id = 0;
};

struct TemplateEntry {
  std::string key;  // exactly as written in the rule
  CompiledNode value;
};

struct TemplateObject {
  std::vector<TemplateEntry> entries;  // in the rule's key order
  uint32_t id = 0;
  uint32_t key_escape = kNoKeyEscape;  // an output key beginning with it loses it
};

struct ExistsPath {
  std::vector<PathSegment> path;  // key form only
  uint64_t key_bytes = 0;         // of the keys in all, which a test is charged
  uint32_t id = 0;
  uint32_t level = 0;
  VarScope scope = VarScope::Unset;  // as for Var
};

struct ThrowValue {
  OwnedValue value;
  uint32_t id = 0;
};

// A path given as a constant text, split at its points at compile time.
struct ConstantPath {
  std::string text;  // as written
  std::vector<PathSegment> path;
};

// An argument of `missing`: a node evaluated at run time, or a constant
// path, which is never dispatched as a node.
using MissingItem = std::variant<CompiledNode, ConstantPath>;

struct MissingPaths {
  std::vector<MissingItem> items;
  uint32_t id = 0;
};

struct MissingSomeSpec {
  std::variant<CompiledNode, uint64_t> minimum;
  std::variant<CompiledNode, std::vector<ConstantPath>> paths;
  uint32_t id = 0;
};

struct SharedNode {
  CompiledNode node;  // always an operator call
  uint16_t slot = 0;  // memo slot in the evaluation context; one per distinct subexpression
};

// ---- reading nodes ----

// The node's id: Shared nodes are followed to the node they wrap (repeatedly);
// then the id inline or in the boxed record, by kind.
uint32_t node_id_of(const CompiledNode& node) noexcept;

// The operator name an error leaving this node takes (Shared nodes followed):
// a builtin's primary name or a stored arity-error name (static), a custom
// operator's name (an owned copy, cut as messages quote a text: an error is
// made per failing call, so it copies a bounded part of a long name), "var",
// "exists", "throw", "missing", "missing_some" for the compiled forms; absent
// for literals, arrays and templates.
ErrorText node_operator_name(const CompiledNode& node);

// A Var node read from the current scope: no frame slot, no metadata, no
// charge for its bytes, no level, no default (the array operators' input
// and item paths).
inline bool is_plain_item_path(const CompiledNode& node) noexcept {
  return node.is(NodeKind::Var) && node.frame_slot() == FrameSlot::None && node.reads_path_plainly() &&
         node.level() == 0 && node.default_node() == nullptr;
}

// Records that `error` left `node`: appends the node's id to the ids the
// evaluation collects for the error, and gives the error the node's operator
// name when it has none yet.
void annotate_error_with_node(EvalError& error, const CompiledNode& node, std::vector<uint32_t>& error_node_ids);

}  // namespace keldra

/*
 * Manages the life of a CompiledNode, a hand-made tagged union, and answers which id and operator
 * name an error takes from it. The kind decides which union member is alive, so the constructor,
 * destroy and move_from must agree on it case by case. The factories first start the member empty
 * through the private constructor and then fill it. Boxed kinds keep their id in the record and
 * the others in the node, which is why node_id_of has to look by kind.
 */
#include "rules/node/compiled_node.h"

#include <new>

#include "rules/node/item_predicate.h"
#include "value/cut_text.h"

namespace keldra {

// On a 64-bit platform VarData typically fills the payload exactly: two 4-byte numbers, an 8-byte
// pointer and a 24-byte vector. Another field there would enlarge nodes of every kind.
static_assert(sizeof(CompiledNode) == 48, "a node is the header word and a 40-byte payload");

// Defined here because deleting needs the complete ItemPredicate, which the header only declares.
void ItemPredicateDelete::operator()(const ItemPredicate* p) const noexcept { delete p; }

// Union members are not constructed by themselves, so placement new starts the one that belongs to
// the kind. Boxes and the literal's value are still null afterwards, and the accessors dereference
// them unchecked: whoever calls this must fill them before the node is read.
CompiledNode::CompiledNode(NodeKind kind) noexcept : kind_(kind) {
  switch (kind) {
    case NodeKind::Literal: ::new (&literal_) LiteralData(); break;
    case NodeKind::Array: ::new (&items_) std::vector<CompiledNode>(); break;
    case NodeKind::Builtin: ::new (&builtin_) BuiltinData(); break;
    case NodeKind::Custom: ::new (&custom_) std::unique_ptr<CustomCall>(); break;
    case NodeKind::Object: ::new (&object_) std::unique_ptr<TemplateObject>(); break;
    case NodeKind::Var: ::new (&var_) VarData(); break;
    case NodeKind::Exists: ::new (&exists_) std::unique_ptr<ExistsPath>(); break;
    case NodeKind::Throw: ::new (&throw_) std::unique_ptr<ThrowValue>(); break;
    case NodeKind::Missing: ::new (&missing_) std::unique_ptr<MissingPaths>(); break;
    case NodeKind::MissingSome: ::new (&missing_some_) std::unique_ptr<MissingSomeSpec>(); break;
    case NodeKind::ArityError: ::new (&arity_) ArityData(); break;
    case NodeKind::Shared: ::new (&shared_) std::unique_ptr<SharedNode>(); break;
  }
}

// The delegated constructor has finished by the time the body runs, so if the allocation throws,
// the destructor still cleans up.
CompiledNode::CompiledNode() : CompiledNode(NodeKind::Literal) {
  // A null literal still owns its value, so readers never meet a null box.
  literal_.value = std::make_unique<OwnedValue>();
}

// Ends the life of the payload but leaves `kind_` as it was. Afterwards the node must either get a
// new payload through move_from or go away itself; a second call would destroy the same member
// twice.
void CompiledNode::destroy() noexcept {
  switch (kind_) {
    case NodeKind::Literal: literal_.~LiteralData(); break;
    case NodeKind::Array: items_.~vector(); break;
    case NodeKind::Builtin: builtin_.~BuiltinData(); break;
    case NodeKind::Custom: custom_.~unique_ptr(); break;
    case NodeKind::Object: object_.~unique_ptr(); break;
    case NodeKind::Var: var_.~VarData(); break;
    case NodeKind::Exists: exists_.~unique_ptr(); break;
    case NodeKind::Throw: throw_.~unique_ptr(); break;
    case NodeKind::Missing: missing_.~unique_ptr(); break;
    case NodeKind::MissingSome: missing_some_.~unique_ptr(); break;
    case NodeKind::ArityError: arity_.~ArityData(); break;
    case NodeKind::Shared: shared_.~unique_ptr(); break;
  }
}

// Expects a node without a live payload, since it constructs over the union and does not assign.
// `other` keeps its kind and an emptied but live member, so its destructor still works; a
// moved-from literal has a null value box and must not be read before it is assigned again.
void CompiledNode::move_from(CompiledNode& other) noexcept {
  kind_ = other.kind_;
  byte0_ = other.byte0_;
  byte1_ = other.byte1_;
  byte2_ = other.byte2_;
  id_ = other.id_;
  switch (kind_) {
    case NodeKind::Literal: ::new (&literal_) LiteralData(std::move(other.literal_)); break;
    case NodeKind::Array: ::new (&items_) std::vector<CompiledNode>(std::move(other.items_)); break;
    case NodeKind::Builtin: ::new (&builtin_) BuiltinData(std::move(other.builtin_)); break;
    case NodeKind::Custom: ::new (&custom_) std::unique_ptr<CustomCall>(std::move(other.custom_)); break;
    case NodeKind::Object: ::new (&object_) std::unique_ptr<TemplateObject>(std::move(other.object_)); break;
    case NodeKind::Var: ::new (&var_) VarData(std::move(other.var_)); break;
    case NodeKind::Exists: ::new (&exists_) std::unique_ptr<ExistsPath>(std::move(other.exists_)); break;
    case NodeKind::Throw: ::new (&throw_) std::unique_ptr<ThrowValue>(std::move(other.throw_)); break;
    case NodeKind::Missing: ::new (&missing_) std::unique_ptr<MissingPaths>(std::move(other.missing_)); break;
    case NodeKind::MissingSome:
      ::new (&missing_some_) std::unique_ptr<MissingSomeSpec>(std::move(other.missing_some_));
      break;
    case NodeKind::ArityError: ::new (&arity_) ArityData(std::move(other.arity_)); break;
    case NodeKind::Shared: ::new (&shared_) std::unique_ptr<SharedNode>(std::move(other.shared_)); break;
  }
}

CompiledNode::CompiledNode(CompiledNode&& other) noexcept { move_from(other); }

// Allows a node to be replaced by a part of itself, as in `n = std::move(n.args()[0])`.
CompiledNode& CompiledNode::operator=(CompiledNode&& other) noexcept {
  if (this != &other) {
    // `other` may live inside this node's subtree: detach it before the
    // subtree is dropped.
    CompiledNode taken(std::move(other));
    destroy();
    // Neither this nor destroy can throw, so the node cannot be left without a live payload.
    move_from(taken);
  }
  return *this;
}

CompiledNode::~CompiledNode() { destroy(); }

// `member` must be the box that `kind` keeps alive, because the assignment needs a constructed
// pointer. The box must not be null, as readers such as node_id_of dereference it. The inline id
// stays 0.
template <class T>
CompiledNode CompiledNode::boxed(NodeKind kind, std::unique_ptr<T> CompiledNode::*member, std::unique_ptr<T> box) {
  CompiledNode n(kind);
  n.*member = std::move(box);
  return n;
}

CompiledNode CompiledNode::literal(uint32_t id, OwnedValue value) {
  CompiledNode n(NodeKind::Literal);
  n.id_ = id;
  n.literal_.value = std::make_unique<OwnedValue>(std::move(value));
  return n;
}

CompiledNode CompiledNode::array(uint32_t id, std::vector<CompiledNode> items) {
  CompiledNode n(NodeKind::Array);
  n.id_ = id;
  n.items_ = std::move(items);
  return n;
}

CompiledNode CompiledNode::builtin(uint32_t id, OperatorId op, std::vector<CompiledNode> args) {
  CompiledNode n(NodeKind::Builtin);
  n.id_ = id;
  n.byte0_ = static_cast<uint8_t>(op);
  // Has to be set explicitly: the zero that byte1_ starts with would mean InputPath, a lookup
  // without evaluating the argument.
  n.byte1_ = static_cast<uint8_t>(kDefaultInputForm);
  n.builtin_.args = std::move(args);
  return n;
}

CompiledNode CompiledNode::custom(std::unique_ptr<CustomCall> call) {
  return boxed(NodeKind::Custom, &CompiledNode::custom_, std::move(call));
}

CompiledNode CompiledNode::object(std::unique_ptr<TemplateObject> object) {
  return boxed(NodeKind::Object, &CompiledNode::object_, std::move(object));
}

CompiledNode CompiledNode::var(VarFields fields) {
  CompiledNode n(NodeKind::Var);
  n.id_ = fields.id;
  n.byte0_ = static_cast<uint8_t>(fields.frame_slot);
  n.byte1_ = static_cast<uint8_t>(fields.scope);
  n.byte2_ = static_cast<uint8_t>(fields.metadata_kind);
  n.var_.level = fields.level;
  n.var_.default_node = std::move(fields.default_node);
  n.var_.path = std::move(fields.path);
  // Summed in 64 bits so that the total is capped at UINT32_MAX below and does not wrap. Only the
  // texts count, not the points between them: "user" and "name" make 8.
  uint64_t bytes = 0;
  for (const PathSegment& segment : n.var_.path) bytes += segment.text().size();
  n.var_.path_bytes = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
  // The flag shares byte2_ with the metadata kind, so it must come after that assignment, and
  // metadata kinds must stay below 0x80. A 64-byte data path gets 0x80, which makes
  // reads_path_plainly and is_root_path_var false with a single comparison.
  if (bytes >= kChargedPathBytes) n.byte2_ |= kChargedPathFlag;
  return n;
}

CompiledNode CompiledNode::exists(std::unique_ptr<ExistsPath> exists) {
  return boxed(NodeKind::Exists, &CompiledNode::exists_, std::move(exists));
}

CompiledNode CompiledNode::throw_value(std::unique_ptr<ThrowValue> value) {
  return boxed(NodeKind::Throw, &CompiledNode::throw_, std::move(value));
}

CompiledNode CompiledNode::missing(std::unique_ptr<MissingPaths> paths) {
  return boxed(NodeKind::Missing, &CompiledNode::missing_, std::move(paths));
}

CompiledNode CompiledNode::missing_some(std::unique_ptr<MissingSomeSpec> spec) {
  return boxed(NodeKind::MissingSome, &CompiledNode::missing_some_, std::move(spec));
}

CompiledNode CompiledNode::arity_error(uint32_t id, std::string_view operator_name, OwnedValue argument) {
  CompiledNode n(NodeKind::ArityError);
  n.id_ = id;
  // Only the view is stored, and node_operator_name later passes it on as borrowed text.
  n.arity_.operator_name = operator_name;
  n.arity_.argument = std::make_unique<OwnedValue>(std::move(argument));
  return n;
}

CompiledNode CompiledNode::shared(std::unique_ptr<SharedNode> shared) {
  return boxed(NodeKind::Shared, &CompiledNode::shared_, std::move(shared));
}

namespace {

// Ends because a Shared node owns the node it wraps, so the chain cannot loop. The result lives
// inside `node` and lasts no longer than it.
const CompiledNode& unwrap_shared(const CompiledNode& node) noexcept {
  const CompiledNode* n = &node;
  while (n->is(NodeKind::Shared)) n = &n->shared_node().node;
  return *n;
}

}  // namespace

uint32_t node_id_of(const CompiledNode& node) noexcept {
  const CompiledNode& n = unwrap_shared(node);
  switch (n.kind()) {
    case NodeKind::Custom: return n.custom_call().id;
    case NodeKind::Object: return n.template_object().id;
    case NodeKind::Exists: return n.exists_path().id;
    case NodeKind::Throw: return n.thrown().id;
    case NodeKind::Missing: return n.missing_paths().id;
    case NodeKind::MissingSome: return n.missing_some_spec().id;
    // A new boxed kind needs its own case above, or it would report the inline id 0 that boxed
    // leaves.
    default: return n.inline_id();
  }
}

ErrorText node_operator_name(const CompiledNode& node) {
  const CompiledNode& n = unwrap_shared(node);
  switch (n.kind()) {
    case NodeKind::Builtin: return ErrorText::borrowed(operator_name(n.op()));
    case NodeKind::Custom: return ErrorText(cut_text(n.custom_call().name));
    // The node does not record which spelling the rule used, so `val` calls are named "var" here
    // too.
    case NodeKind::Var: return "var";
    case NodeKind::Exists: return "exists";
    case NodeKind::Throw: return "throw";
    case NodeKind::Missing: return "missing";
    case NodeKind::MissingSome: return "missing_some";
    case NodeKind::ArityError: return ErrorText::borrowed(n.arity_operator());
    case NodeKind::Literal:
    case NodeKind::Array:
    case NodeKind::Object:
    case NodeKind::Shared: break;
  }
  // With no name given, annotate_error_with_node leaves the error open for an enclosing node to
  // name.
  return ErrorText();
}

// The first node with a name wins, while ids are added on every call. If node 5 is annotated
// before the node 2 around it, the ids read 5, 2 and the operator is that of node 5, provided it
// has one.
void annotate_error_with_node(EvalError& error, const CompiledNode& node, std::vector<uint32_t>& error_node_ids) {
  error_node_ids.push_back(node_id_of(node));
  if (!error.operator_name.present()) error.operator_name = node_operator_name(node);
}

}  // namespace keldra

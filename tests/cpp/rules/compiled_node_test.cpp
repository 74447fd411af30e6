/*
 * Checks the compiled form of rules: nodes of every kind, the context that numbers them, the
 * record that maps their ids back to places in the rule, and the program that owns the tree. Nodes
 * are built by hand through the CompiledNode factories, without the compiler, so each id and name
 * is known in advance. Nodes own their children, which is why the helpers pass them by value and
 * move them. OnceSlot, a cell that is filled once and then read by many threads, is tested here
 * too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"
#include "rules/node/compiled_program.h"

namespace keldra {
namespace {

// Uses push_back because an initializer list can only copy its elements, and the node has to be
// moved in.
std::vector<CompiledNode> nodes(CompiledNode a) {
  std::vector<CompiledNode> v;
  v.push_back(std::move(a));
  return v;
}

// Wraps a node in one Shared level. The wrapper has no id of its own, so lookups on it must go
// through to the inner node.
CompiledNode shared_of(CompiledNode inner, uint16_t slot) {
  auto s = std::make_unique<SharedNode>();
  s->node = std::move(inner);
  s->slot = slot;
  return CompiledNode::shared(std::move(s));
}

// One node of every kind, with the id it was given.
struct KindCase {
  CompiledNode node;
  NodeKind kind;
  uint32_t id;
  const char* operator_name;  // nullptr: none
};

// The order of the cases is the order of the NodeKind enumerators, and KindsIdsAndOperatorNames
// compares each index with the kind's code. A new kind needs its case at the matching position.
std::vector<KindCase> every_kind() {
  std::vector<KindCase> cases;
  cases.push_back({CompiledNode::literal(1, OwnedValue::integer(5)), NodeKind::Literal, 1, nullptr});
  cases.push_back({CompiledNode::array(2, nodes(CompiledNode::literal(1, OwnedValue::null()))), NodeKind::Array, 2,
                   nullptr});
  cases.push_back({CompiledNode::builtin(3, OperatorId::Switch, {}), NodeKind::Builtin, 3, "switch"});

  auto call = std::make_unique<CustomCall>();
  call->name = "my_op";
  call->id = 4;
  cases.push_back({CompiledNode::custom(std::move(call)), NodeKind::Custom, 4, "my_op"});

  auto object = std::make_unique<TemplateObject>();
  object->id = 5;
  cases.push_back({CompiledNode::object(std::move(object)), NodeKind::Object, 5, nullptr});

  VarFields var;
  var.id = 6;
  cases.push_back({CompiledNode::var(std::move(var)), NodeKind::Var, 6, "var"});

  auto exists = std::make_unique<ExistsPath>();
  exists->id = 7;
  cases.push_back({CompiledNode::exists(std::move(exists)), NodeKind::Exists, 7, "exists"});

  auto thrown = std::make_unique<ThrowValue>();
  thrown->id = 8;
  cases.push_back({CompiledNode::throw_value(std::move(thrown)), NodeKind::Throw, 8, "throw"});

  auto missing = std::make_unique<MissingPaths>();
  missing->id = 9;
  cases.push_back({CompiledNode::missing(std::move(missing)), NodeKind::Missing, 9, "missing"});

  auto some = std::make_unique<MissingSomeSpec>();
  some->id = 10;
  cases.push_back({CompiledNode::missing_some(std::move(some)), NodeKind::MissingSome, 10, "missing_some"});

  cases.push_back({CompiledNode::arity_error(11, operator_name(OperatorId::And), OwnedValue::integer(1)),
                   NodeKind::ArityError, 11, "and"});
  // The expected id 12 and name "+" belong to the wrapped Add node, since Shared answers for what
  // it holds.
  cases.push_back({shared_of(CompiledNode::builtin(12, OperatorId::Add, {}), 0), NodeKind::Shared, 12, "+"});
  return cases;
}

TEST(CompiledNode, KindsIdsAndOperatorNames) {
  const std::vector<KindCase> cases = every_kind();
  // Fails when a kind is added without a case above; it must stop the test, as the checks by index
  // would then mean little.
  ASSERT_EQ(cases.size(), kNodeKindCount);
  for (size_t i = 0; i < cases.size(); ++i) {
    const KindCase& c = cases[i];
    EXPECT_EQ(static_cast<size_t>(c.node.kind()), i) << "kind codes follow declaration order";
    EXPECT_EQ(c.node.kind(), c.kind);
    EXPECT_EQ(node_id_of(c.node), c.id) << i;
    const ErrorText name = node_operator_name(c.node);
    EXPECT_EQ(name.present(), c.operator_name != nullptr) << i;
    if (c.operator_name) {
      EXPECT_EQ(name.view(), c.operator_name) << i;
    }
  }
}

TEST(CompiledNode, InlineIdsOnlyForInlineKinds) {
  for (const KindCase& c : every_kind()) {
    // These five kinds carry their id in the node itself. The others answer kNoNodeId here
    // although node_id_of finds their id: the Custom case gives 4 there and kNoNodeId here.
    const bool inline_kind = c.kind == NodeKind::Literal || c.kind == NodeKind::Array ||
                             c.kind == NodeKind::Builtin || c.kind == NodeKind::Var || c.kind == NodeKind::ArityError;
    EXPECT_EQ(c.node.inline_id(), inline_kind ? c.id : kNoNodeId) << static_cast<int>(c.kind);
  }
}

TEST(CompiledNode, OperatorNameStorage) {
  // The node is a temporary that is gone after this statement. The name may still be read because
  // it refers to the operator table and not to the node.
  const ErrorText builtin = node_operator_name(CompiledNode::builtin(1, OperatorId::If, {}));
  EXPECT_FALSE(builtin.is_owned());
  EXPECT_EQ(builtin.view(), operator_name(OperatorId::If)) << "builtin names are the table's";
  auto call = std::make_unique<CustomCall>();
  call->name = "custom";
  const CompiledNode custom = CompiledNode::custom(std::move(call));
  const ErrorText name = node_operator_name(custom);
  EXPECT_TRUE(name.is_owned());
  // Different addresses show that the custom name was copied, so the text does not depend on the
  // node staying alive.
  EXPECT_NE(name.view().data(), custom.custom_call().name.data());
}

TEST(CompiledNode, SharedNodesAreFollowedThroughEveryLevel) {
  CompiledNode inner = CompiledNode::builtin(42, OperatorId::Multiply, {});
  // Three levels are needed to tell following the whole chain from unwrapping once, which would
  // stop at another Shared node.
  CompiledNode wrapped = shared_of(shared_of(shared_of(std::move(inner), 3), 3), 3);
  EXPECT_EQ(wrapped.inline_id(), kNoNodeId);
  EXPECT_EQ(node_id_of(wrapped), 42u);
  EXPECT_EQ(node_operator_name(wrapped).view(), "*");
}

TEST(CompiledNode, AnnotateAppendsIdsAndKeepsTheInnermostOperator) {
  CompiledNode shared = shared_of(CompiledNode::builtin(7, OperatorId::Divide, {}), 1);
  CompiledNode parent = CompiledNode::builtin(9, OperatorId::If, {});
  CompiledNode array = CompiledNode::array(3, {});

  EvalError error = arithmetic_error("division by zero");
  std::vector<uint32_t> ids;
  // Nodes are annotated from the inside out, as an error would travel. The array adds id 3 and no
  // name, the shared node adds 7 and sets "/", and the parent adds 9 but leaves the name alone, so
  // the message blames the division and not the "if".
  annotate_error_with_node(error, array, ids);
  EXPECT_FALSE(error.operator_name.present()) << "arrays name no operator";
  annotate_error_with_node(error, shared, ids);
  annotate_error_with_node(error, parent, ids);
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 7, 9}));
  EXPECT_EQ(eval_error_text(error), "Arithmetic error: division by zero (in operator: /)");
}

TEST(CompiledNode, FieldsRoundTrip) {
  VarFields f;
  f.frame_slot = FrameSlot::CurrentPath;
  f.metadata_kind = MetadataKind::None;
  f.id = 17;
  // The largest 32-bit value, to show that the level is stored without being narrowed.
  f.level = 4294967295u;
  f.path.push_back(PathSegment::key("current"));
  f.path.push_back(PathSegment::key("a"));
  f.default_node = std::make_unique<CompiledNode>(CompiledNode::literal(16, OwnedValue::boolean(true)));
  CompiledNode var = CompiledNode::var(std::move(f));
  var.set_scope(VarScope::CurrentFrame);
  EXPECT_EQ(var.frame_slot(), FrameSlot::CurrentPath);
  EXPECT_EQ(var.scope(), VarScope::CurrentFrame);
  EXPECT_EQ(var.metadata_kind(), MetadataKind::None);
  EXPECT_EQ(var.level(), 4294967295u);
  ASSERT_EQ(var.path().size(), 2u);
  EXPECT_EQ(var.path()[0].text(), "current");
  ASSERT_NE(var.default_node(), nullptr);
  EXPECT_TRUE(var.default_node()->literal_value().as_bool());

  CompiledNode call = CompiledNode::builtin(5, OperatorId::Filter, {});
  EXPECT_EQ(call.op(), OperatorId::Filter);
  EXPECT_EQ(call.input_form(), kDefaultInputForm);
  call.set_input_form(ArrayInputForm::InputPath);
  EXPECT_EQ(call.input_form(), ArrayInputForm::InputPath);
  EXPECT_EQ(call.predicate(), nullptr);

  CompiledNode arity = CompiledNode::arity_error(2, operator_name(OperatorId::Or), OwnedValue::string("x"));
  EXPECT_EQ(arity.arity_operator(), "or");
  EXPECT_EQ(arity.arity_argument().as_string(), "x");

  CompiledNode lit = CompiledNode::literal(1, OwnedValue::string("text"));
  EXPECT_EQ(lit.literal_cell(), nullptr);
  // The cell owns the arena that its value points into, so the text is copied to that arena first
  // and both are handed to the node together.
  auto cell = std::make_unique<LiteralCell>();
  cell->storage = std::make_unique<Arena>();
  cell->value = ArenaValue::string(cell->storage->copy_text("text"));
  lit.set_literal_cell(std::move(cell));
  ASSERT_NE(lit.literal_cell(), nullptr);
  EXPECT_EQ(lit.literal_cell()->value.as_string(), "text");

  MissingPaths missing;
  missing.items.emplace_back(ConstantPath{"a.b", {PathSegment::key("a"), PathSegment::key("b")}});
  missing.items.emplace_back(CompiledNode::literal(1, OwnedValue::string("c")));
  EXPECT_TRUE(std::holds_alternative<ConstantPath>(missing.items[0]));
  EXPECT_TRUE(std::holds_alternative<CompiledNode>(missing.items[1]));
}

TEST(CompiledNode, MovesKeepSubtreesAndAChildCanReplaceItsParent) {
  std::vector<CompiledNode> args;
  args.push_back(CompiledNode::builtin(1, OperatorId::Not, nodes(CompiledNode::literal(2, OwnedValue::integer(1)))));
  CompiledNode root = CompiledNode::builtin(3, OperatorId::BoolCast, std::move(args));
  CompiledNode moved = std::move(root);
  EXPECT_EQ(node_id_of(moved), 3u);
  ASSERT_EQ(moved.args().size(), 1u);
  // The source of this move lies inside the target's own argument list. The assignment has to take
  // the child out before it releases the old arguments, or it would read a destroyed node.
  moved = std::move(moved.args()[0]);  // the child outlives its old parent
  EXPECT_EQ(moved.op(), OperatorId::Not);
  ASSERT_EQ(moved.args().size(), 1u);
  EXPECT_EQ(moved.args()[0].literal_value().as_number().int_value(), 1);
  // A default node is a null literal, so assigning one is a way to clear a tree.
  moved = CompiledNode();
  EXPECT_TRUE(moved.is(NodeKind::Literal));
  EXPECT_TRUE(moved.literal_value().is_null());
}

TEST(CompileContext, IdsArePostOrderCountersThatSaturate) {
  CompileContext ctx;
  EXPECT_EQ(next_node_id(ctx), 1u);
  EXPECT_EQ(next_node_id(ctx), 2u);
  // Two below the point of saturation: the next calls give 4294967294, then 4294967295 three
  // times, as the counter stays at its maximum instead of wrapping to 0. Together with 1 and 2
  // that makes four distinct ids on record.
  ctx.next_id = 4294967294u;
  EXPECT_EQ(next_node_id(ctx), 4294967294u);
  EXPECT_EQ(next_node_id(ctx), 4294967295u);
  EXPECT_EQ(next_node_id(ctx), 4294967295u);
  EXPECT_EQ(next_node_id(ctx), 4294967295u);
  EXPECT_EQ(ctx.source_pointers.node_count(), 4u) << "a repeated id is recorded once";
  EXPECT_NE(ctx.source_pointers.find(4294967295u), nullptr);
  EXPECT_EQ(ctx.source_pointers.find(3), nullptr);
}

TEST(CompileContext, IdsAreRecordedAtTheCurrentPlace) {
  CompileContext ctx;
  SourcePointers& record = ctx.source_pointers;
  // Nests position 12 under the key "a/b~c". The pointer escapes the key's "/" as ~1 and its "~"
  // as ~0, which gives "/a~1b~0c/12", and the position also becomes the argument index.
  ctx.place = record.add_position(record.add_entry(SourcePointers::kRootPlace, "a/b~c", 3), 12, true);
  next_node_id(ctx);
  // The place is read when an id is given out, so changing it affects the second id and leaves the
  // first record as it was. The root has an empty pointer and no argument index.
  ctx.place = SourcePointers::kRootPlace;
  next_node_id(ctx);
  ASSERT_EQ(record.node_count(), 2u);
  EXPECT_EQ(record.node(0).id, 1u);
  EXPECT_EQ(record.pointer(record.node(0)), "/a~1b~0c/12");
  EXPECT_EQ(record.arg_index(record.node(0)), 12u);
  EXPECT_EQ(record.node(1).id, 2u);
  EXPECT_EQ(record.pointer(record.node(1)), "");
  EXPECT_EQ(record.arg_index(record.node(1)), SourcePointers::kNoArgIndex);

  std::string q;
  // An empty key still adds its slash, hence the two slashes in the result. Bytes outside ASCII
  // are copied unchanged.
  json_pointer_push(q, "");
  json_pointer_push(q, "\xC3\xA9~/");
  EXPECT_EQ(q, "//\xC3\xA9~0~1");
}

// Keys are stored once each, looked up one by one while they are few and by
// their cache from then on; every place keeps its own key either way.
TEST(SourcePointers, KeysKeepTheirTextsAsTheyGrowInNumber) {
  // (Appended: g++ 12 warns wrongly on a literal + a string temporary.)
  const auto key = [](size_t i) {
    std::string k = "k";
    k += std::to_string(i);
    return k;
  };
  SourcePointers record;
  std::vector<uint32_t> places;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < 40; ++i) places.push_back(record.add_entry(SourcePointers::kRootPlace, key(i), 0));
  // Taken after both rounds above, when 80 places share 40 keys. The further 40 places may add at
  // most 40 * 12 * 2 = 960 bytes.
  const size_t after_first_round = record.memory_bytes();
  for (size_t i = 0; i < 40; ++i) record.add_entry(SourcePointers::kRootPlace, key(i), 0);
  // A third round of the same keys adds places, no key texts.
  EXPECT_LE(record.memory_bytes(), after_first_round + 40 * 12 * 2);
  // Place i was made with key i % 40, so place 45 must read "/k5".
  for (size_t i = 0; i < places.size(); ++i)
    EXPECT_EQ(record.pointer_of(places[i], SourcePointers::Form::Source), "/" + key(i % 40)) << i;
}

TEST(OnceSlot, FilledOnceEvenUnderRaces) {
  OnceSlot<std::vector<int>> slot;
  EXPECT_EQ(slot.get(), nullptr);
  const auto& first = slot.fill({1});
  EXPECT_EQ(first, std::vector<int>{1});
  EXPECT_EQ(slot.fill({2}), std::vector<int>{1}) << "a filled slot never changes";

  for (int round = 0; round < 20; ++round) {
    OnceSlot<int> racy;
    std::atomic<int> made{0};
    // Sized before the threads start, and each thread writes its own element, so no lock is
    // needed; the elements are read only after every join.
    std::vector<const int*> seen(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // The index is captured by value because the loop changes t while the threads run.
      threads.emplace_back([&, t] {
        seen[t] = &racy.get_or_fill([&] { return ++made; });
      });
    }
    for (auto& th : threads) th.join();
    // Whichever thread wins, all must get the address of the one stored value. How often the maker
    // ran is not checked.
    for (const int* s : seen) EXPECT_EQ(s, racy.get());
  }
}

TEST(CompiledProgram, DefaultsAndOwnership) {
  CompiledProgram program;
  program.root = CompiledNode::literal(1, OwnedValue::string("x"));
  EXPECT_FALSE(program.fallback_operator.present());
  EXPECT_FALSE(program.source_pointers.has_written_form());
  EXPECT_EQ(program.source_pointers.node_count(), 0u);
  EXPECT_EQ(program.cache, nullptr);
  EXPECT_EQ(program.slot_count, 0u);
  EXPECT_EQ(program.track_frames, 0u);
  CompiledProgram moved = std::move(program);
  EXPECT_EQ(node_id_of(moved.root), 1u);
}

}  // namespace
}  // namespace keldra

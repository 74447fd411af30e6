/*
 * Checks how the literal values of a rule become ready arena values. A node from literal_node has
 * its cell at once if the value needs no storage; other nodes are collected by PrebuiltCells and
 * get theirs when build copies the values into an arena. The copying of a single value is tested
 * through prebuild_literal, which yields nothing when a tensor is found in it. The last test
 * closes the circle: evaluating a literal rule hands out the address of that cell.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules/compile/compile_program.h"
#include "rules/compile/prelit.h"
#include "rules/eval/entries.h"
#include "value/emit.h"
#include "value/json_value.h"
#include "value/parser.h"

namespace keldra {
namespace {

OwnedValue str(std::string s) { return OwnedValue::string(std::move(s)); }
OwnedValue arr(OwnedArray items) { return OwnedValue::array(std::move(items)); }
OwnedValue obj(std::string key, OwnedValue v) {
  OwnedObject o;
  o.push_back({std::move(key), std::move(v)});
  return OwnedValue::object(std::move(o));
}
// One dimension of size 0 means no elements, so the tensor can go without data.
OwnedValue tensor() {
  OwnedTensor t;
  t.shape = {0};
  t.dtype = DType::F32;
  return OwnedValue::tensor(std::move(t));
}

TEST(LiteralNode, ValuesWithoutStorageGetInlineCells) {
  const OwnedValue cases[] = {
      OwnedValue::null(),
      OwnedValue::boolean(true),
      OwnedValue::integer(-7),
      OwnedValue::float64(2.5),
      str(""),
      arr({}),
      OwnedValue::object({}),
      OwnedValue::datetime(DateTimeValue{}),
      OwnedValue::duration(Duration{90, 5}),
  };
  for (const OwnedValue& v : cases) {
    // The node takes its value over, so it gets a clone and v stays usable for the comparison of
    // kinds below.
    const CompiledNode n = literal_node(owned_value_clone(v), 3);
    EXPECT_EQ(n.inline_id(), 3u);
    ASSERT_NE(n.literal_cell(), nullptr) << value_kind_name(v.kind());
    EXPECT_EQ(n.literal_cell()->storage, nullptr);
    EXPECT_EQ(n.literal_cell()->value.kind(), v.kind());
  }
  // Goes beyond the kinds compared above: 2.5 has to stay a float with the same value.
  const CompiledNode number = literal_node(OwnedValue::float64(2.5), 1);
  EXPECT_TRUE(number.literal_cell()->value.as_number().is_float());
  EXPECT_EQ(number.literal_cell()->value.as_number().float_value(), 2.5);
}

TEST(LiteralNode, ValuesWithStorageGetCellsInOneBlockOfStorage) {
  const OwnedValue cases[] = {str("a"), arr({OwnedValue::integer(1)}), obj("k", OwnedValue::integer(1)),
                              arr({str("long enough not to sit inside a string"), obj("key", str("text"))})};
  std::vector<CompiledNode> nodes;
  PrebuiltCells cells;
  for (const OwnedValue& v : cases) {
    nodes.push_back(literal_node(owned_value_clone(v), 1));
    EXPECT_EQ(nodes.back().literal_cell(), nullptr) << value_kind_name(v.kind());
  }
  // A loop of its own, after the vector is complete: add takes the node by reference, and a later
  // push_back could move nodes already added.
  for (CompiledNode& n : nodes) cells.add(n);
  Arena storage;
  // Until this call the nodes have no cell, as the first loop checks.
  cells.build(storage);
  EXPECT_EQ(storage.chunk_count(), 1u);
  EXPECT_LT(storage.allocated_bytes(), size_t{256});  // sized for the copies, not a default chunk
  for (size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_NE(nodes[i].literal_cell(), nullptr) << i;
    // Source and copy are of different types, so they are compared by their JSON text.
    EXPECT_EQ(json_text(nodes[i].literal_cell()->value), json_text(cases[i])) << i;
  }
}

TEST(PrebuildLiteral, TensorsAndContainersOfTensorsGetNoCell) {
  Arena storage;
  EXPECT_FALSE(prebuild_literal(tensor(), storage));
  EXPECT_FALSE(prebuild_literal(arr({OwnedValue::integer(1), tensor()}), storage));
  // The tensor sits three containers deep, in {"a": [{"b": tensor}]}, so looking at the outer
  // value or its direct items would not find it.
  EXPECT_FALSE(prebuild_literal(obj("a", arr({obj("b", tensor())})), storage));
  CompiledNode node = literal_node(tensor(), 1);
  PrebuiltCells cells;
  // The batch accepts a tensor node too and leaves it without a cell, so callers need not sort
  // such nodes out first.
  cells.add(node);
  cells.build(storage);
  EXPECT_EQ(node.literal_cell(), nullptr);
}

TEST(PrebuildLiteral, CopyOutlivesTheValueItWasBuiltFrom) {
  // [[1, 2], [], "x"] and {"key": "text"}, then the sources are dropped.
  Arena storage;
  // Declared outside the block, so that the copies are read after a and o are destroyed.
  std::optional<ArenaValue> nested;
  std::optional<ArenaValue> object;
  {
    OwnedValue a = arr({arr({OwnedValue::integer(1), OwnedValue::integer(2)}), arr({}), str("x")});
    OwnedValue o = obj("key", str("text"));
    nested = prebuild_literal(a, storage);
    object = prebuild_literal(o, storage);
    ASSERT_TRUE(nested.has_value());
    ASSERT_TRUE(object.has_value());
    // Has to run while o is alive. Equal addresses would mean that the copy borrows its key from
    // the source.
    EXPECT_NE(object->as_object()[0].key().data(), o.as_object()[0].key.data());
  }
  const auto items = nested->as_array();
  ASSERT_EQ(items.size(), 3u);
  ASSERT_TRUE(items[0].is_array());
  ASSERT_EQ(items[0].as_array().size(), 2u);
  EXPECT_EQ(items[0].as_array()[1].as_number().int_value(), 2);
  EXPECT_TRUE(items[1].is_array());
  EXPECT_EQ(items[1].array_size(), 0u);
  EXPECT_EQ(items[2].as_string(), "x");
  ASSERT_EQ(object->object_size(), 1u);
  EXPECT_EQ(object->as_object()[0].key(), "key");
  EXPECT_EQ(object->as_object()[0].value.as_string(), "text");
}

TEST(LiteralRules, EvaluateToTheProgramsReadyValueWithoutCharge) {
  const EngineCore engine = engine_default();
  const JsonValue data = JsonValue(JsonObject());
  for (const char* rule : {R"("text")", "5", "2.5", "null", "{}", R"("")"}) {
    Result<CompiledProgram> program = compile_rule(std::move(parse_json_owned(rule)).value(), engine);
    ASSERT_TRUE(program.has_value()) << rule;
    const LiteralCell* cell = program->root.literal_cell();
    ASSERT_NE(cell, nullptr) << rule;
    Arena arena;
    // The second run uses the same program and arena, and must give the same address again.
    for (int i = 0; i < 2; ++i) {
      Result<RunOutcome> run = evaluate_program(engine, *program, Datum::from_json(data), arena, RunOptions{});
      ASSERT_TRUE(run.has_value()) << rule;
      EXPECT_EQ(run->value, &cell->value) << rule << ": the ready value itself, not a copy";
      EXPECT_EQ(run->ops, 0u) << rule;
    }
  }
}

}  // namespace
}  // namespace keldra

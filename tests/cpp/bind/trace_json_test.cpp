/*
 * Fixes the exact text trace_to_json writes for TraceOutput values filled in by hand, so no rule
 * is evaluated. Whole documents are compared, which also fixes the order of keys. Step contexts
 * and results are JSON text already and go in unchanged, while errors, expressions and pointers
 * are escaped on the way out.
 */
#include "bind/trace_json.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

TraceStep step(uint32_t id, uint32_t node, std::string context) {
  TraceStep s;
  s.step_id = id;
  s.node_id = node;
  s.context = std::move(context);
  return s;
}

TEST(TraceJson, StepsWithIterationsErrorsAndEscapes) {
  TraceOutput out;
  TraceStep inside = step(0, 7, R"("a\"b\n")");
  inside.result = "1.5";
  inside.iteration = IterationPair{2, 3};
  TraceStep failed = step(1, 8, "null");
  failed.error = "Type error: \x01";
  out.steps.push_back(std::move(inside));
  out.steps.push_back(std::move(failed));
  // A root of id 8 with one child of id 7, each a span of the text.
  out.expression_tree.text = R"({"op": ["\t"]}x)";
  // A node holds its id, its number of children and the start and end of its span: the first 14
  // characters are the object, and the root's child is the "x" at 14 to 15.
  out.expression_tree.nodes = {{8, 1, 0, 14}, {7, 0, 14, 15}};
  out.outcome = std::string(R"({"z":1,"z":2})");  // inserted as it is
  EXPECT_EQ(trace_to_json(out),
            R"({"result":{"z":1,"z":2},"expression_tree":{"id":8,"expression":"{\"op\": [\"\\t\"]}","children":[)"
            R"({"id":7,"expression":"x","children":[]}]},"steps":[)"
            R"({"step_id":0,"node_id":7,"context":"a\"b\n","result":1.5,"error":null,"iteration_index":2,)"
            R"("iteration_total":3},{"step_id":1,"node_id":8,"context":null,"result":null,"error":"Type error: \u0001"}]})");
}

TEST(TraceJson, PointersByIdWithTheLastOfARepeatedIdWinning) {
  CompiledProgram program;
  SourcePointers& pointers = program.source_pointers;
  pointers.keep_written_form();
  constexpr uint32_t kRoot = SourcePointers::kRootPlace;
  pointers.add_node(2, pointers.add_entry(kRoot, "first", 0));
  pointers.add_node(2, pointers.add_entry(kRoot, "second", 1));
  // Id 9 is repeated too: "a/b" is dropped, and "x~" is written with its tilde as ~0.
  pointers.add_node(9, pointers.add_entry(kRoot, "a/b", 2));
  pointers.add_node(9, pointers.add_entry(kRoot, "x~", 3));
  pointers.add_node(10, kRoot);
  TraceOutput out;
  out.program = &program;
  EXPECT_EQ(trace_to_json(out),
            R"({"result":null,"expression_tree":{"id":0,"expression":"","children":[]},"steps":[],)"
            R"("pointers":{"2":"/second","9":"/x~0","10":""}})");
}

}  // namespace
}  // namespace keldra

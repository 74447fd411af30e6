/*
 * Compiles small JSON rules and checks what the analysis derives from them: the predicate that
 * stands for an item test, the form of an array operator's input, and the nodes that keep a
 * predicate. Most tests are tables of a rule and its expected result, with predicates rendered by
 * `describe` so that whole trees compare as one string. A predicate is obtained in two ways: read
 * from the node where compilation stored it, or built afresh from the node's operator and
 * arguments. Either way its paths belong to the compiled nodes, so the program must outlive any
 * predicate taken from it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "optimize/optimize_fixture.h"
#include "rules/compile/array_analysis.h"

namespace keldra {
namespace {

using namespace optimizetest;

// Joins the segments with dots, so the path of `a.b` gives "a.b". An empty path gives an empty
// string, which `describe` shows as "[]".
std::string path_text(std::span<const PathSegment> path) {
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) s += '.';
    s += path[i].text();
  }
  return s;
}

// A predicate as one line of text: its form, fields and parts.
std::string describe(const ItemPredicate& p) {
  // Built before the switch for every form, although AllOf, AnyOf and Negate leave it out of their
  // text. The brackets keep an empty path visible in the expected strings.
  const std::string path = std::string("[") + path_text(p.path) + "]";
  switch (p.form) {
    case PredicateForm::StrictEqualsLiteral:
      // Flags go through `std::to_string`, so they appear as 0 or 1: `===` gives "StrictEquals(0
      // ...", `!==` gives "StrictEquals(1 ...".
      return "StrictEquals(" + std::to_string(p.negate) + " " + path + " " + json_text(p.literal) + ")";
    case PredicateForm::CompareNumber: {
      char constant[32];
      // Seventeen significant digits tell any two doubles apart, so a constant changed by rounding
      // would show up in the text. Whole numbers of that size print without an exponent:
      // 9007199254740991 stays as written. The longest output, such as -1.7976931348623157e+308,
      // has 24 characters and fits the buffer.
      std::snprintf(constant, sizeof constant, "%.17g", p.number.constant);
      // The comparison is printed as its enum value; the tables expect 0 for `>`, 1 for `>=`, 2
      // for `<` and 3 for `<=`, so reordering the enum breaks them. `path_first` tells which side
      // the path was on: `1 < x` gives "Compare(2 0 1 [x])", with the operator kept rather than
      // mirrored.
      return "Compare(" + std::to_string(static_cast<int>(p.comparison)) + " " + std::to_string(p.path_first) + " " +
             constant + " " + path + ")";
    }
    case PredicateForm::LooseEqualsNumber: {
      char constant[32];
      std::snprintf(constant, sizeof constant, "%.17g", p.number.constant);
      return "LooseNumber(" + std::to_string(p.negate) + " " + constant + " " + path + ")";
    }
    case PredicateForm::PathTruthy: return "Truthy(" + path + ")";
    case PredicateForm::LooseEqualsString: return "LooseString(" + std::to_string(p.negate) + " " + path + " " + p.text + ")";
    case PredicateForm::InStringList: {
      std::string s = "In(" + path;
      // Each string is preceded by a space, so an empty list ends right after the path, as
      // "In([x])".
      for (const std::string& t : p.strings) s += " " + t;
      return s + ")";
    }
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf: {
      std::string s = p.form == PredicateForm::AllOf ? "AllOf(" : "AnyOf(";
      // Recurses into the parts in their stored order, so the expected strings also pin down that
      // operand order is kept.
      for (size_t i = 0; i < p.parts.size(); ++i) s += (i ? ", " : "") + describe(p.parts[i]);
      return s + ")";
    }
    // `!` has the flag 1 and `!!` has 0, both around a single inner predicate. `inner` is
    // dereferenced unchecked, so a Negate record must have one.
    case PredicateForm::Negate: return "Negate(" + std::to_string(p.negate) + " " + describe(*p.inner) + ")";
    case PredicateForm::TextAffix: return "Affix(" + std::to_string(p.at_end) + " " + path + " " + p.text + ")";
  }
  // Reached only when `form` holds a value that no case above names.
  return "?";
}

// The predicate stored on the node.
std::string predicate_of(const CompiledNode& node) {
  // The kind is tested first, so `predicate()` is called on Builtin nodes only. "none" covers both
  // another kind of node and a Builtin without a predicate.
  if (!node.is(NodeKind::Builtin) || node.predicate() == nullptr) return "none";
  return describe(*node.predicate());
}

// The predicate the analysis builds for the node's expression, stored or not
// (its paths are the node's: it lives no longer than the node).
std::optional<ItemPredicate> built_predicate(const CompiledNode& node) {
  if (!node.is(NodeKind::Builtin)) return std::nullopt;
  return build_item_predicate(node.op(), node.args(), 0);
}

// Returns text that owns its characters, so the result stays valid after the node is gone, unlike
// the predicate itself.
std::string built_predicate_of(const CompiledNode& node) {
  const std::optional<ItemPredicate> p = built_predicate(node);
  return p ? describe(*p) : "none";
}

TEST(ArrayAnalysis, ItemPredicates) {
  // `predicate` is the exact text from `describe`, or "none" where the expression can't be
  // expressed as a predicate.
  struct Case {
    const char* rule;
    const char* predicate;
  };
  // Near misses sit beside the accepted rules. 9007199254740991 (2^53 - 1) is accepted with either
  // sign, while 9007199254740993, which a double can't hold exactly, gives "none". One unsuitable
  // operand rejects a whole `and`, as the `+` row shows. Nesting is bounded too: and-or-and around
  // a comparison is four levels and builds, and one more `or` around it gives "none".
  const Case cases[] = {
      {R"({">": [{"var": "age"}, 18]})", "Compare(0 1 18 [age])"},
      {R"({"<": [1, {"var": "x"}]})", "Compare(2 0 1 [x])"},
      {R"({"<=": [{"var": "a.b"}, 2.5]})", "Compare(3 1 2.5 [a.b])"},
      {R"({">=": [{"var": ""}, -3]})", "Compare(1 1 -3 [])"},
      {R"({">": [{"var": "x"}, 9007199254740991]})", "Compare(0 1 9007199254740991 [x])"},
      {R"({">": [{"var": "x"}, -9007199254740991]})", "Compare(0 1 -9007199254740991 [x])"},
      {R"({">": [{"var": "x"}, 9007199254740993]})", "none"},
      {R"({">": [{"var": "x"}, "1"]})", "none"},
      {R"({">": [{"var": "x"}, 1, 2]})", "none"},
      {R"({">": [{"var": "x"}, {"var": "y"}]})", "none"},
      {R"({"==": [{"var": "x"}, null]})", "none"},
      {R"({"==": [{"var": "x"}, 3]})", "LooseNumber(0 3 [x])"},
      {R"({"!=": ["a", {"var": "x"}]})", "LooseString(1 [x] a)"},
      {R"({"==": [{"var": "x"}, true]})", "none"},
      {R"({"===": [{"var": "x"}, null]})", "StrictEquals(0 [x] null)"},
      {R"({"!==": [{"var": "x"}, "s"]})", "StrictEquals(1 [x] \"s\")"},
      {R"({"===": [{"var": "x"}, [1]]})", "none"},
      {R"({"===": [{"var": "x"}, {"var": "y"}]})", "none"},
      {R"({"in": [{"var": "x"}, ["a", "b"]]})", "In([x] a b)"},
      {R"({"in": [{"var": "x"}, ["a", 1]]})", "none"},
      {R"({"in": [{"var": "x"}, []]})", "In([x])"},
      {R"({"in": ["a", {"var": "x"}]})", "none"},
      {R"({"in": [{"var": "x"}, "abc"]})", "none"},
      {R"({"starts_with": [{"var": "x"}, "ab"]})", "Affix(0 [x] ab)"},
      {R"({"ends_with": [{"var": "x.y"}, ""]})", "Affix(1 [x.y] )"},
      {R"({"ends_with": [{"var": "x"}, 1]})", "none"},
      {R"({"ends_with": ["abc", {"var": "x"}]})", "none"},
      {R"({"ends_with": [{"var": "x"}, "c", "d"]})", "none"},
      {R"({"and": [{"var": "a"}, {"!": [{"var": "b"}]}]})", "AllOf(Truthy([a]), Negate(1 Truthy([b])))"},
      {R"({"or": [{"var": "a"}, {">": [{"var": "n"}, 1]}]})", "AnyOf(Truthy([a]), Compare(0 1 1 [n]))"},
      {R"({"!!": {"var": "a"}})", "Negate(0 Truthy([a]))"},
      {R"({"!": [{"var": "a"}, {"var": "b"}]})", "none"},
      {R"({"and": [{"var": "a"}, {"+": [1, {"var": "b"}]}]})", "none"},
      {R"({"and": [{"and": [{"var": "a"}, {"var": "b"}]}, {"var": "c"}]})", "AllOf(AllOf(Truthy([a]), Truthy([b])), Truthy([c]))"},
      {R"({"and": [{"or": [{"and": [{">": [{"var": "x"}, 1]}]}]}]})", "AllOf(AnyOf(AllOf(Compare(0 1 1 [x]))))"},
      {R"({"or": [{"and": [{"or": [{"and": [{">": [{"var": "x"}, 1]}]}]}]}]})", "none"},
      // Not plain item paths: a level, a default, the iteration index.
      {R"({">": [{"val": [[1], "x"]}, 1]})", "none"},
      {R"({">": [{"var": ["x", 0]}, 1]})", "none"},
      {R"({">": [{"val": [[0], "index"]}, 1]})", "none"},
  };
  // The temporary program lives until the end of this full expression, by which time the predicate
  // has already been turned into text.
  for (const Case& c : cases) EXPECT_EQ(built_predicate_of(program(c.rule).root), c.predicate) << c.rule;
}

// Whether the node's predicate answers only booleans: a bare path as an
// operand of `and` or `or`, at any depth, is answered as its value.
TEST(ArrayAnalysis, BooleanValuedPredicates) {
  struct Case {
    const char* rule;
    uint8_t boolean_valued;
  };
  // One bare path is enough to clear the flag at every `and` or `or` above it: in the fifth row
  // `b` sits in the inner `or`, yet the outer `and` expects 0. A negation turns its operand into a
  // boolean, so the last row expects 1 although its `or` holds a bare path.
  const Case cases[] = {
      {R"({">": [{"var": "age"}, 18]})", 1},
      {R"({"and": [{">": [{"var": "a"}, 1]}, {"ends_with": [{"var": "e"}, "x"]}]})", 1},
      {R"({"or": [{"!": {"var": "a"}}, {"!!": {"var": "b"}}]})", 1},
      {R"({"and": [{">": [{"var": "a"}, 1]}, {"var": "b"}]})", 0},
      {R"({"and": [{">": [{"var": "a"}, 1]}, {"or": [{"var": "b"}, {"==": [{"var": "c"}, 2]}]}]})", 0},
      {R"({"!": {"or": [{"var": "b"}]}})", 1},
  };
  for (const Case& c : cases) {
    // Held in a variable because the predicate below refers to paths inside its nodes.
    const CompiledProgram compiled = program(c.rule);
    const std::optional<ItemPredicate> p = built_predicate(compiled.root);
    // Stops the test here, since the next line dereferences the optional.
    ASSERT_TRUE(p.has_value()) << c.rule;
    EXPECT_EQ(p->boolean_valued, c.boolean_valued) << c.rule;
  }
}

// A part of an `and` or `or` whose path is that of the part before it, both
// reading their paths, takes the value found before: one mark a part, in order.
TEST(ArrayAnalysis, PartsOfTheSamePathAsThePartBefore) {
  struct Case {
    const char* rule;
    const char* marks;
  };
  // Only the directly preceding part counts, so a, b, a gives "000". Paths must match in full:
  // after `o.k`, the path `o` gets 0, hence "010". A negation doesn't read a path itself, so it
  // gets no mark and the part after it gets none either, even though all three name `a`.
  const Case cases[] = {
      {R"({"or": [{"==": [{"var": "c"}, "DE"]}, {"==": [{"var": "c"}, "FR"]}, {"==": [{"var": "c"}, "NL"]}]})", "011"},
      {R"({"and": [{"var": "a"}, {">": [{"var": "a"}, 0]}, {"in": [{"var": "a"}, ["x"]]}]})", "011"},
      {R"({"and": [{">": [{"var": "o.k"}, 1]}, {"<": [{"var": "o.k"}, 5]}, {"<": [{"var": "o"}, 5]}]})", "010"},
      {R"({"or": [{"==": [{"var": "a"}, 1]}, {"==": [{"var": "b"}, 1]}, {"==": [{"var": "a"}, 2]}]})", "000"},
      {R"({"or": [{"==": [{"var": "a"}, 1]}, {"!": {"var": "a"}}, {"==": [{"var": "a"}, 2]}]})", "000"},
      {R"({"and": [{"starts_with": [{"var": "e"}, "a"]}, {"ends_with": [{"var": "e"}, "b"]}]})", "01"},
  };
  for (const Case& c : cases) {
    const CompiledProgram compiled = program(c.rule);
    const std::optional<ItemPredicate> p = built_predicate(compiled.root);
    ASSERT_TRUE(p.has_value()) << c.rule;
    std::string marks;
    // Turns the flag into the character 0 or 1; the cast is needed because the sum is an int.
    for (const ItemPredicate& part : p->parts) marks += static_cast<char>('0' + part.same_path);
    EXPECT_EQ(marks, c.marks) << c.rule;
  }
}

TEST(ArrayAnalysis, LiteralOperandsNeedOptimisation) {
  // Unoptimised, a literal array stays an Array node and an `and` keeps its
  // literal operand.
  EXPECT_EQ(built_predicate_of(program(R"({"in": [{"var": "x"}, ["a", "b"]]})", unoptimised_engine()).root), "none");
  EXPECT_EQ(built_predicate_of(program(R"({"and": [true, {"var": "a"}]})", unoptimised_engine()).root), "none");
  // No literal is involved here, so the predicate is built without optimisation as well, with the
  // two negations kept as nested records.
  EXPECT_EQ(built_predicate_of(program(R"({"!": {"!": {"var": "a"}}})", unoptimised_engine()).root),
            "Negate(1 Negate(1 Truthy([a])))");
}

TEST(ArrayAnalysis, InputForms) {
  struct Case {
    const char* rule;
    ArrayInputForm form;
  };
  // A plain, non-empty path gives InputPath, with or without brackets around a single argument,
  // and the empty path gives InputCurrent. An outer level, a default or a computed array gives
  // InputEvaluate. So do `merge` and `slice`, even when their own argument is a plain path.
  const Case cases[] = {
      {R"({"filter": [{"var": "xs"}, {">": [{"var": "age"}, 18]}]})", ArrayInputForm::InputPath},
      {R"({"map": [{"var": ""}, {"var": "v"}]})", ArrayInputForm::InputCurrent},
      {R"({"map": [{"var": "a.b"}, {"var": "v"}]})", ArrayInputForm::InputPath},
      {R"({"map": [{"val": [[1], "xs"]}, {"var": "v"}]})", ArrayInputForm::InputEvaluate},
      {R"({"map": [{"var": ["xs", []]}, {"var": "v"}]})", ArrayInputForm::InputEvaluate},
      {R"({"map": [{"merge": [{"var": "xs"}]}, {"var": "v"}]})", ArrayInputForm::InputEvaluate},
      {R"({"max": {"var": "xs"}})", ArrayInputForm::InputPath},
      {R"({"min": [{"var": "xs"}]})", ArrayInputForm::InputPath},
      {R"({"reduce": [{"var": "xs"}, 0, 0]})", ArrayInputForm::InputPath},
      {R"({"all": [{"var": "xs"}, true]})", ArrayInputForm::InputPath},
      {R"({"some": [{"var": "xs"}, true]})", ArrayInputForm::InputPath},
      {R"({"none": [{"var": "xs"}, true]})", ArrayInputForm::InputPath},
      {R"({"sort": [{"var": "xs"}]})", ArrayInputForm::InputPath},
      {R"({"group_by": [{"var": "xs"}, "k"]})", ArrayInputForm::InputPath},
      {R"({"distinct": [{"var": ""}]})", ArrayInputForm::InputCurrent},
      {R"({"merge": [{"var": "xs"}]})", ArrayInputForm::InputEvaluate},
      {R"({"slice": [{"var": "xs"}, 1]})", ArrayInputForm::InputEvaluate},
  };
  for (const Case& c : cases) EXPECT_EQ(input_form_of(program(c.rule).root), c.form) << c.rule;
}

TEST(ArrayAnalysis, PredicatesInsideAnArrayOperatorsBody) {
  const CompiledProgram p = program(R"({"filter": [{"var": "xs"}, {">": [{"var": "age"}, 18]}]})");
  // The filter itself has no predicate; its second argument holds it.
  EXPECT_EQ(predicate_of(p.root), "none");
  EXPECT_EQ(predicate_of(p.root.args()[1]), "Compare(0 1 18 [age])");
  // Constants are owned by the record, not borrowed from the argument nodes;
  // the path is the Var node's own.
  const CompiledProgram s = program(R"({"some": [{"var": "xs"}, {"==": [{"var": "name"}, "bob"]}]})");
  const CompiledNode& equals = s.root.args()[1];
  ASSERT_NE(equals.predicate(), nullptr);
  // Compares addresses, not contents: equal text would pass for a borrowed string as well.
  EXPECT_NE(equals.predicate()->text.data(), equals.args()[1].literal_value().as_string().data());
  // The same address means that the path is shared, so the predicate must not be used after the
  // Var node is destroyed.
  EXPECT_EQ(equals.predicate()->path.data(), equals.args()[0].path().data());
}

// Where evaluation reads predicates, and only there: the second argument of
// `filter`, `all`, `some` and `none`, and an `and` or `or` outside every
// iteration scope that answers only booleans and is no part of a predicate
// stored above it. `at` picks the node by argument positions from the root.
TEST(ArrayAnalysis, PredicatesAreStoredWhereEvaluationReadsThem) {
  const std::string cmp = R"({">": [{"var": "a"}, 1]})";
  const std::string cmp2 = R"({"==": [{"var": "b"}, "x"]})";
  // An `and` of two comparisons, which answers only booleans and so qualifies for storing when it
  // stands outside iteration.
  const std::string both = R"({"and": [)" + cmp + ", " + cmp2 + "]}";
  struct Case {
    std::string rule;
    std::vector<size_t> at;
    bool stored;
  };
  // Several rules appear twice with different positions, to show which level holds the predicate.
  // With `both` and a bare `c` under an `or`, the root doesn't qualify and the inner `and` stores
  // its own; with `cmp` in place of `c`, the root stores one and the inner `and` doesn't. The body
  // of `all` is stored even with a bare path in it, whereas the body of `map` isn't stored even
  // when it answers only booleans.
  const std::vector<Case> cases = {
      {cmp, {}, false},
      {both, {}, true},
      {both, {0}, false},
      {R"({"or": [)" + cmp + R"(, {"var": "c"}]})", {}, false},
      {R"({"or": [)" + both + R"(, {"var": "c"}]})", {}, false},
      {R"({"or": [)" + both + R"(, {"var": "c"}]})", {0}, true},
      {R"({"or": [)" + both + ", " + cmp + "]}", {}, true},
      {R"({"or": [)" + both + ", " + cmp + "]}", {0}, false},
      {R"({"!": )" + both + "}", {}, false},
      {R"({"!": )" + both + "}", {0}, true},
      {R"({"if": [)" + both + ", 1, 2]}", {0}, true},
      {R"({"filter": [{"var": "xs"}, )" + cmp + "]}", {}, false},
      {R"({"filter": [{"var": "xs"}, )" + cmp + "]}", {1}, true},
      {R"({"all": [{"var": "xs"}, {"and": [{"var": "c"}, )" + cmp + "]}]}", {1}, true},
      {R"({"all": [{"var": "xs"}, )" + both + "]}", {1, 0}, false},
      {R"({"some": [{"var": "xs"}, )" + cmp + "]}", {1}, true},
      {R"({"none": [{"var": "xs"}, )" + cmp + "]}", {1}, true},
      {R"({"map": [{"var": "xs"}, )" + both + "]}", {1}, false},
      {R"({"filter": [{"var": "xs"}, {"some": [{"var": "ys"}, )" + cmp + "]}]}", {1}, false},
      {R"({"filter": [{"var": "xs"}, {"some": [{"var": "ys"}, )" + cmp + "]}]}", {1, 1}, true},
      {R"({"reduce": [{"filter": [{"var": "xs"}, )" + cmp + R"(]}, {"+": [{"var": "accumulator"}, 1]}, 0]})", {0, 1}, true},
      // Four operator levels make one predicate; of five the second level holds it.
      {R"({"or": [{"and": [{"or": [)" + cmp + "]}]}]}", {}, true},
      {R"({"or": [{"and": [{"or": [{"and": [)" + cmp + "]}]}]}]}", {}, false},
      {R"({"or": [{"and": [{"or": [{"and": [)" + cmp + "]}]}]}]}", {0}, true},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = program(c.rule.c_str());
    const CompiledNode* node = &p.root;
    // Follows one argument position per step: {1, 1} goes to the root's second argument, then to
    // that node's second argument, and an empty list stays at the root. Positions aren't checked,
    // so each must exist in the compiled tree.
    for (size_t i : c.at) node = &node->args()[i];
    ASSERT_TRUE(node->is(NodeKind::Builtin)) << c.rule;
    // The depth in the message tells apart rows that share a rule.
    EXPECT_EQ(node->predicate() != nullptr, c.stored) << c.rule << " at depth " << c.at.size();
    // A stored predicate is the one the analysis builds for the node.
    if (node->predicate() != nullptr) {
      EXPECT_EQ(predicate_of(*node), built_predicate_of(*node)) << c.rule;
    }
  }
}

// A record holds the constant of its form alone; moving keeps it, also
// when a record takes one of its own parts.
TEST(ArrayAnalysis, PredicatesMoveWithTheConstantOfTheirForm) {
  // Between them the rules cover a literal, a text, a string list, a number, an inner predicate
  // and a list of parts, so each kind of content is moved at least once.
  const char* const rules[] = {
      R"({"===": [{"var": "x"}, "s"]})",           R"({"==": [{"var": "x"}, "t"]})",
      R"({"in": [{"var": "x"}, ["a", "b"]]})",     R"({"ends_with": [{"var": "x"}, "z"]})",
      R"({"!": {"var": "x"}})",                    R"({">": [{"var": "x"}, 1]})",
      R"({"and": [{"var": "a"}, {"!": {"var": "b"}}, {"in": [{"var": "c"}, ["d"]]}]})",
  };
  for (const char* rule : rules) {
    const CompiledProgram compiled = program(rule);
    std::optional<ItemPredicate> built = built_predicate(compiled.root);
    ASSERT_TRUE(built.has_value()) << rule;
    // Taken before the move, as `built` can't be relied on for its contents afterwards.
    const std::string text = describe(*built);
    ItemPredicate moved(std::move(*built));
    EXPECT_EQ(describe(moved), text) << rule;
    // Starts out default-constructed, so the assignment has to take over the source's form as well
    // as its contents.
    ItemPredicate assigned;
    assigned = std::move(moved);
    EXPECT_EQ(describe(assigned), text) << rule;
    if (assigned.form == PredicateForm::AllOf) {
      // Saved first, because the assignment below consumes this part. For the last rule, the only
      // one to get here, it is "In([c] d)".
      const std::string last = describe(assigned.parts.back());
      // The source lives inside the target's own `parts`. Move assignment must take the source's
      // contents out before it releases the old parts, or it would read a destroyed record.
      assigned = std::move(assigned.parts.back());
      EXPECT_EQ(describe(assigned), last) << rule;
    }
  }
}

TEST(ArrayAnalysis, LiteralsGetTheirArenaForm) {
  const CompiledProgram p = program(R"({"cat": [{"var": "x"}, "text", [1, {"var": "y"}]]})", unoptimised_engine());
  const CompiledNode& text = p.root.args()[1];
  ASSERT_TRUE(text.is(NodeKind::Literal));
  // Must hold before the cell is dereferenced below.
  ASSERT_NE(text.literal_cell(), nullptr);
  EXPECT_EQ(text.literal_cell()->value.as_string(), "text");
}

}  // namespace
}  // namespace keldra

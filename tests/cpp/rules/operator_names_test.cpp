/*
 * Checks the lookup from operator name to id against a hand-written list of the built-in names.
 * The library's own table must agree with that list entry by entry, each name must resolve to its
 * id, and near misses must give NotBuiltin. Lookup is exact in case, length and white space.
 */
#include <gtest/gtest.h>

#include <string>

#include "rules/engine/operators.h"

namespace keldra {
namespace {

struct NamedId {
  const char* name;
  int id;
};

// The builtin names with their ids, in listing order.
const NamedId kNames[] = {
    {"val", 0}, {"var", 0}, {"==", 2}, {"===", 3}, {"!=", 4}, {"!==", 5}, {">", 6}, {">=", 7}, {"<", 8},
    {"<=", 9}, {"!", 10}, {"!!", 11}, {"and", 12}, {"or", 13}, {"if", 14}, {"?:", 14}, {"+", 15}, {"-", 16},
    {"*", 17}, {"/", 18}, {"%", 19}, {"max", 20}, {"min", 21}, {"cat", 22}, {"substr", 23}, {"in", 24},
    {"merge", 25}, {"filter", 26}, {"map", 27}, {"reduce", 28}, {"all", 29}, {"some", 30}, {"none", 31},
    {"missing", 32}, {"missing_some", 33}, {"datetime", 34}, {"timestamp", 35}, {"parse_date", 36},
    {"format_date", 37}, {"date_diff", 38}, {"now", 39}, {"length", 40}, {"starts_with", 41},
    {"ends_with", 42}, {"upper", 43}, {"lower", 44}, {"trim", 45}, {"split", 46}, {"sort", 47},
    {"slice", 48}, {"group_by", 49}, {"distinct", 50}, {"keys", 51}, {"values", 52}, {"entries", 53},
    {"exists", 54}, {"??", 55}, {"switch", 56}, {"match", 56}, {"type", 57}, {"try", 58}, {"throw", 59},
    {"abs", 60}, {"ceil", 61}, {"floor", 62}, {"tensor", 63}, {"zeros", 64}, {"full", 65},
    {"scatter", 66}, {"rle_expand", 67}, {"one_hot", 68}, {"stack", 69}, {"concat", 70},
    {"unstack", 71}, {"reshape", 72}, {"transpose", 73}, {"pad", 74}, {"crop", 75}, {"cast", 76},
    {"normalize", 77}, {"argmax", 78}, {"gather", 79}, {"to_list", 80}, {"shape", 81}, {"dtype", 82},
    {"fractional", 83}, {"sem_ver", 84},
};
// Ids run from 0 to 84, which makes 85. Id 1 has no name here and three ids have a second one
// (`var`, `?:`, `match`), so there are 84 + 3 = 87 names.
static_assert(std::size(kNames) == 87);

TEST(OperatorNames, ListedInOrderWithTheirIds) {
  // Must stop the test on a mismatch, because the loop indexes both tables with one counter.
  ASSERT_EQ(kBuiltinNames.size(), std::size(kNames));
  for (size_t i = 0; i < kBuiltinNames.size(); ++i) {
    EXPECT_EQ(kBuiltinNames[i].name, kNames[i].name) << i;
    EXPECT_EQ(static_cast<int>(kBuiltinNames[i].id), kNames[i].id) << i;
  }
}

TEST(OperatorNames, EveryNameMatchesItsId) {
  for (const NamedId& n : kNames) {
    EXPECT_EQ(static_cast<int>(operator_from_name(n.name)), n.id) << n.name;
    // The match must not read past the given length.
    const std::string padded = std::string(n.name) + "xxxxxxxxxxxxxxxx";
    // The view covers only the name's own length, so for `in` the lookup is given two characters
    // although x's follow in memory.
    EXPECT_EQ(static_cast<int>(operator_from_name(std::string_view(padded).substr(0, std::string(n.name).size()))),
              n.id)
        << n.name;
  }
}

TEST(OperatorNames, RefusesVariants) {
  const std::string_view refused[] = {
      "",       "Var",      "VAL",    "If",          "ma",           "missing_",     "sem_ve",
      " var",   "var ",     "va",     "vars",        "missing_some_", "missing_somex", "MATCH",
      "=",      "====",        "datetimes",    "abcdefghijklm", "to_lis",
      "tensor\xC2\xA0", "notanop", "length2", "a_very_long_operator_name",
  };
  for (std::string_view name : refused) {
    EXPECT_EQ(operator_from_name(name), OperatorId::NotBuiltin) << '"' << name << '"';
  }
  // The length is passed explicitly because a plain literal would end at the NUL and look up `==`,
  // which is a real operator.
  EXPECT_EQ(operator_from_name(std::string_view("==\0", 3)), OperatorId::NotBuiltin);
  EXPECT_EQ(operator_from_name(std::string_view("\0", 1)), OperatorId::NotBuiltin);
}

TEST(OperatorNames, NoNameGivesVarDefault) {
  // VarDefault is an id that none of the listed names reaches: `var` resolves to Val.
  for (const BuiltinName& b : kBuiltinNames) EXPECT_NE(operator_from_name(b.name), OperatorId::VarDefault);
}

}  // namespace
}  // namespace keldra

// Texts read as numbers, date-times or durations are charged their bytes,
// one operation per 64, once per operand and before they are read: the
// arithmetic (default and strict coercion), `abs`, `ceil`, `floor`,
// `type`, `datetime`, `timestamp`, `parse_date`, `format_date`,
// `date_diff`, and the paths `val` reads at run time (a step into an array
// read as its index). Every row runs at several text lengths, optimised and
// not, traced (the general path of every node) and not, and in the three
// arenas; its result must not change with the length, and its operations
// must grow by exactly the byte cost of the texts it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "rules/operators/arguments.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kStrict = R"({"preset":"strict"})";
constexpr const char* kIgnore = R"({"arithmetic_nan_handling":"ignore_value"})";

// A text as JSON.
std::string quoted(const std::string& text) {
  std::string out(1, '"');
  out.append(text).push_back('"');
  return out;
}
std::string num_of(size_t n) { return quoted(std::string(n - 1, '0') + "1"); }
std::string date_of(size_t n) { return quoted("2024-01-01T00:00:00." + std::string(n - 21, '0') + "Z"); }

// Texts of `n` bytes (n >= 22): a number text (the value 1), a date-time
// with a long fraction (2024-01-01T00:00:00Z), a duration (one day), a
// plain text and a path to the second of `nums`; arrays and one-entry
// objects of them, and the level form of the current data.
std::string data_of(size_t n) {
  const std::string num = std::string(n - 1, '0') + "1";
  const std::string date = "2024-01-01T00:00:00." + std::string(n - 21, '0') + "Z";
  const std::string dur = std::string(n - 2, '0') + "1d";
  const std::string plain(n, 'x');
  const std::string path = "nums." + std::string(n - 6, '0') + "1";
  const auto q = quoted;
  return "{\"num\":" + q(num) + ",\"date\":" + q(date) + ",\"dur\":" + q(dur) + ",\"plain\":" + q(plain) +
         ",\"path\":" + q(path) + ",\"level\":[0],\"nums\":[" + q(num) + "," + q(num) +
         "],\"wdur\":{\"timestamp\":" + q(dur) + "},\"wdate\":{\"datetime\":" + q(date) + "}}";
}


struct Row {
  const char* rule;
  const char* expect;  // the outcome's text; "=num", "=date" and "=wdur" for the data's own
  uint64_t ops;        // the operations charged for texts under 64 bytes
  uint64_t texts;      // the long texts read, each charged its bytes
  const char* config = "";
};

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      // Two operands: both charged, before either is read.
      {R"({"+":[{"var":"num"},1]})", "2", 2, 1},
      {R"({"+":[{"var":"num"},1]})", "2", 2, 1, kStrict},
      {R"({"+":[{"var":"num"},{"var":"num"}]})", "2", 3, 2},
      {R"({"-":[{"var":"num"},1]})", "0", 2, 1},
      {R"({"-":[{"var":"num"},1]})", "0", 2, 1, kStrict},
      {R"({"*":[3,{"var":"num"}]})", "3", 2, 1},
      {R"({"/":[{"var":"num"},1]})", "1", 2, 1},
      {R"({"/":[{"var":"num"},1]})", "1", 2, 1, kStrict},
      {R"({"%":[7,{"var":"num"}]})", "0", 2, 1},
      // One operand, and the elements of an array (charged its length too).
      {R"({"+":{"var":"num"}})", "1", 2, 1},
      {R"({"*":{"var":"nums"}})", "1", 4, 2},
      {R"({"-":{"var":"num"}})", "-1", 2, 1},
      {R"({"-":{"var":"nums"}})", "0", 4, 2},
      {R"({"/":{"var":"num"}})", "1", 2, 1},
      {R"({"/":{"var":"nums"}})", "1", 4, 2},
      // Folds: each operand as it comes.
      {R"({"+":[{"var":"num"},{"var":"num"},1]})", "3", 3, 2},
      {R"({"+":[1,{"var":"num"},{"var":"num"}]})", "3", 3, 2},
      {R"({"-":[{"var":"num"},{"var":"num"},1]})", "-1", 3, 2},
      {R"({"*":[{"var":"num"},{"var":"num"},2]})", "2", 3, 2},
      {R"({"/":[{"var":"num"},{"var":"num"},1]})", "1", 3, 2},
      {R"({"%":[{"var":"num"},{"var":"num"},1]})", "0", 3, 2},
      // Date-times and durations, as texts and as one-entry objects.
      {R"({"+":[{"var":"date"},{"var":"dur"}]})", R"("2024-01-02T00:00:00Z")", 3, 2},
      {R"({"+":[{"var":"date"},{"var":"wdur"}]})", R"("2024-01-02T00:00:00Z")", 3, 2},
      {R"({"+":[{"var":"dur"},{"var":"dur"},{"var":"date"}]})", R"("2024-01-03T00:00:00Z")", 4, 3},
      {R"({"-":[{"var":"date"},{"var":"date"}]})", R"("0d:0h:0m:0s")", 3, 2},
      {R"({"-":[{"var":"date"},{"var":"dur"},{"var":"dur"}]})", R"("2023-12-30T00:00:00Z")", 4, 3},
      {R"({"*":[{"var":"dur"},2]})", R"("2d:0h:0m:0s")", 2, 1},
      {R"({"/":[{"var":"dur"},2]})", R"("0d:12h:0m:0s")", 2, 1},
      // Refused operands cost their reading too, under every policy.
      {R"({"try":[{"+":[{"var":"plain"},1]},"refused"]})", R"("refused")", 3, 1},
      {R"({"+":[{"var":"plain"},1]})", "1", 2, 1, kIgnore},
      {R"({"+":[{"var":"plain"},{"var":"num"},1]})", "2", 3, 2, kIgnore},
      // Rounding: each text argument.
      {R"({"ceil":{"var":"num"}})", "1", 2, 1},
      {R"({"abs":[{"var":"num"},{"var":"num"}]})", "[1,1]", 3, 2},
      {R"({"try":[{"floor":[1,{"var":"plain"}]},"refused"]})", R"("refused")", 3, 1},
      // `type` reads a text past its first byte only when that is a digit.
      {R"({"type":{"var":"num"}})", R"("string")", 2, 1},
      {R"({"type":{"var":"date"}})", R"("datetime")", 2, 1},
      {R"({"type":{"var":"dur"}})", R"("duration")", 2, 1},
      {R"({"type":{"var":"plain"}})", R"("string")", 2, 0},
      {R"({"type":{"var":"wdate"}})", R"("datetime")", 2, 0},
      // The date-time operators: the texts they read; a wrapper `datetime`
      // and `timestamp` hand back unread costs nothing.
      {R"({"datetime":{"var":"date"}})", "=date", 2, 1},
      {R"({"try":[{"datetime":{"var":"plain"}},"refused"]})", R"("refused")", 3, 1},
      {R"({"timestamp":{"var":"dur"}})", R"("1d:0h:0m:0s")", 2, 1},
      {R"({"timestamp":{"var":"wdur"}})", "=wdur", 2, 0},
      {R"({"format_date":[{"var":"date"},"yyyy"]})", R"("2024")", 2, 1},
      {R"({"format_date":[{"var":"wdate"},"yyyy"]})", R"("2024")", 2, 1},
      {R"({"try":[{"parse_date":[{"var":"date"},"yyyy-MM-dd"]},"refused"]})", R"("refused")", 3, 1},
      {R"({"date_diff":[{"var":"date"},{"var":"wdate"},"days"]})", "0", 3, 2},
      // Paths given at run time: a step into an array is read as its index.
      {R"({"val":["nums",{"var":"num"}]})", "=num", 2, 1},
      {R"({"val":{"var":"path"}})", "=num", 2, 1},
      {R"({"val":[["nums",{"var":"num"}]]})", "=num", 3, 1},
      {R"({"val":[{"var":"level"},"nums",{"var":"num"}]})", "=num", 3, 1},
  };
  return r;
}

// The outcome text a row expects at `n` bytes.
std::string expected(const Row& row, size_t n) {
  const std::string e = row.expect;
  if (e == "=num") return num_of(n);
  if (e == "=date") return date_of(n);
  if (e == "=wdur") return R"({"timestamp":")" + std::string(n - 2, '0') + R"(1d"})";
  return e;
}

TEST(ReadingCharges, TextsReadAreChargedTheirBytes) {
  for (size_t n : {30, 63, 64, 127, 128, 1000, 100000}) {
    const std::string data = data_of(n);
    for (const Row& row : rows()) {
      const uint64_t ops = row.ops + row.texts * byte_cost(n);
      const optest::Engines& e = engines_for(row.config);
      // Optimised and not, traced and not, three arenas: one text; the
      // plain and traced runs also charge the same.
      const optest::Outcome out = optest::run(e, row.rule, data);
      EXPECT_EQ(out.text, expected(row, n)) << row.rule << " at " << n << " bytes " << row.config;
      EXPECT_EQ(out.ops, ops) << row.rule << " at " << n << " bytes " << row.config;
      const optest::Outcome optimised = optest::run_once(e.optimised, optest::compile(row.rule, e.optimised), data);
      EXPECT_EQ(optimised.ops, ops) << row.rule << " at " << n << " bytes, optimised " << row.config;
    }
  }
}

// The charge comes before the reading: a budget that the charge passes
// fails with the count it reached, traced or not, whatever the reading
// would have given.
TEST(ReadingCharges, ChargedBeforeTheRead) {
  const size_t n = 6400;  // 100 operations a text
  const std::string data = data_of(n);
  for (const Row& row : rows()) {
    if (row.texts == 0) continue;
    const uint64_t ops = row.ops + row.texts * byte_cost(n);
    const optest::Engines& e = engines_for(row.config);
    const CompiledProgram program = optest::compile(row.rule, e.plain);
    optest::SilentTracer tracer;
    for (TraceRecorder* t : {static_cast<TraceRecorder*>(nullptr), static_cast<TraceRecorder*>(&tracer)}) {
      const optest::Outcome exact = optest::run_once(e.plain, program, data, ops, t);
      EXPECT_EQ(exact.text, expected(row, n)) << row.rule << (t ? " (traced)" : "");
      const optest::Outcome over = optest::run_once(e.plain, program, data, ops - 1, t);
      ASSERT_FALSE(over.ok) << row.rule;
      EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded) << row.rule << (t ? " (traced)" : "");
      // The last text's charge crosses the budget.
      EXPECT_EQ(over.ops, ops) << row.rule << (t ? " (traced)" : "");
    }
  }
}

}  // namespace
}  // namespace keldra

// `datetime`, `timestamp`, `parse_date`, `format_date`, `date_diff` and
// `now`: the forms each accepts, its messages and the order of its checks,
// zones (offsets, abbreviations, gaps and folds) through the operators, and
// the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "heap_count.h"
#include "operators/rule_run.h"
#include "rules/operators/datetime/operators.h"
#include "value/datetime.h"

namespace keldra {
namespace {

using namespace ruletest;

// The constants and the rows that use them hold the whole expected text of a failure, the "Invalid
// arguments: " kind included. Messages that name a zone, a unit or an argument count are spelled
// out where they are used.
constexpr const char* kBadDatetime = "Invalid arguments: Invalid datetime format";
constexpr const char* kBadDuration = "Invalid arguments: Invalid duration format";
// One message covers several causes: a text or pattern that is not a string, a text that does not
// match, and a pattern that cannot be read. format_date differs here, since an unreadable pattern
// gives it kBadPattern.
constexpr const char* kParseFailed = "Invalid arguments: Failed to parse date";
constexpr const char* kFormatFailed = "Invalid arguments: Failed to format date";
constexpr const char* kBadPattern = "Invalid arguments: Invalid date format";
constexpr const char* kZoneNotText = "Invalid arguments: Timezone must be a string";
// Expected for a local time inside a gap, and also when applying the zone's offset moves the
// instant out of the supported years.
constexpr const char* kNonexistent = "Invalid arguments: Nonexistent local time for timezone";
constexpr const char* kDiffFailed = "Invalid arguments: Failed to calculate date difference";

// ---- the frame: counts, order, errors ----

TEST(DateTimeOperators, TooFewArgumentsEvaluateNothing) {
  // The argument count is judged first. In the rows holding a throw, evaluating that argument
  // would end in "Thrown: ..." instead of the count message, so the expected text also proves that
  // nothing ran.
  run_cases({
      {R"({"datetime":[]})", "Invalid arguments: datetime requires an argument"},
      {R"({"timestamp":[]})", "Invalid arguments: timestamp requires an argument"},
      {R"({"parse_date":["2024-01-15"]})", "Invalid arguments: parse_date requires date string and format"},
      {R"({"parse_date":[]})", "Invalid arguments: parse_date requires date string and format"},
      {R"({"format_date":[{"throw":"x"}]})", "Invalid arguments: format_date requires datetime and format"},
      {R"({"date_diff":[{"throw":"x"},"2024-01-01T00:00:00Z"]})",
       "Invalid arguments: date_diff requires two dates and a unit"},
      {R"({"date_diff":[]})", "Invalid arguments: date_diff requires two dates and a unit"},
  });
}

// Arguments after the ones an operator reads are never evaluated; an
// argument's error comes back as it was, and stops the evaluation there.
TEST(DateTimeOperators, ArgumentsInOrderAndNoFurther) {
  // The surplus throw works as a tripwire: a result such as "0d:1h:30m:0s" for 90 minutes can only
  // appear if it was left alone. For date_diff the three arguments are evaluated before any is
  // judged, so the bad date "x" followed by a throw gives the throw and not kDiffFailed.
  run_cases({
      {R"({"datetime":["2024-01-02T03:04:05Z",{"throw":"x"}]})", R"("2024-01-02T03:04:05Z")"},
      {R"({"timestamp":["90m",{"throw":"x"}]})", R"("0d:1h:30m:0s")"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd","UTC",{"throw":"x"}]})", R"("2024-01-15T00:00:00Z")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","yyyy","UTC",{"throw":"x"}]})", R"("2024")"},
      {R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z","days",{"throw":"x"}]})", "1"},
      {R"({"datetime":[{"throw":"boom"}]})", R"(Thrown: {"type":"boom"})"},
      {R"({"timestamp":[{"throw":"boom"}]})", R"(Thrown: {"type":"boom"})"},
      {R"({"parse_date":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"a"})"},
      {R"({"parse_date":["2024-01-15",{"throw":"b"},{"throw":"c"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"format_date":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"a"})"},
      {R"({"date_diff":[{"throw":"a"},{"throw":"b"},{"throw":"c"}]})", R"(Thrown: {"type":"a"})"},
      {R"({"date_diff":["x",{"throw":"b"},{"throw":"c"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"date_diff":["x","y",{"throw":"c"}]})", R"(Thrown: {"type":"c"})"},
  });
}

// Failures raised by the operators themselves must carry the operator's name and a path of one
// entry, whether the rule fails while it is evaluated or was already compiled to a failing node.
TEST(DateTimeOperators, OwnErrorsNameTheOperator) {
  const struct {
    const char* rule;
    const char* op;
  } rows[] = {
      {R"({"datetime":[5]})", "datetime"},
      {R"({"timestamp":["5"]})", "timestamp"},
      {R"({"parse_date":["x","yyyy"]})", "parse_date"},
      {R"({"parse_date":["2024","yyyy","utc"]})", "parse_date"},  // compiled to a failing node
      {R"({"format_date":["x","yyyy"]})", "format_date"},
      {R"({"format_date":["2024-01-01T00:00:00Z","yyyy","utc"]})", "format_date"},
      {R"({"date_diff":["x","y","days"]})", "date_diff"},
  };
  // The engines with and without optimisation must report the same thing. These rules have only
  // literal arguments, so an optimiser could work on them ahead of evaluation, and the name and
  // path must survive that.
  for (const auto& row : rows) {
    for (bool optimize : {true, false}) {
      const Outcome out = run_rule(row.rule, "null", engine_for("", optimize));
      // The error fields mean something only when the rule failed, so this check stops the test
      // before they are read.
      ASSERT_FALSE(out.ok) << row.rule;
      EXPECT_EQ(out.error.operator_name.view(), row.op) << row.rule;
      EXPECT_EQ(out.error.path.size(), 1u) << row.rule;
    }
  }
}

// The operators charge nothing beyond their nodes, but for patterns and
// formatted texts of 64 bytes or more, which cost one operation per 64
// bytes as texts do; a zone argument is charged only when it is evaluated.
TEST(DateTimeOperators, Operations) {
  // The last number of a row is the expected operation count: one for the operator and one for
  // each var evaluated, while literals add nothing. parse_date with three vars therefore costs 4,
  // and format_date with only its zone from the data costs 2. The patterns here are shorter than
  // 64 bytes and add no charge.
  expect_operations("", {
      {R"({"datetime":"2024-01-02T03:04:05Z"})", "null", 1},
      {R"({"timestamp":{"var":"d"}})", R"({"d":"90m"})", 2},
      {R"({"parse_date":["2024-01-15 10:00","yyyy-MM-dd HH:mm"]})", "null", 1},
      {R"({"parse_date":[{"var":"t"},{"var":"f"},{"var":"z"}]})",
       R"({"t":"2024-01-15 10:00","f":"yyyy-MM-dd HH:mm","z":"Europe/Berlin"})", 4},
      {R"({"format_date":["2024-01-15T10:30:00Z","yyyy-MM-dd HH:mm:ss EEEE",{"var":"z"}]})",
       R"({"z":"Asia/Kolkata"})", 2},
      {R"({"date_diff":[{"var":"a"},{"var":"b"},{"var":"u"}]})",
       R"({"a":"2024-01-02T00:00:00Z","b":"2024-01-01T00:00:00Z","u":"hours"})", 4},
      {R"({"now":[]})", "null", 1},
  });
}

// Long patterns from the data: the pattern, the text read and the text
// written cost their bytes, so a rule cannot grow the arena by formatting
// one many times.
TEST(DateTimeOperators, LongPatternsCostTheirBytes) {
  // The pattern is passed as data so that it is read through var during evaluation. "yyyy " and
  // the "2024 " written for it are both five bytes, so 26 repeats give 130 bytes on each side.
  std::string pattern;
  for (int i = 0; i < 26; ++i) pattern += "yyyy ";  // 130 bytes, and 130 written
  const Outcome formatted = run_rule(R"({"format_date":["2024-01-15T10:30:00Z",{"var":"p"}]})",
                                     R"({"p":")" + pattern + R"("})", engine_for("", false));
  ASSERT_TRUE(formatted.ok) << formatted.text;
  // One operation for format_date, one for var, two for the pattern and two for the text written.
  // The division by 64 rounds down: 130 bytes hold two whole blocks, and the remaining 2 bytes are
  // free.
  EXPECT_EQ(formatted.ops, 1u + 1u + 2u + 2u);
  // Dashes stand for themselves in a pattern, so the same 60 can follow both the date and its
  // pattern and still match. With the 10 bytes in front of them each string has 70 bytes, just
  // over one block of 64.
  const std::string dashes(60, '-');  // a pattern of 70 bytes read, and a text of 70
  const Outcome parsed = run_rule(R"({"parse_date":[{"var":"t"},{"var":"p"}]})",
                                  R"({"t":"2024-01-15)" + dashes + R"(","p":"yyyy-MM-dd)" + dashes + R"("})",
                                  engine_for("", false));
  ASSERT_TRUE(parsed.ok) << parsed.text;
  EXPECT_EQ(parsed.text, R"("2024-01-15T00:00:00Z")");
  // One operation for parse_date, two for the vars, then one each for the text and the pattern, as
  // 70 / 64 rounds down to 1.
  EXPECT_EQ(parsed.ops, 1u + 2u + 1u + 1u);
  // Past the budget once the pattern is charged: nothing is formatted.
  const Outcome over = run_rule(R"({"format_date":["2024-01-15T10:30:00Z",{"var":"p"}]})",
                                R"({"p":")" + pattern + R"("})", engine_for("", false), 3);
  // The last argument of the run is a budget of 3. The operator and the var use 2, and the
  // pattern's 2 more would make 4, so the run must stop before the output is charged.
  ASSERT_FALSE(over.ok);
  EXPECT_EQ(over.error.kind.type(), ErrorType::BudgetExceeded);
}

// ---- datetime and timestamp ----

TEST(DateTimeOperators, Datetime) {
  // An accepted text comes back exactly as given: the space separator, the offset, a missing
  // offset and the leap second 60 are all kept. An object passes only with "datetime" as its
  // single key and a string as its value, and that string is not examined, so "not a date" is
  // returned too. The objects come through var because one written in the rule would be read as an
  // operator call.
  run_cases({
      {R"({"datetime":"2024-01-15T10:30:00Z"})", R"("2024-01-15T10:30:00Z")"},
      {R"({"datetime":"2024-01-15T10:30:00+02:00"})", R"("2024-01-15T10:30:00+02:00")"},
      {R"({"datetime":"2024-01-15T10:30:00"})", R"("2024-01-15T10:30:00")"},
      {R"({"datetime":"2024-01-15 10:30:00Z"})", R"("2024-01-15 10:30:00Z")"},
      {R"({"datetime":"2016-12-31T23:59:60Z"})", R"("2016-12-31T23:59:60Z")"},
      {R"({"datetime":{"var":"d"}})", R"({"datetime":"not a date"})", R"({"d":{"datetime":"not a date"}})"},
      {R"({"datetime":"2024-01-15"})", kBadDatetime},
      {R"({"datetime":""})", kBadDatetime},
      {R"({"datetime":"2024-02-30T00:00:00Z"})", kBadDatetime},
      {R"({"datetime":[5]})", kBadDatetime},
      {R"({"datetime":[null]})", kBadDatetime},
      {R"({"datetime":[true]})", kBadDatetime},
      {R"({"datetime":[["2024-01-15T10:30:00Z"]]})", kBadDatetime},
      {R"({"datetime":{"var":"d"}})", kBadDatetime, R"({"d":{"datetime":5}})"},
      {R"({"datetime":{"var":"d"}})", kBadDatetime,
       R"({"d":{"datetime":"2024-01-15T10:30:00Z","zone":"x"}})"},
      {R"({"datetime":{"var":"d"}})", kBadDatetime,
       R"({"d":{"Datetime":"2024-01-15T10:30:00Z"}})"},
      {R"({"datetime":{"var":"d"}})", kBadDatetime,
       R"({"d":{"timestamp":"2024-01-15T10:30:00Z"}})"},
  });
}

// Durations are rewritten as days, hours, minutes and seconds. As with datetime, an object with
// the single key "timestamp" and a string value is handed back without its text being examined.
TEST(DateTimeOperators, Timestamp) {
  // Units may come in any order, but a repeated one is refused. Signed parts are summed, so
  // "1d:-2h" is 22 hours, and a negative total puts the sign on its nonzero fields: -90s is -1m
  // and -30s. Totals above the largest 64-bit count of milliseconds are clamped to it, which is
  // 9223372036854775 whole seconds or 106751991167d:7h:12m:55s. A total that does not fit 64 bits
  // in seconds fails instead: 106751991167301 days are 9223372036854806400 seconds, above
  // 9223372036854775807.
  run_cases({
      {R"({"timestamp":"90m"})", R"("0d:1h:30m:0s")"},
      {R"({"timestamp":"36h"})", R"("1d:12h:0m:0s")"},
      {R"({"timestamp":"1d:2h:3m:4s"})", R"("1d:2h:3m:4s")"},
      {R"({"timestamp":"1s2m"})", R"("0d:0h:2m:1s")"},
      {R"({"timestamp":"1d:-2h"})", R"("0d:22h:0m:0s")"},
      {R"({"timestamp":"-90s"})", R"("0d:0h:-1m:-30s")"},
      {R"({"timestamp":"+5s:1m"})", R"("0d:0h:1m:5s")"},
      {R"({"timestamp":"9223372036854775807s"})", R"("106751991167d:7h:12m:55s")"},
      {R"({"timestamp":"106751991168d"})", R"("106751991167d:7h:12m:55s")"},
      {R"({"timestamp":{"var":"d"}})", R"({"timestamp":"garbage"})", R"({"d":{"timestamp":"garbage"}})"},
      {R"({"timestamp":"106751991167301d"})", kBadDuration},
      {R"({"timestamp":"+5s"})", kBadDuration},
      {R"({"timestamp":"5"})", kBadDuration},
      {R"({"timestamp":"1.5h"})", kBadDuration},
      {R"({"timestamp":"1H"})", kBadDuration},
      {R"({"timestamp":"1d 2h"})", kBadDuration},
      {R"({"timestamp":"1d1d"})", kBadDuration},
      {R"({"timestamp":""})", kBadDuration},
      {R"({"timestamp":[90]})", kBadDuration},
      {R"({"timestamp":"2024-01-15T10:30:00Z"})", kBadDuration},
      {R"({"timestamp":{"var":"d"}})", kBadDuration, R"({"d":{"datetime":"1d"}})"},
      {R"({"timestamp":{"var":"d"}})", kBadDuration, R"({"d":{"timestamp":1}})"},
  });
}

// ---- parse_date ----

TEST(DateTimeOperators, ParseDateWithoutZone) {
  // Without a zone the fields read are taken as UTC. Letters outside the known groups match only
  // themselves, so the quotes in 'T' must appear in the text and "YYYY-MM-DD" cannot match a date.
  // Names match in any case, but a weekday must agree with the date: 10 March 2024 was a Sunday,
  // so "Monday" fails. Day 070 of that leap year is 10 March, since January and February take 60
  // days. Fractions are read and dropped, the whole text must be consumed, and second 60, which
  // datetime accepts, is refused.
  run_cases({
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd"]})", R"("2024-01-15T00:00:00Z")"},
      {R"({"parse_date":["2024-01-15 14:30:00","yyyy-MM-dd HH:mm:ss"]})", R"("2024-01-15T14:30:00Z")"},
      {R"({"parse_date":["2024-01-15 14:30:00","%Y-%m-%d %H:%M:%S"]})", R"("2024-01-15T14:30:00Z")"},
      {R"({"parse_date":["15/01/2024","dd/MM/yyyy"]})", R"("2024-01-15T00:00:00Z")"},
      {R"({"parse_date":["2024-03-10 14:05","yyyy-MM-dd HH:mm"]})", R"("2024-03-10T14:05:00Z")"},
      // Without a minute the time is dropped and the date read alone.
      {R"({"parse_date":["2024-03-10 14","yyyy-MM-dd HH"]})", R"("2024-03-10T00:00:00Z")"},
      {R"({"parse_date":["Sunday, 10 March 2024","EEEE, dd MMMM yyyy"]})", R"("2024-03-10T00:00:00Z")"},
      {R"({"parse_date":["sun 10 MAR 2024","EEE dd MMM yyyy"]})", R"("2024-03-10T00:00:00Z")"},
      {R"({"parse_date":["Monday, 10 March 2024","EEEE, dd MMMM yyyy"]})", kParseFailed},
      {R"({"parse_date":["2024-03-10T14:05:00","yyyy-MM-ddTHH:mm:ss"]})", R"("2024-03-10T14:05:00Z")"},
      {R"({"parse_date":["2024-03-10T14:05:00","yyyy-MM-dd'T'HH:mm:ss"]})", kParseFailed},
      {R"({"parse_date":["2024-03-10'T'14:05","yyyy-MM-dd'T'HH:mm"]})", R"("2024-03-10T14:05:00Z")"},
      {R"({"parse_date":["20240310","yyyyMMdd"]})", R"("2024-03-10T00:00:00Z")"},
      {R"({"parse_date":["2024-01-15","YYYY-MM-DD"]})", kParseFailed},
      {R"({"parse_date":["2024-03-10 14:05:09.987654321","yyyy-MM-dd HH:mm:ss%.f"]})", R"("2024-03-10T14:05:09Z")"},
      // An offset read from the text is not applied.
      {R"({"parse_date":["2024-03-10 14:05 +0530","yyyy-MM-dd HH:mm %z"]})", R"("2024-03-10T14:05:00Z")"},
      {R"({"parse_date":["03/10/24 12:30 AM","%D %I:%M %p"]})", R"("2024-03-10T00:30:00Z")"},
      {R"({"parse_date":["2024-070","%Y-%j"]})", R"("2024-03-10T00:00:00Z")"},
      {R"({"parse_date":["+10000-01-01","%Y-%m-%d"]})", R"("+10000-01-01T00:00:00Z")"},
      {R"({"parse_date":["-0001-12-31 23:59","%Y-%m-%d %H:%M"]})", R"("-0001-12-31T23:59:00Z")"},
      {R"({"parse_date":["+262143-01-01","%Y-%m-%d"]})", kParseFailed},
      {R"({"parse_date":["+999999-01-01","%Y-%m-%d"]})", kParseFailed},
      {R"({"parse_date":["2024-01-15 14:30:60","yyyy-MM-dd HH:mm:ss"]})", kParseFailed},
      {R"({"parse_date":["2024-01-15 ","yyyy-MM-dd"]})", kParseFailed},
      {R"({"parse_date":["","yyyy-MM-dd"]})", kParseFailed},
      {R"({"parse_date":["",""]})", kParseFailed},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd%"]})", kParseFailed},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd%Q"]})", kParseFailed},
      {R"({"parse_date":[20240310,"yyyyMMdd"]})", kParseFailed},
      {R"({"parse_date":["20240310",["yyyyMMdd"]]})", kParseFailed},
      {R"({"parse_date":[{"var":"d"},"yyyy-MM-dd"]})", kParseFailed, R"({"d":{"datetime":"2024-01-15"}})"},
  });
}

// With a zone the text is local time, and the result is that instant in UTC. The zone's rules for
// the date itself decide the offset, so one zone gives different shifts in winter and summer.
TEST(DateTimeOperators, ParseDateInZone) {
  // The offset is subtracted from the local time: New York at -5 hours turns 10:00 into 15:00Z,
  // and Berlin at +2 turns midnight of 1 July into 22:00Z on 30 June. On 3 November 2024 01:30
  // happens twice in New York, at 05:30Z and 06:30Z, and the first is chosen. On 10 March 2024 the
  // times from 02:00 up to 03:00 do not exist, and 03:00 itself is valid again. At the last
  // supported minute Tokyo moves back into range, while New York would move into the next year and
  // fails.
  run_cases({
      {R"({"parse_date":["2024-01-15 10:00:00","yyyy-MM-dd HH:mm:ss","America/New_York"]})",
       R"("2024-01-15T15:00:00Z")"},
      {R"({"parse_date":["2024-07-01 12:00","yyyy-MM-dd HH:mm","America/New_York"]})", R"("2024-07-01T16:00:00Z")"},
      {R"({"parse_date":["2024-07-01 12:00","yyyy-MM-dd HH:mm","US/Eastern"]})", R"("2024-07-01T16:00:00Z")"},
      {R"({"parse_date":["2024-01-15 10:00:00","yyyy-MM-dd HH:mm:ss","UTC"]})", R"("2024-01-15T10:00:00Z")"},
      {R"({"parse_date":["2024-07-01","yyyy-MM-dd","Europe/Berlin"]})", R"("2024-06-30T22:00:00Z")"},
      {R"({"parse_date":["2024-07-01 21:30","yyyy-MM-dd HH:mm","Asia/Kolkata"]})", R"("2024-07-01T16:00:00Z")"},
      {R"({"parse_date":["2024-07-01 09:00","yyyy-MM-dd HH:mm","America/Sao_Paulo"]})", R"("2024-07-01T12:00:00Z")"},
      // Local mean time, before the zone had standard time.
      {R"({"parse_date":["1799-12-31 19:03:58","yyyy-MM-dd HH:mm:ss","America/New_York"]})",
       R"("1800-01-01T00:00:00Z")"},
      // A fold gives the earlier instant, a gap fails; from stored transitions and from the rule after them.
      {R"({"parse_date":["2024-11-03 01:30","yyyy-MM-dd HH:mm","America/New_York"]})", R"("2024-11-03T05:30:00Z")"},
      {R"({"parse_date":["2024-03-10 02:30","yyyy-MM-dd HH:mm","America/New_York"]})", kNonexistent},
      {R"({"parse_date":["2024-03-10 02:30","yyyy-MM-dd HH:mm"]})", R"("2024-03-10T02:30:00Z")"},
      {R"({"parse_date":["2024-03-10 03:00","yyyy-MM-dd HH:mm","America/New_York"]})", R"("2024-03-10T07:00:00Z")"},
      {R"({"parse_date":["2024-10-27 02:30","yyyy-MM-dd HH:mm","Europe/Berlin"]})", R"("2024-10-27T00:30:00Z")"},
      {R"({"parse_date":["2024-03-31 02:30","yyyy-MM-dd HH:mm","Europe/Berlin"]})", kNonexistent},
      {R"({"parse_date":["2100-11-07 01:30","yyyy-MM-dd HH:mm","America/New_York"]})", R"("2100-11-07T05:30:00Z")"},
      {R"({"parse_date":["2100-03-14 02:30","yyyy-MM-dd HH:mm","America/New_York"]})", kNonexistent},
      {R"({"parse_date":["2100-03-14 03:30","yyyy-MM-dd HH:mm","America/New_York"]})", R"("2100-03-14T07:30:00Z")"},
      // Near the ends of the range an instant may leave it.
      {R"({"parse_date":["+262142-12-31 23:59","%Y-%m-%d %H:%M","Asia/Tokyo"]})", R"("+262142-12-31T14:59:00Z")"},
      {R"({"parse_date":["+262142-12-31 23:59","%Y-%m-%d %H:%M","America/New_York"]})", kNonexistent},
      {R"({"parse_date":["-262143-01-01 00:00","%Y-%m-%d %H:%M","Asia/Tokyo"]})", kNonexistent},
      {R"({"parse_date":["-262143-01-01 00:00","%Y-%m-%d %H:%M","America/New_York"]})",
       R"("-262143-01-01T04:56:02Z")"},
  });
}

// The zone's kind and name are judged before the text is read, and only
// once the text and the pattern were accepted.
TEST(DateTimeOperators, ParseDateChecksInOrder) {
  // A text or pattern that is not a string fails before the zone is evaluated, so a throw in the
  // zone stays silent. Next come the zone's kind and its name, and only then is "garbage" read.
  // Names must match exactly, including case and spaces. The same "utc" fails differently by
  // origin: from var or if it is an ordinary error during evaluation, while as a literal it makes
  // the call invalid before even a throwing first argument runs.
  run_cases({
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",null]})", kZoneNotText},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})", kZoneNotText, R"({"z":1})"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})", "Invalid arguments: Unknown timezone: utc",
       R"({"z":"utc"})"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})",
       "Invalid arguments: Unknown timezone: america/new_york", R"({"z":"america/new_york"})"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})", "Invalid arguments: Unknown timezone: UTC ",
       R"({"z":"UTC "})"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})",
       "Invalid arguments: Unknown timezone: ../../etc/passwd", R"({"z":"../../etc/passwd"})"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"if":[true,"UTC",""]}]})", R"("2024-01-15T00:00:00Z")"},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"if":[true,"utc",""]}]})",
       "Invalid arguments: Unknown timezone: utc"},
      {R"({"parse_date":["garbage","yyyy-MM-dd",{"var":"z"}]})", "Invalid arguments: Unknown timezone: Mars/Base",
       R"({"z":"Mars/Base"})"},
      {R"({"parse_date":["garbage","yyyy-MM-dd",null]})", kZoneNotText},
      {R"({"parse_date":["garbage","yyyy-MM-dd","UTC"]})", kParseFailed},
      {R"({"parse_date":[5,"yyyy-MM-dd",{"throw":"z"}]})", kParseFailed},
      {R"({"parse_date":["2024-01-15",5,{"throw":"z"}]})", kParseFailed},
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"throw":"z"}]})", R"(Thrown: {"type":"z"})"},
      // A literal zone that names none makes the whole call fail, nothing evaluated.
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd","utc"]})", kInvalid},
      {R"({"parse_date":[{"throw":"a"},"yyyy-MM-dd","Z"]})", kInvalid},
  });
}

// ---- format_date ----

TEST(DateTimeOperators, FormatDateWithoutZone) {
  // Letter groups are replaced and anything else is copied: a single d stays a d, and "MMMMM" is
  // the month name followed by an M. The instant is moved to UTC first, so 14:05 at +05:30 prints
  // as 08:35. A leap second prints as second 59. The letter z has a meaning only when it is the
  // whole pattern; "zz" and " z" are copied unchanged.
  run_cases({
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy-MM-dd HH:mm:ss"]})", R"("2024-03-10 14:05:09")"},
      {R"({"format_date":["2024-03-10T14:05:09Z","EEEE, dd MMMM yyyy"]})", R"("Sunday, 10 March 2024")"},
      {R"({"format_date":["2024-03-10T14:05:09Z","EEE dd MMM"]})", R"("Sun 10 Mar")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","MMMM d, yyyy"]})", R"("January d, 2024")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","yyyy'T'HH"]})", R"("2024'T'10")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","MMMMM"]})", R"("JanuaryM")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","%Y-%m-%dT%H:%M:%S"]})", R"("2024-01-15T10:30:00")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","%j %e %-d %_m %I %p %P %u %w"]})", R"("015 15 15  1 10 AM am 1 1")"},
      {R"({"format_date":["2024-01-05T10:30:00Z","%c"]})", R"("Fri Jan  5 10:30:00 2024")"},
      {R"({"format_date":["2024-01-15T10:30:00.25Z","%T%.f|%f|%.3f"]})", R"("10:30:00.250|250000000|.250")"},
      {R"({"format_date":["2024-01-15T10:30:00.25Z","yyyy-MM-dd"]})", R"("2024-01-15")"},
      // The text's own offset is not applied: the UTC fields are written.
      {R"({"format_date":["2024-03-10T14:05:09+05:30","yyyy-MM-dd HH:mm"]})", R"("2024-03-10 08:35")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","%Z %z %:z %%"]})", R"("UTC +0000 +00:00 %")"},
      {R"({"format_date":["2024-03-10T14:05:09+05:30","%Z %z"]})", R"("UTC +0000")"},
      {R"({"format_date":["0009-12-31T23:59:59Z","yyyy-MM-dd %C %y %-Y"]})", R"("0009-12-31 00 09 9")"},
      {R"({"format_date":["2016-12-31T23:59:60Z","HH:mm:ss"]})", R"("23:59:59")"},
      {R"({"format_date":[{"var":"d"},"yyyy"]})", R"("2024")", R"({"d":{"datetime":"2024-03-10T14:05:09Z"}})"},
      {R"({"format_date":["2024-01-15T10:30:00Z",""]})", R"("")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","Z"]})", R"("Z")"},
      {R"({"format_date":["2024-01-15T10:30:00Z","zz"]})", R"("zz")"},
      {R"({"format_date":["2024-01-15T10:30:00Z"," z"]})", R"(" z")"},
  });
}

// The pattern "z" alone: the text's own offset without a zone.
TEST(DateTimeOperators, FormatDateOffsetPattern) {
  // A zone argument replaces the text's own offset: +05:30 with "UTC" prints +0000. The zone's
  // offset is the one in force at that instant, so New York gives -0500 in January and -0400 in
  // July. A text without an offset counts as UTC. The sign is kept when the hours are zero, as in
  // -0030, and seconds are cut, so the local mean time of -4:56:02 prints as -0456.
  run_cases({
      {R"({"format_date":["2024-03-10T14:05:09+05:30","z"]})", R"("+0530")"},
      {R"({"format_date":["2024-03-10T14:05:09-03:30","z"]})", R"("-0330")"},
      {R"({"format_date":["2024-03-10T14:05:09-00:30","z"]})", R"("-0030")"},
      {R"({"format_date":["2024-03-10T14:05:09+00:19","z"]})", R"("+0019")"},
      {R"({"format_date":["2024-03-10T14:05:09Z","z"]})", R"("+0000")"},
      {R"({"format_date":["2024-03-10T14:05:09+00:00","z"]})", R"("+0000")"},
      {R"({"format_date":["2024-03-10T14:05:09","z"]})", R"("+0000")"},
      {R"({"format_date":["2024-03-10T14:05:09+05:30","z","UTC"]})", R"("+0000")"},
      {R"({"format_date":["2024-01-15T12:00:00Z","z","America/New_York"]})", R"("-0500")"},
      {R"({"format_date":["2024-07-15T12:00:00Z","z","America/New_York"]})", R"("-0400")"},
      {R"({"format_date":["1800-01-01T00:00:00Z","z","America/New_York"]})", R"("-0456")"},
  });
}

// The same instant is written as local time in several zones: before standard time, on both sides
// of a summer time change, and in the year 2100.
TEST(DateTimeOperators, FormatDateInZone) {
  // Abbreviation and numeric offset are printed beside the local time, so a row fails if any of
  // the three comes from the wrong period of the zone.
  constexpr const char* kFull = "%Y-%m-%d %H:%M:%S %Z %z";
  // Builds the rule by joining text without escaping, so the instant and the zone must not contain
  // quotes or backslashes. The zone ends up as a literal in the rule.
  auto in_zone = [&](const char* instant, const char* zone) {
    return std::string(R"({"format_date":[")") + instant + R"(",")" + kFull + R"(",")" + zone + R"("]})";
  };
  // The expected value is the JSON text, quotes included. Where a zone has no lettered
  // abbreviation, %Z gives a number, as in -03 or +0545. Two rows cross a year limit:
  // 9999-12-31T23:59:59Z plus 9 hours is in year 10000, and 0000-01-01T00:00:00Z minus 4:56:02 is
  // 19:03:58 on the last day of year -1.
  const struct {
    const char* instant;
    const char* zone;
    const char* expect;
  } rows[] = {
      {"1800-01-01T00:00:00Z", "America/New_York", R"("1799-12-31 19:03:58 LMT -0456")"},
      {"2024-01-15T16:00:00Z", "America/New_York", R"("2024-01-15 11:00:00 EST -0500")"},
      {"2024-07-01T16:00:00Z", "America/New_York", R"("2024-07-01 12:00:00 EDT -0400")"},
      {"2024-07-01T16:00:00Z", "US/Eastern", R"("2024-07-01 12:00:00 EDT -0400")"},
      {"2100-01-15T12:00:00Z", "America/New_York", R"("2100-01-15 07:00:00 EST -0500")"},
      {"2100-07-01T12:00:00Z", "America/New_York", R"("2100-07-01 08:00:00 EDT -0400")"},
      {"2024-07-01T16:00:00Z", "Asia/Kolkata", R"("2024-07-01 21:30:00 IST +0530")"},
      {"2024-01-15T12:00:00Z", "Europe/Berlin", R"("2024-01-15 13:00:00 CET +0100")"},
      {"2024-07-15T12:00:00Z", "Europe/Berlin", R"("2024-07-15 14:00:00 CEST +0200")"},
      {"2024-07-01T12:00:00Z", "America/Sao_Paulo", R"("2024-07-01 09:00:00 -03 -0300")"},
      {"2024-07-01T12:00:00Z", "Asia/Kathmandu", R"("2024-07-01 17:45:00 +0545 +0545")"},
      {"2024-07-01T12:00:00Z", "Etc/UTC", R"("2024-07-01 12:00:00 UTC +0000")"},
      // Local years outside 0000..9999 are written signed.
      {"9999-12-31T23:59:59Z", "Asia/Tokyo", R"("+10000-01-01 08:59:59 JST +0900")"},
      {"0000-01-01T00:00:00Z", "America/New_York", R"("-0001-12-31 19:03:58 LMT -0456")"},
  };
  for (const auto& row : rows) {
    // The row below borrows the characters of this string, so it has to stay alive until run_cases
    // returns.
    const std::string rule = in_zone(row.instant, row.zone);
    run_cases({{rule.c_str(), row.expect}});
  }
  // When the text's offset equals that of the zone, the clock time is unchanged: 10:30 at +05:30
  // is 05:00 UTC and 10:30 again in Kolkata. An empty pattern gives an empty text with a zone as
  // well.
  run_cases({
      {R"({"format_date":["2024-07-01T16:00:00Z","HH:mm","Asia/Kolkata"]})", R"("21:30")"},
      {R"({"format_date":["2024-01-15T10:30:00+05:30","HH:mm","Asia/Kolkata"]})", R"("10:30")"},
      {R"({"format_date":["2024-03-10T14:05:09Z","EEEE, dd MMMM yyyy","UTC"]})", R"("Sunday, 10 March 2024")"},
      {R"({"format_date":["2024-03-10T14:05:09Z","","UTC"]})", R"("")"},
  });
}

// As in parse_date, a bad first or second argument is reported without evaluating the zone. Then
// the zone's kind and name are judged, and the pattern's own syntax comes last.
TEST(DateTimeOperators, FormatDateChecksInOrder) {
  // The row with "100%" and zone "x" fixes that last step: both are bad, and the zone is the one
  // reported. A date without a time is refused, and so are a number and an object with a second
  // key. Some patterns are refused although they start with a percent sign and a letter or flag:
  // "%-a" puts a padding flag on a name, and %V is not accepted.
  run_cases({
      {R"({"format_date":["2024-03-10","yyyy"]})", kFormatFailed},
      {R"({"format_date":[1710079509,"yyyy"]})", kFormatFailed},
      {R"({"format_date":[null,"yyyy"]})", kFormatFailed},
      {R"({"format_date":["2024-03-10T14:05:09Z",5]})", kFormatFailed},
      {R"({"format_date":["2024-03-10T14:05:09Z",null,"UTC"]})", kFormatFailed},
      {R"({"format_date":[{"var":"d"},"yyyy"]})", kFormatFailed, R"({"d":{"datetime":"2024-03-10T14:05:09Z","x":1}})"},
      {R"({"format_date":[{"var":"d"},"yyyy"]})", kFormatFailed, R"({"d":{"datetime":1710079509}})"},
      {R"({"format_date":[{"var":"d"},"yyyy"]})", kFormatFailed, R"({"d":{"timestamp":"1d"}})"},
      {R"({"format_date":["2024-03-10",5,{"throw":"z"}]})", kFormatFailed},
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy",null]})", kZoneNotText},
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy",{"var":"z"}]})", "Invalid arguments: Unknown timezone: utc",
       R"({"z":"utc"})"},
      {R"({"format_date":["2024-03-10T14:05:09Z","100%",{"var":"z"}]})", "Invalid arguments: Unknown timezone: x",
       R"({"z":"x"})"},
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy","utc"]})", kInvalid},
      {R"({"format_date":["2024-03-10T14:05:09Z","100%"]})", kBadPattern},
      {R"({"format_date":["2024-03-10T14:05:09Z","%Q"]})", kBadPattern},
      {R"({"format_date":["2024-03-10T14:05:09Z","%-a"]})", kBadPattern},
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy %V","Europe/Berlin"]})", kBadPattern},
  });
}

// ---- date_diff ----

TEST(DateTimeOperators, DateDiff) {
  // The result is the first date minus the second, in whole units cut toward zero: minus 36 hours
  // is -1 day and not -2, and minus half a second is 0 seconds but -500 milliseconds. Offsets are
  // applied first, and a text without one counts as UTC. Years 0000 to 9999 hold 3652425 days, so
  // one second less gives 3652424 whole days, and one millisecond less gives 315569519999999
  // milliseconds.
  run_cases({
      {R"({"date_diff":["2024-01-10T00:00:00Z","2024-01-01T00:00:00Z","days"]})", "9"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-10T00:00:00Z","days"]})", "-9"},
      {R"({"date_diff":["2024-01-02T12:00:00Z","2024-01-01T00:00:00Z","hours"]})", "36"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-02T12:00:00Z","days"]})", "-1"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-01T23:59:59Z","hours"]})", "-23"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-01T23:59:59Z","seconds"]})", "-86399"},
      {R"({"date_diff":["2024-01-01T00:01:30Z","2024-01-01T00:00:00Z","minutes"]})", "1"},
      {R"({"date_diff":["2024-01-01T00:00:00.5Z","2024-01-01T00:00:01Z","seconds"]})", "0"},
      {R"({"date_diff":["2024-01-01T00:00:00.5Z","2024-01-01T00:00:01Z","milliseconds"]})", "-500"},
      {R"({"date_diff":["2024-01-01T00:00:00.0015Z","2024-01-01T00:00:00Z","milliseconds"]})", "1"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-01T00:00:00.0015Z","milliseconds"]})", "-1"},
      {R"({"date_diff":["2024-01-01T02:00:00+02:00","2024-01-01T00:00:00Z","hours"]})", "0"},
      {R"({"date_diff":["2024-01-01T10:00:00","2024-01-01T00:00:00Z","hours"]})", "10"},
      {R"({"date_diff":["2024-01-01T00:00:00Z","2024-01-01T00:00:00Z","milliseconds"]})", "0"},
      {R"({"date_diff":["2024-02-02T00:00:00Z","2024-01-01T00:00:00Z","days"]})", "32"},
      {R"({"date_diff":["2024-02-03T00:00:00Z","2024-01-01T00:00:00Z","days"]})", "33"},
      {R"({"date_diff":["9999-12-31T23:59:59Z","0000-01-01T00:00:00Z","days"]})", "3652424"},
      {R"({"date_diff":["0000-01-01T00:00:00Z","9999-12-31T23:59:59.999Z","milliseconds"]})", "-315569519999999"},
      {R"({"date_diff":[{"var":"a"},"2024-01-01T00:00:00Z","days"]})", "1",
       R"({"a":{"datetime":"2024-01-02T00:00:00Z"}})"},
      {R"({"date_diff":["2024-01-01","2024-01-01T00:00:00Z","days"]})", kDiffFailed},
      {R"({"date_diff":["2024-01-01T00:00:00Z","1d:0h:0m:0s","days"]})", kDiffFailed},
      {R"({"date_diff":[1704067200,"2024-01-01T00:00:00Z","days"]})", kDiffFailed},
      {R"({"date_diff":[null,"2024-01-01T00:00:00Z","days"]})", kDiffFailed},
      {R"({"date_diff":[{"var":"a"},"2024-01-01T00:00:00Z","days"]})", kDiffFailed,
       R"({"a":{"datetime":"2024-01-02T00:00:00Z","x":1}})"},
      {R"({"date_diff":[{"var":"a"},"2024-01-01T00:00:00Z","days"]})", kDiffFailed, R"({"a":{"datetime":5}})"},
      {R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z",5]})", kDiffFailed},
      {R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z",null]})", kDiffFailed},
      {R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z",["days"]]})", kDiffFailed},
      // A bad date comes before an unknown unit.
      {R"({"date_diff":["x","2024-01-01T00:00:00Z","weeks"]})", kDiffFailed},
  });
}

// An unknown unit is named in quotes, with control and non-printable
// characters escaped and every other character as it came.
TEST(DateTimeOperators, DateDiffUnknownUnit) {
  // Only the unit comes from the data, so one rule serves the whole table and odd characters need
  // no escaping inside the rule.
  constexpr const char* kRule = R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z",{"var":"u"}]})";
  const struct {
    const char* data;
    const char* unit_text;
  } rows[] = {
      {R"({"u":"weeks"})", R"("weeks")"},
      {R"({"u":"Days"})", R"("Days")"},
      {R"({"u":"day"})", R"("day")"},
      {R"({"u":"ms"})", R"("ms")"},
      {R"({"u":" days"})", R"(" days")"},
      {R"({"u":""})", R"("")"},
      {R"({"u":"a\"b\\c"})", R"("a\"b\\c")"},
      {R"({"u":"\t\n\r\u0000\u001b\u007f"})", R"("\t\n\r\0\u{1b}\u{7f}")"},
      {R"({"u":"d\u00e9j\u00e0 e\u0301 \u00a0\u2028"})", "\"d\u00e9j\u00e0 e\u0301 \\u{a0}\\u{2028}\""},
  };
  for (const auto& row : rows) {
    // Held in a named string because the case row stores only a pointer to its characters.
    const std::string expect = std::string("Invalid arguments: date_diff: unknown unit ") + row.unit_text +
                               " (expected days, hours, minutes, seconds, or milliseconds)";
    run_cases({{kRule, expect.c_str(), row.data}});
  }
  // A literal unit gives the same message as one from the data. This differs from a literal
  // unknown zone, which makes the whole call invalid.
  run_cases({{R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z","weeks"]})",
              "Invalid arguments: date_diff: unknown unit \"weeks\" (expected days, hours, minutes, seconds, or "
              "milliseconds)"}});
}

// A zone or a unit from the data is quoted by its first 4096 bytes, cut
// before a character across them and marked "...", however long it is.
TEST(DateTimeOperators, LongNamesAreQuotedCut) {
  // The length is one byte short of the 4096 limit. The accented letter that follows takes two
  // bytes in UTF-8, numbers 4096 and 4097, so it lies across the limit and must be dropped whole.
  // The quoted part is then 4095 bytes, not 4096.
  const std::string kept(4095, 'Z');
  // The 65536 further bytes make the name far longer than what may be quoted, so a message that
  // carried the full name could not match.
  const std::string data = R"({"z":")" + kept + "\u00e9" + std::string(1 << 16, 'Z') + R"("})";
  const std::string zone = "Invalid arguments: Unknown timezone: " + kept + "...";
  // The dots follow the closing quote here, so they cannot be taken for part of the unit. A zone
  // is not quoted, and its dots follow the name directly.
  const std::string unit = "Invalid arguments: date_diff: unknown unit \"" + kept +
                           "\"... (expected days, hours, minutes, seconds, or milliseconds)";
  // One data text serves the three operators, as a zone in the first two and as a unit in the
  // last.
  run_cases({
      {R"({"parse_date":["2024-01-15","yyyy-MM-dd",{"var":"z"}]})", zone.c_str(), data.c_str()},
      {R"({"format_date":["2024-03-10T14:05:09Z","yyyy",{"var":"z"}]})", zone.c_str(), data.c_str()},
      {R"({"date_diff":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z",{"var":"z"}]})", unit.c_str(), data.c_str()},
  });
}

// ---- now ----

// The clock's instant: whole seconds toward the past, before 1970 too.
TEST(DateTimeOperators, ClockReadings) {
  using std::chrono::system_clock;
  using namespace std::chrono_literals;
  // Rounding is toward the past, so nanos is never negative: -1500 ms becomes second -2, which is
  // 23:59:58, plus 500000000 nanoseconds. Cutting toward zero would give 23:59:59 with a negative
  // remainder. A null text marks the two ends of the clock's range, where the exact instant is not
  // compared.
  const struct {
    system_clock::duration since_epoch;
    const char* text;
    uint32_t nanos;
  } rows[] = {
      {0ns, "1970-01-01T00:00:00Z", 0},
      {std::chrono::duration_cast<system_clock::duration>(999999999ns), "1970-01-01T00:00:00Z", 999999999},
      {std::chrono::duration_cast<system_clock::duration>(-1ns), "1969-12-31T23:59:59Z", 999999999},
      {std::chrono::duration_cast<system_clock::duration>(-1s), "1969-12-31T23:59:59Z", 0},
      {std::chrono::duration_cast<system_clock::duration>(-1500ms), "1969-12-31T23:59:58Z", 500000000},
      {std::chrono::duration_cast<system_clock::duration>(1740816942999ms), "2025-03-01T08:15:42Z", 999000000},
      {system_clock::duration::min(), nullptr, 0},
      {system_clock::duration::max(), nullptr, 0},
  };
  for (const auto& row : rows) {
    const DateTimeValue dt = datetime_at_clock(system_clock::time_point(row.since_epoch));
    // A clock reading carries an explicit offset of zero, which is why its text ends in Z. This is
    // checked at the ends of the clock's range too.
    EXPECT_EQ(dt.kind, kDateTimeOffset);
    EXPECT_EQ(dt.offset, 0);
    if (row.text == nullptr) continue;  // the ends of the clock: any valid instant
    EXPECT_EQ(datetime_to_string(dt), row.text);
    // The text shows whole seconds only, so two readings in one second print alike. The fraction
    // has to be compared separately.
    EXPECT_EQ(dt.nanos, row.nanos) << row.text;
  }
}

// Removes the first and last character of a JSON string without decoding escapes, which is enough
// for a date text. Shorter input is returned unchanged, because size() - 2 would wrap around below
// two characters.
std::string unquoted(const std::string& json) { return json.size() >= 2 ? json.substr(1, json.size() - 2) : json; }

// The current second as 20 characters; never computed ahead of time and
// never shared between places.
TEST(DateTimeOperators, NowReadsTheClockAtEveryEvaluation) {
  for (bool optimize : {true, false}) {
    const EngineCore& engine = engine_for("", optimize);
    // The clock is read before and after the rule, in whole seconds. The rule's own reading lies
    // between them, so its second must fall within the two bounds without any tolerance.
    const int64_t before = datetime_epoch_secs(datetime_at_clock(std::chrono::system_clock::now()));
    // The throw would turn the outcome into an error if now evaluated its arguments.
    const Outcome out = run_rule(R"({"now":[{"throw":"never evaluated"}]})", "null", engine);
    const int64_t after = datetime_epoch_secs(datetime_at_clock(std::chrono::system_clock::now()));
    ASSERT_TRUE(out.ok) << out.text;
    const std::string text = unquoted(out.text);
    // A four-digit year gives 10 characters of date, the T, 8 of time and the Z, 20 in all. The
    // length is asserted first so that back() is not called on an empty text.
    ASSERT_EQ(text.size(), 20u) << text;
    EXPECT_EQ(text.back(), 'Z');
    const std::optional<DateTimeValue> dt = parse_datetime(text);
    ASSERT_TRUE(dt.has_value()) << text;
    // The text carries no fraction, so a value read back from it has none, whatever the clock's
    // own fraction was.
    EXPECT_EQ(dt->nanos, 0u);
    EXPECT_GE(datetime_epoch_secs(*dt), before);
    EXPECT_LE(datetime_epoch_secs(*dt), after);
    EXPECT_EQ(out.ops, 1u);

    // Neither folded into a constant nor shared: every node is charged.
    const char* twice = R"({"==":[{"format_date":[{"now":[]},"yyyy"]},{"format_date":[{"now":[]},"yyyy"]}]})";
    // The two clock readings may fall in different seconds. Formatting both as a year keeps the
    // comparison true unless the year changes between them.
    const Outcome both = run_rule(twice, "null", engine);
    EXPECT_EQ(both.text, "true");
    // One operation for the comparison, two for the format_date calls and two for the now calls. A
    // folded or shared now would lower the count even though the answer stayed true, so the count
    // is what shows it.
    EXPECT_EQ(both.ops, 5u) << (optimize ? "optimised" : "unoptimised");
  }

  // One compiled rule, evaluated in two different seconds, answers two texts.
  const EngineCore& engine = engine_for("", true);
  // Compiled once and evaluated twice: a time fixed during compilation would appear in both
  // results.
  const CompiledProgram program = optest::compile(R"({"now":[]})", engine);
  Arena arena;
  auto first = evaluate_program(engine, program, Datum::from_text("null"), arena, RunOptions{});
  ASSERT_TRUE(first.has_value());
  // Copied out of the result, so the comparison at the end does not depend on what the arena holds
  // after the second evaluation.
  const std::string first_text(first->value->as_string());
  const int64_t first_secs = datetime_epoch_secs(*parse_datetime(first_text));
  // Waits until the clock shows another second than the first answer, normally under a second.
  // Without this both evaluations could fall in the same second and give equal texts.
  while (datetime_epoch_secs(datetime_at_clock(std::chrono::system_clock::now())) == first_secs)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = evaluate_program(engine, program, Datum::from_text("null"), arena, RunOptions{});
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second->value->as_string(), first_text);

  // The answer of now is a date text and not a duration, so timestamp refuses it.
  run_cases({
      {R"({"timestamp":{"now":[]}})", kBadDuration},
      {R"({"===":[{"datetime":{"now":[]}},{"now":[]}]})", "true"},
  });
}

// ---- allocations ----

// On success the operators allocate in the arena only: the pattern, the text
// and its value cell; the zone lookup allocates nothing.
TEST(DateTimeOperators, SuccessAllocatesNothingOnTheHeap) {
  // Without a working counter the difference taken below would prove nothing, so the test is
  // skipped rather than passed.
  if (!heaptest::heap_counting_available()) GTEST_SKIP() << "allocations are not counted in sanitizer builds";
  // Most operands come from the data, so reading them and looking up the zone happen inside the
  // counted evaluation. The bare "z" pattern has its own row because it takes the zone's offset
  // rather than formatting fields.
  const char* rules[] = {
      R"({"datetime":{"var":"t"}})",
      R"({"timestamp":"90m"})",
      R"({"parse_date":[{"var":"l"},"yyyy-MM-dd HH:mm",{"var":"z"}]})",
      R"({"parse_date":[{"var":"l"},"yyyy-MM-dd HH:mm"]})",
      R"({"format_date":[{"var":"t"},"EEEE, dd MMMM yyyy HH:mm:ss %Z %z",{"var":"z"}]})",
      R"({"format_date":[{"var":"t"},"z",{"var":"z"}]})",
      R"({"format_date":[{"var":"t"},"yyyy-MM-dd"]})",
      R"({"date_diff":[{"var":"t"},"2024-01-01T00:00:00Z","milliseconds"]})",
      R"({"now":[]})",
  };
  const char* data = R"({"t":"2024-07-01T16:00:00Z","l":"2024-07-01 12:00","z":"America/New_York"})";
  // Optimisation is off so that rules with only literals, such as the "90m" one, still do their
  // work during the evaluation.
  const EngineCore& engine = engine_for("", false);
  for (const char* rule : rules) {
    // Compilation stays outside the counted region, since only the evaluation has to avoid the
    // heap.
    const CompiledProgram program = optest::compile(rule, engine);
    Arena arena;
    for (int round = 0; round < 2; ++round) {  // the first round gives the arena its block
      // The counter belongs to this thread, so allocations made by others do not disturb it.
      // Reading the data text falls between the two readings and is therefore held to the same
      // rule.
      const uint64_t before = heaptest::heap_allocations_on_this_thread();
      auto r = evaluate_program(engine, program, Datum::from_text(data), arena, RunOptions{});
      // The difference is taken before the assertions, so their own allocations are not counted.
      const uint64_t made = heaptest::heap_allocations_on_this_thread() - before;
      ASSERT_TRUE(r.has_value()) << rule;
      if (round == 1) {
        EXPECT_EQ(made, 0u) << rule;
      }
      // Rewinding lets the second round reuse the block obtained in the first; a new arena for
      // each round would have to allocate again. The result may point into the arena, so it is not
      // used after this.
      arena.rewind();
    }
  }
}

}  // namespace
}  // namespace keldra

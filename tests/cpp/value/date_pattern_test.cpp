/*
 * Checks how date patterns are translated, written and read. Letter patterns such as yyyy-MM-dd
 * are turned into percent directives, the writer renders a LocalDateTime by such directives, and
 * the reader turns text back into a LocalDateTime or rejects it. That type holds a day number, the
 * second of the day and nanoseconds but no offset, so the offset and zone label go to the writer
 * separately. Most tests are tables run through small helpers, and the last one feeds the writer's
 * output to the reader across the supported range of days.
 */
#include "value/date_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "value/datetime.h"

namespace keldra {
namespace {

// Tokens are taken from the left, longest first, and letters that form no token are copied.
// "MMMMM" thus gives %B for four letters and keeps the fifth, while "MMMMMM" gives %B and then %m.
// Short runs such as "yy", "M" or "EE" stay as they are.
TEST(ConvertDateFormat, Tokens) {
  struct Case {
    std::string_view pattern;
    std::string_view converted;
  };
  // A percent sign protects the one character after it, so existing directives pass through: in
  // "%yyyy" the first y is copied with the sign and the remaining three are too few for a token.
  // In "%-dd" only the dash is protected, so dd is still converted. The protected character is a
  // whole UTF-8 character, not a single byte.
  const Case cases[] = {
      {"yyyy-MM-dd HH:mm:ss", "%Y-%m-%d %H:%M:%S"},
      {"EEEE, dd MMMM yyyy", "%A, %d %B %Y"},
      {"EEE dd MMM", "%a %d %b"},
      {"MMMMM", "%BM"},
      {"MMMMMM", "%B%m"},
      {"yyyyyyyy", "%Y%Y"},
      {"yyyyy", "%Yy"},
      {"EEEEE", "%AE"},
      {"HHmmss", "%H%M%S"},
      {"yy", "yy"},
      {"yyy", "yyy"},
      {"M", "M"},
      {"d", "d"},
      {"H", "H"},
      {"EE", "EE"},
      {"YYYY-DD hh T Z z", "YYYY-DD hh T Z z"},
      {"yyyy-MM-dd'T'HH:mm", "%Y-%m-%d'T'%H:%M"},
      {"%d/%m/%Y", "%d/%m/%Y"},
      {"%%", "%%"},
      {"%%dd", "%%%d"},
      {"%yyyy", "%yyyy"},
      {"%-dd", "%-%d"},
      {"100%", "100%"},
      {"%", "%"},
      {"dd\xC2\xB7MM", "%d\xC2\xB7%m"},
      {"%\xC2\xB7yyyy", "%\xC2\xB7%Y"},
      {"%\xE2\x82\xAC", "%\xE2\x82\xAC"},
      {"\xE6\x97\xA5" "dd", "\xE6\x97\xA5%d"},
      {"", ""},
  };
  Arena arena;
  for (const Case& c : cases) EXPECT_EQ(convert_date_format(c.pattern, arena), c.converted) << c.pattern;
  // A separate arena is needed to show that an empty pattern allocates nothing, since the shared
  // one has already been used.
  Arena empty;
  EXPECT_EQ(convert_date_format("", empty), "");
  EXPECT_EQ(empty.allocated_bytes(), 0u);
}

TEST(FormatUtcOffset, Texts) {
  // Seconds are cut toward zero and the sign is kept: 1172 seconds are 19 minutes 32 and give
  // +0019, while -30 gives -0000. Hours are not limited to two digits. The lowest int32_t value is
  // included because its magnitude doesn't fit that type, so a plain negation would overflow.
  const std::pair<int32_t, std::string_view> cases[] = {
      {0, "+0000"},          {19800, "+0530"},  {-12600, "-0330"}, {-1800, "-0030"},
      {1172, "+0019"},       {-17762, "-0456"}, {-30, "-0000"},    {86399, "+2359"},
      {INT32_MIN, "-59652314"}, {INT32_MAX, "+59652314"},
  };
  Arena arena;
  for (const auto& [offset, text] : cases) EXPECT_EQ(format_utc_offset(offset, arena), text) << offset;
  Arena fresh;
  EXPECT_EQ(format_utc_offset(0, fresh), "+0000");
  EXPECT_EQ(fresh.allocated_bytes(), 0u);
}

// The time fields are summed without a range check, so callers must pass a valid time of day:
// 15:00 becomes 54000 seconds.
LocalDateTime local(int64_t y, uint32_t mo, uint32_t d, uint32_t h = 0, uint32_t mi = 0, uint32_t s = 0,
                    uint32_t ns = 0) {
  return LocalDateTime{days_from_civil(y, mo, d), h * 3600 + mi * 60 + s, ns};
}

// Returns no value when the writer rejects the pattern. The text is copied into a std::string
// because the arena that holds it ends with this call.
std::optional<std::string> format(std::string_view pattern, const LocalDateTime& t, int32_t offset = 0,
                                  std::string_view label = "UTC") {
  Arena arena;
  ArenaText out(arena);
  if (!format_date_pattern(pattern, t, offset, label, out)) return std::nullopt;
  return std::string(out.view());
}

struct WriteCase {
  std::string_view pattern;
  std::string_view text;
};

void expect_writes(const LocalDateTime& t, int32_t offset, std::string_view label, const WriteCase* begin,
                   const WriteCase* end) {
  for (const WriteCase* c = begin; c != end; ++c) {
    const auto text = format(c->pattern, t, offset, label);
    // Checked before the text is dereferenced. A failure leaves this helper only, skipping the
    // rest of the table.
    ASSERT_TRUE(text) << c->pattern;
    EXPECT_EQ(*text, c->text) << c->pattern;
  }
}

// Friday 2024-01-05 03:04:05.12, 4:56:02 west of UTC in local mean time.
TEST(DatePatternWriter, EveryDirective) {
  // Plain %f writes nine digits, while %.f picks three, six or nine, whichever is the shortest
  // that loses nothing: 120000000 gives .120. Among the flags, a dash drops the padding, an
  // underscore pads with spaces and 0 pads with zeros, so day 5 becomes "5", " 5" or "05".
  const WriteCase cases[] = {
      {"%Y", "2024"},      {"%C", "20"},         {"%y", "24"},         {"%m", "01"},
      {"%b", "Jan"},       {"%h", "Jan"},        {"%B", "January"},    {"%d", "05"},
      {"%e", " 5"},        {"%j", "005"},        {"%a", "Fri"},        {"%A", "Friday"},
      {"%u", "5"},         {"%w", "5"},          {"%H", "03"},         {"%k", " 3"},
      {"%I", "03"},        {"%l", " 3"},         {"%p", "AM"},         {"%P", "am"},
      {"%M", "04"},        {"%S", "05"},         {"%f", "120000000"},  {"%.f", ".120"},
      {"%.3f", ".120"},    {"%.6f", ".120000"},  {"%.9f", ".120000000"}, {"%z", "-0456"},
      {"%:z", "-04:56"},   {"%Z", "LMT"},        {"%D", "01/05/24"},   {"%F", "2024-01-05"},
      {"%T", "03:04:05"},  {"%R", "03:04"},      {"%r", "03:04:05 AM"}, {"%c", "Fri Jan  5 03:04:05 2024"},
      {"%x", "01/05/24"},  {"%X", "03:04:05"},   {"%n", "\n"},         {"%t", "\t"},
      {"%%", "%"},
      // flags
      {"%-d", "5"},        {"%_d", " 5"},        {"%0e", "05"},        {"%-e", "5"},
      {"%-j", "5"},        {"%_j", "  5"},       {"%-H", "3"},         {"%_M", " 4"},
      {"%0k", "03"},       {"%-l", "3"},         {"%-m", "1"},         {"%_Y", "2024"},
      // literals
      {"", ""},            {"Z", "Z"},           {"zz", "zz"},         {"'T'", "'T'"},
      {"%d\xC2\xB7%m", "05\xC2\xB7" "01"},       {"%Y-%m-%dT%H:%M:%S", "2024-01-05T03:04:05"},
      {"%A, %d %B %Y", "Friday, 05 January 2024"},
  };
  // The time passed in is already local. The offset shows only in %z and %:z, where its odd two
  // seconds are dropped, and the label only in %Z.
  expect_writes(local(2024, 1, 5, 3, 4, 5, 120000000), -17762, "LMT", std::begin(cases), std::end(cases));
}

TEST(DatePatternWriter, HoursWeekdaysAndFractions) {
  struct Case {
    LocalDateTime t;
    std::string_view pattern;
    std::string_view text;
  };
  // On the 12-hour clock, hours 0 and 12 are both written as 12, and hour 15 as 3. Sunday is 7 for
  // %u but 0 for %w. With no fraction, %.f writes nothing at all, not even the point, whereas %.3f
  // still writes .000. Fixed widths cut instead of rounding: 123456789 gives .123456 for %.6f.
  const Case cases[] = {
      {local(2024, 3, 10, 0, 30), "%H %I %l %p %P %k", "00 12 12 AM am  0"},
      {local(2024, 3, 10, 12, 30), "%H %I %p %P", "12 12 PM pm"},
      {local(2024, 3, 10, 15), "%H %I %l %p", "15 03  3 PM"},
      {local(2024, 3, 10, 23, 59, 59), "%r", "11:59:59 PM"},
      {local(2024, 3, 10), "%a %A %u %w", "Sun Sunday 7 0"},
      {local(2024, 3, 11), "%a %u %w", "Mon 1 1"},
      {local(2024, 12, 31), "%j", "366"},
      {local(2023, 12, 31), "%j", "365"},
      {local(2024, 3, 1), "%j", "061"},
      {local(2024, 5, 1), "%b %B", "May May"},
      {local(2024, 9, 1), "%b %B %h", "Sep September Sep"},
      {local(2024, 1, 1, 0, 0, 0, 0), "[%.f]", "[]"},
      {local(2024, 1, 1, 0, 0, 0, 500000000), "%.f", ".500"},
      {local(2024, 1, 1, 0, 0, 0, 123456000), "%.f", ".123456"},
      {local(2024, 1, 1, 0, 0, 0, 123456789), "%.f %.3f %.6f %f", ".123456789 .123 .123456 123456789"},
      {local(2024, 1, 1, 0, 0, 0, 5), "%.f %.3f %f", ".000000005 .000 000000005"},
      {local(2024, 1, 1, 0, 0, 0, 0), "%.3f %f", ".000 000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.pattern, c.t), c.text) << c.pattern;
}

TEST(DatePatternWriter, YearsAndOffsets) {
  struct Case {
    LocalDateTime t;
    std::string_view pattern;
    std::string_view text;
  };
  // Years outside 0 to 9999 carry a sign, which comes on top of the four-character width. %C and
  // %y split the year by rounding the century down, so that %y is never negative: -101 is -2 * 100
  // + 99 and gives "-02 99", while -100 gives "-01 00".
  const Case cases[] = {
      {local(0, 1, 1), "%Y %C %y", "0000 00 00"},
      {local(5, 1, 1), "%Y %-Y %_Y %C%y", "0005 5    5 0005"},
      {local(9999, 12, 31), "%Y %C %y", "9999 99 99"},
      {local(10000, 1, 1), "%Y %C %y %F", "+10000 +100 00 +10000-01-01"},
      {local(-1, 12, 31), "%Y %C %y %-Y %_Y", "-0001 -01 99 -1    -1"},
      {local(-100, 1, 1), "%Y %C %y", "-0100 -01 00"},
      {local(-101, 1, 1), "%Y %C %y", "-0101 -02 99"},
      {local(262142, 12, 31, 23, 59, 59), "%Y-%m-%d %T", "+262142-12-31 23:59:59"},
      {local(-262143, 1, 1), "%Y-%m-%d %a", "-262143-01-01 Thu"},
      // Just outside the range, as an offset can move an instant.
      {local(262143, 1, 1, 13), "%F %T", "+262143-01-01 13:00:00"},
      {local(-262144, 12, 31, 10), "%F %T", "-262144-12-31 10:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.pattern, c.t), c.text) << c.pattern;
  EXPECT_EQ(format("%z %:z %Z", local(2024, 1, 1), 0, "UTC"), "+0000 +00:00 UTC");
  EXPECT_EQ(format("%z %:z %Z", local(2024, 1, 1), 19800, "IST"), "+0530 +05:30 IST");
  EXPECT_EQ(format("%z %Z", local(2024, 1, 1), 20700, "+0545"), "+0545 +0545");
  // An offset shorter than a minute has no digits to show but keeps its sign in both forms.
  EXPECT_EQ(format("%z %:z", local(2024, 1, 1), -30, "-00"), "-0000 -00:00");
}

TEST(DatePatternWriter, InvalidPatternsWriteNothing) {
  // Besides unknown directives, the table holds patterns that end in the middle of one, fraction
  // widths other than 3, 6 and 9, and flags on names, composites, fractions and offsets. The case
  // with a NUL byte needs its explicit length, because a string_view made from the bare literal
  // would stop at that byte.
  const std::string_view patterns[] = {
      "%",     "100%",  "%Q",    "%E",    "%O",    "%V",    "%G",   "%g",    "%s",   "%U",
      "%-a",   "%_Z",   "%0B",   "%-%",   "%-",    "%_",    "%0",   "%.",    "%.4f", "%.3",
      "%.3g",  "%:",    "%:Z",   "%-T",   "%_F",   "%-c",   "%10d", "%#d",   "%^a",  "%Ey",
      "%Od",   "%-n",   "%+Y",   "%%%",   "ok %",  "%\xC2\xB7", std::string_view("%\0", 2), "%-f", "%_.f", "%0z",
  };
  for (std::string_view p : patterns) {
    Arena arena;
    ArenaText out(arena);
    // Text written earlier must survive a rejected pattern. "ok %" is the telling case: its valid
    // start must not remain in the output once the lone percent sign fails.
    out.append("before");
    EXPECT_FALSE(format_date_pattern(p, local(2024, 1, 5), 0, "UTC", out)) << p;
    EXPECT_EQ(out.view(), "before") << p;
  }
}

TEST(LocalDateTimeOf, InstantAndOffset) {
  // Second 60 is folded into second 59 and keeps its fraction, so the result stays within the day.
  const DateTimeValue leap = *parse_datetime("2016-12-31T23:59:60.5Z");
  const LocalDateTime l = local_datetime(leap, 0);
  EXPECT_EQ(format("%F %T%.f", l), "2016-12-31 23:59:59.500");
  // The text names the instant 05:00 UTC. local_datetime applies the offset it is given and not
  // the one in the value, so 0 gives 05:00, 19800 gives 10:30, and -17762, which is 4:56:02 back,
  // gives 00:03:58.
  const DateTimeValue t = *parse_datetime("2024-01-15T10:30:00.25+05:30");
  EXPECT_EQ(format("%F %T%.f", local_datetime(t, 0)), "2024-01-15 05:00:00.250");
  EXPECT_EQ(format("%F %T", local_datetime(t, 19800)), "2024-01-15 10:30:00");
  EXPECT_EQ(format("%F %T", local_datetime(t, -17762)), "2024-01-15 00:03:58");
  // An offset can carry the last or first instant into a year beyond the supported range. Such a
  // local time must still be written, although the reader doesn't accept those years.
  EXPECT_EQ(format("%F %T", local_datetime(kDateTimeMax, 50400)), "+262143-01-01 13:59:59");
  EXPECT_EQ(format("%F %T", local_datetime(kDateTimeMin, -57600)), "-262144-12-31 08:00:00");
  EXPECT_EQ(local_epoch_secs(local_datetime(t, 19800)), datetime_epoch_secs(t) + 19800);
}

// ---- reader ----

struct ReadCase {
  std::string_view text;
  std::string_view pattern;
  // No value means that the reader must reject the text or the pattern.
  std::optional<LocalDateTime> want;
};

void expect_reads(const ReadCase* begin, const ReadCase* end) {
  for (const ReadCase* c = begin; c != end; ++c) {
    const auto got = parse_date_pattern(c->text, c->pattern);
    ASSERT_EQ(got.has_value(), c->want.has_value()) << "'" << c->text << "' by '" << c->pattern << "'";
    // Both sides are empty at this point, so the rejection was expected and there are no fields to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->days, c->want->days) << c->text << " by " << c->pattern;
    EXPECT_EQ(got->secs, c->want->secs) << c->text << " by " << c->pattern;
    EXPECT_EQ(got->nanos, c->want->nanos) << c->text << " by " << c->pattern;
  }
}

const std::optional<LocalDateTime> kNone;

// A result needs a complete date. The time of day counts only if both an hour and a minute were
// read; otherwise it is midnight, as for "2024-03-10 14". Missing seconds are zero. A repeated
// field is checked against its first reading, so "10:05 11" fails for %R %H.
TEST(DatePatternReader, DatesAndTimes) {
  // Numbers may have fewer digits than the directive's width but never take more, which is how
  // "20240310" splits into 2024, 03 and 10 without separators. Literals must match exactly, spaces
  // and case included, and no text may be left over.
  const ReadCase cases[] = {
      {"2024-01-15", "%Y-%m-%d", local(2024, 1, 15)},
      {"2024-01-15 14:30:00", "%Y-%m-%d %H:%M:%S", local(2024, 1, 15, 14, 30)},
      {"2024-03-10 14:05", "%Y-%m-%d %H:%M", local(2024, 3, 10, 14, 5)},
      {"15/01/2024", "%d/%m/%Y", local(2024, 1, 15)},
      {"2024-03-10 14", "%Y-%m-%d %H", local(2024, 3, 10)},  // no minute: the date alone
      {"2024-03-10 14:05:09", "%Y-%m-%d %H::%S", kNone},
      {"2024-03-10 :05:09", "%Y-%m-%d %Z:%M:%S", kNone},
      {"2024-03-10 05:09", "%Y-%m-%d %M:%S", local(2024, 3, 10)},  // no hour
      {"Sunday, 10 March 2024", "%A, %d %B %Y", local(2024, 3, 10)},
      {"2024-03-10T14:05:00", "%Y-%m-%d'T'%H:%M:%S", kNone},
      {"2024-03-10T14:05:00", "%Y-%m-%dT%H:%M:%S", local(2024, 3, 10, 14, 5)},
      {"2024-03-10'T'14:05:00", "%Y-%m-%d'T'%H:%M:%S", local(2024, 3, 10, 14, 5)},
      {"20240310", "%Y%m%d", local(2024, 3, 10)},
      {"202403101405", "%Y%m%d%H%M", local(2024, 3, 10, 14, 5)},
      {"2024-01-15", "YYYY-%m-DD", kNone},
      {"2024-3-5 9:7:6", "%Y-%m-%d %H:%M:%S", local(2024, 3, 5, 9, 7, 6)},
      {"2024-03-10 10:30:00.123456789", "%Y-%m-%d %H:%M:%S%.f", local(2024, 3, 10, 10, 30, 0, 123456789)},
      // the whole text, exactly
      {"", "", kNone},
      {"2024-03-10 ", "%Y-%m-%d", kNone},
      {" 2024-03-10", "%Y-%m-%d", kNone},
      {"2024-03-10", "%Y-%m-%d ", kNone},
      {"2024-03-10t10:00", "%Y-%m-%dT%H:%M", kNone},
      {"2024/03/10", "%Y-%m-%d", kNone},
      // incomplete dates
      {"03-10", "%m-%d", kNone},
      {"2024-03", "%Y-%m", kNone},
      {"10:00", "%H:%M", kNone},
      {"20-03-10", "%C-%m-%d", kNone},
      // ranges
      {"2024-02-29", "%Y-%m-%d", local(2024, 2, 29)},
      {"2023-02-29", "%Y-%m-%d", kNone},
      {"2024-04-31", "%Y-%m-%d", kNone},
      {"2024-13-01", "%Y-%m-%d", kNone},
      {"2024-00-10", "%Y-%m-%d", kNone},
      {"2024-01-00", "%Y-%m-%d", kNone},
      {"2024-03-10 24:00", "%Y-%m-%d %H:%M", kNone},
      {"2024-03-10 10:60", "%Y-%m-%d %H:%M", kNone},
      {"2024-03-10 10:00:60", "%Y-%m-%d %H:%M:%S", kNone},
      {"2024-03-10 10:00:59", "%Y-%m-%d %H:%M:%S", local(2024, 3, 10, 10, 0, 59)},
      // a field read twice must read the same
      {"2024 2024-03-10", "%Y %Y-%m-%d", local(2024, 3, 10)},
      {"2023 2024-03-10", "%Y %Y-%m-%d", kNone},
      {"2024-03-10 10:05 10", "%F %R %H", local(2024, 3, 10, 10, 5)},
      {"2024-03-10 10:05 11", "%F %R %H", kNone},
      // invalid patterns
      {"2024-03-10", "%Y-%m-%d%", kNone},
      {"2024-03-10Q", "%Y-%m-%d%Q", kNone},
      {"Sun 2024-03-10", "%-a %Y-%m-%d", kNone},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

// An unsigned year takes up to four digits, so "10000-01-01" leaves a 0 where the dash should be.
// With a sign up to six digits are read, and the range is checked afterwards: +999999 can be read
// but is rejected as too large.
TEST(DatePatternReader, Years) {
  // Without a century, 69 to 99 mean 1969 to 1999 and 00 to 68 mean 2000 to 2068. With one, the
  // year is century * 100 + %y, so -02 and 99 give -101. In "-0299-03-10" the century takes all
  // four digits and %y meets the dash, so a separator is needed there.
  const ReadCase cases[] = {
      {"0000-01-01", "%Y-%m-%d", local(0, 1, 1)},
      {"5-01-01", "%Y-%m-%d", local(5, 1, 1)},
      {"+10000-01-01", "%Y-%m-%d", local(10000, 1, 1)},
      {"-0001-12-31", "%Y-%m-%d", local(-1, 12, 31)},
      {"-1-12-31", "%Y-%m-%d", local(-1, 12, 31)},
      {"+262142-12-31", "%Y-%m-%d", local(262142, 12, 31)},
      {"-262143-01-01", "%Y-%m-%d", local(-262143, 1, 1)},
      {"+262143-01-01", "%Y-%m-%d", kNone},  // outside the supported range
      {"-262144-12-31", "%Y-%m-%d", kNone},
      {"+999999-01-01", "%Y-%m-%d", kNone},
      {"+1234567-01-01", "%Y-%m-%d", kNone},  // seven digits
      {"10000-01-01", "%Y-%m-%d", kNone},     // unsigned: four digits at most
      {"99999999999999999999-01-01", "%Y-%m-%d", kNone},
      // %y and %C
      {"69-03-10", "%y-%m-%d", local(1969, 3, 10)},
      {"99-03-10", "%y-%m-%d", local(1999, 3, 10)},
      {"00-03-10", "%y-%m-%d", local(2000, 3, 10)},
      {"68-03-10", "%y-%m-%d", local(2068, 3, 10)},
      {"5-03-10", "%y-%m-%d", kNone},  // two digits
      {"5-03-10", "%-y-%m-%d", local(2005, 3, 10)},
      {" 5-03-10", "%_y-%m-%d", local(2005, 3, 10)},
      {"2024-03-10", "%C%y-%m-%d", local(2024, 3, 10)},
      {"1924-03-10", "%C%y-%m-%d", local(1924, 3, 10)},
      {"+100 00-03-10", "%C %y-%m-%d", local(10000, 3, 10)},
      {"-02 99-03-10", "%C %y-%m-%d", local(-101, 3, 10)},
      {"-0299-03-10", "%C%y-%m-%d", kNone},  // digits are read greedily: the century takes four
      {"19 2024-03-10", "%C %Y-%m-%d", kNone},  // contradicts the year
      {"24 2024-03-10", "%y %Y-%m-%d", local(2024, 3, 10)},
      {"23 2024-03-10", "%y %Y-%m-%d", kNone},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

// Month and weekday names match in any case, short or full, whichever directive is used. In "Marc"
// the short name matches and the leftover c then fails against the space. A weekday can't supply a
// missing date; it is only checked against one, and 10 March 2024 is a Sunday.
TEST(DatePatternReader, NamesWeekdaysAndDaysOfYear) {
  // A year with %j is a complete date: day 70 of 2024 is 31 + 29 + 10, hence 10 March. A month or
  // day given as well must agree with it, and day 366 exists only in leap years.
  const ReadCase cases[] = {
      {"10 mar 2024", "%d %b %Y", local(2024, 3, 10)},
      {"10 MARCH 2024", "%d %b %Y", local(2024, 3, 10)},  // full names for either directive
      {"10 Mar 2024", "%d %B %Y", local(2024, 3, 10)},
      {"10 march 2024", "%d %h %Y", local(2024, 3, 10)},
      {"10 Marc 2024", "%d %b %Y", kNone},
      {"10 Sept 2024", "%d %b %Y", kNone},
      {"10 June 2024", "%d %b %Y", local(2024, 6, 10)},
      {"10 Jun 2024", "%d %B %Y", local(2024, 6, 10)},
      {"Sun 2024-03-10", "%a %Y-%m-%d", local(2024, 3, 10)},
      {"sunday 2024-03-10", "%a %Y-%m-%d", local(2024, 3, 10)},
      {"SUN 2024-03-10", "%A %Y-%m-%d", local(2024, 3, 10)},
      {"Mon 2024-03-10", "%a %Y-%m-%d", kNone},  // contradicts the date
      {"7 2024-03-10", "%u %Y-%m-%d", local(2024, 3, 10)},
      {"0 2024-03-10", "%w %Y-%m-%d", local(2024, 3, 10)},
      {"1 2024-03-10", "%w %Y-%m-%d", kNone},
      {"8 2024-03-10", "%u %Y-%m-%d", kNone},
      {"0 2024-03-10", "%u %Y-%m-%d", kNone},
      {"Sun 7 0 2024-03-10", "%a %u %w %F", local(2024, 3, 10)},
      {"Sun 2024-03", "%a %Y-%m", kNone},
      // day of the year
      {"2024-070", "%Y-%j", local(2024, 3, 10)},
      {"2024-70", "%Y-%j", local(2024, 3, 10)},
      {"2024-1", "%Y-%j", local(2024, 1, 1)},
      {"2024-366", "%Y-%j", local(2024, 12, 31)},
      {"2023-366", "%Y-%j", kNone},
      {"2024-367", "%Y-%j", kNone},
      {"2024-000", "%Y-%j", kNone},
      {"2024-070 03", "%Y-%j %m", local(2024, 3, 10)},
      {"2024-070 04", "%Y-%j %m", kNone},
      {"2024-070 03-10", "%Y-%j %m-%d", local(2024, 3, 10)},
      {"2024-070 03-11", "%Y-%j %m-%d", kNone},
      {"2024-070 10:05", "%Y-%j %H:%M", local(2024, 3, 10, 10, 5)},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

// Hour 12 counts as 0 before the half of the day is applied, so 12:30 AM is 0:30 and 12:30 PM is
// 12:30. Without %p the morning is assumed. When a 24-hour field is present too, both must name
// the same hour: 13 agrees with 01PM but not with 02PM.
TEST(DatePatternReader, HoursFractionsAndOffsets) {
  // %f reads one to nine digits as a fraction, so "5" is 500000000 nanoseconds. %.f may read
  // nothing, and a point with no digit after it is left for the next literal, as in "%.f.x"; %.3f
  // demands exactly three digits. Offsets need four digits in range and the form of their
  // directive, and %Z takes letters only.
  const ReadCase cases[] = {
      {"2024-03-10  9:05", "%Y-%m-%d %k:%M", local(2024, 3, 10, 9, 5)},
      {"2024-03-10 19:05", "%Y-%m-%d %k:%M", local(2024, 3, 10, 19, 5)},
      {"2024-03-10  9:05", "%Y-%m-%d %H:%M", kNone},
      {"2024-03-10 9:05", "%Y-%m-%d %H:%M", local(2024, 3, 10, 9, 5)},
      {"2024-03-10 12:30 AM", "%Y-%m-%d %I:%M %p", local(2024, 3, 10, 0, 30)},
      {"2024-03-10 12:30 pm", "%Y-%m-%d %I:%M %p", local(2024, 3, 10, 12, 30)},
      {"2024-03-10 01:30 PM", "%Y-%m-%d %I:%M %P", local(2024, 3, 10, 13, 30)},
      {"2024-03-10  1:30 Pm", "%Y-%m-%d %l:%M %p", local(2024, 3, 10, 13, 30)},
      {"2024-03-10 12:30", "%Y-%m-%d %I:%M", local(2024, 3, 10, 0, 30)},
      {"2024-03-10 13:30 PM", "%Y-%m-%d %I:%M %p", kNone},
      {"2024-03-10 00:30 AM", "%Y-%m-%d %I:%M %p", kNone},
      {"2024-03-10 01:30 XM", "%Y-%m-%d %I:%M %p", kNone},
      {"2024-03-10 13:00 01PM", "%Y-%m-%d %H:%M %I%p", local(2024, 3, 10, 13)},
      {"2024-03-10 13:00 02PM", "%Y-%m-%d %H:%M %I%p", kNone},
      {"2024-03-10 10:05:06 PM", "%F %r", local(2024, 3, 10, 22, 5, 6)},
      // fractions
      {"2024-03-10 10:00:00.5", "%F %T.%f", local(2024, 3, 10, 10, 0, 0, 500000000)},
      {"2024-03-10 10:00:00.000000001", "%F %T.%f", local(2024, 3, 10, 10, 0, 0, 1)},
      {"2024-03-10 10:00:00.0000000001", "%F %T.%f", kNone},
      {"2024-03-10 10:00:00.", "%F %T.%f", kNone},
      {"2024-03-10 10:00:00", "%F %T%.f", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00:00.25", "%F %T%.f", local(2024, 3, 10, 10, 0, 0, 250000000)},
      {"2024-03-10 10:00:00.", "%F %T%.f", kNone},
      {"2024-03-10 10:00:00.x", "%F %T%.f.x", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00:00.123", "%F %T%.3f", local(2024, 3, 10, 10, 0, 0, 123000000)},
      {"2024-03-10 10:00:00.12", "%F %T%.3f", kNone},
      {"2024-03-10 10:00:00.1234", "%F %T%.3f", kNone},
      {"2024-03-10 10:00:00", "%F %T%.3f", kNone},
      {"2024-03-10 10:00:00.123456", "%F %T%.6f", local(2024, 3, 10, 10, 0, 0, 123456000)},
      {"2024-03-10 10:00:00.123456789", "%F %T%.9f", local(2024, 3, 10, 10, 0, 0, 123456789)},
      {"2024-03-10 10:00:00.5 .5", "%F %T%.f %.f", local(2024, 3, 10, 10, 0, 0, 500000000)},
      {"2024-03-10 10:00:00.5 .6", "%F %T%.f %.f", kNone},
      {"2024-03-10 .5", "%F %.f", local(2024, 3, 10)},  // no time of day: the fraction is not used
      // offsets and labels are read, not applied
      {"2024-03-10 10:00 +0530", "%F %R %z", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00 -0456", "%F %R %z", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00 +05:30", "%F %R %:z", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00 +05:30", "%F %R %z", kNone},
      {"2024-03-10 10:00 +0530", "%F %R %:z", kNone},
      {"2024-03-10 10:00 Z", "%F %R %z", kNone},
      {"2024-03-10 10:00 +2400", "%F %R %z", kNone},
      {"2024-03-10 10:00 +0560", "%F %R %z", kNone},
      {"2024-03-10 10:00 +530", "%F %R %z", kNone},
      {"2024-03-10 10:00 EST", "%F %R %Z", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00 cest", "%F %R %Z", local(2024, 3, 10, 10)},
      {"2024-03-10 10:00 ", "%F %R %Z", kNone},
      {"2024-03-10 10:00 -03", "%F %R %Z", kNone},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

TEST(DatePatternReader, CompositesLiteralsAndFlags) {
  // Composites follow the rules of their parts, so %c also checks the weekday: 5 March 2024 is a
  // Tuesday. %n and %t accept just their own character, not other white space. Space padding fills
  // a number up to its width and no further: %e takes " 5" but not "  5", while the three-wide %_j
  // takes two spaces.
  const ReadCase cases[] = {
      {"03/10/24", "%D", local(2024, 3, 10)},
      {"03/10/24", "%x", local(2024, 3, 10)},
      {"2024-03-10", "%F", local(2024, 3, 10)},
      {"2024-03-10 10:05:06", "%F %T", local(2024, 3, 10, 10, 5, 6)},
      {"2024-03-10 10:05:06", "%F %X", local(2024, 3, 10, 10, 5, 6)},
      {"2024-03-10 10:05", "%F %R", local(2024, 3, 10, 10, 5)},
      {"Sun Mar 10 14:05:06 2024", "%c", local(2024, 3, 10, 14, 5, 6)},
      {"Tue Mar  5 14:05:06 2024", "%c", local(2024, 3, 5, 14, 5, 6)},
      {"Wed Mar  5 14:05:06 2024", "%c", kNone},
      {"2024-03-10\n", "%F%n", local(2024, 3, 10)},
      {"2024-03-10\t", "%F%t", local(2024, 3, 10)},
      {"2024-03-10 ", "%F%t", kNone},
      {"2024%03%10", "%Y%%%m%%%d", local(2024, 3, 10)},
      {"2024-03-10 \xC2\xB7", "%F \xC2\xB7", local(2024, 3, 10)},
      {"2024-03-10 x", "%F X", kNone},  // literals are case-sensitive
      // flags
      {"2024-03-5", "%Y-%m-%-d", local(2024, 3, 5)},
      {"2024-03- 5", "%Y-%m-%_d", local(2024, 3, 5)},
      {"2024-03- 5", "%Y-%m-%d", kNone},
      {"2024-03-05", "%Y-%m-%0e", local(2024, 3, 5)},
      {"2024-03- 5", "%Y-%m-%e", local(2024, 3, 5)},
      {"2024-03-5", "%Y-%m-%e", local(2024, 3, 5)},
      {"2024-03-  5", "%Y-%m-%e", kNone},
      {"2024-  5", "%Y-%_j", local(2024, 1, 5)},
  };
  expect_reads(std::begin(cases), std::end(cases));
}

// Every day's text reads back to that day and time, over the whole range, in
// patterns that carry the date in different directives.
TEST(DatePatternRoundTrip, WholeRange) {
  // The space after %C is needed, since the century would otherwise swallow the digits that
  // follow. Patterns with weekday names or numbers also make the reader check its date against the
  // weekday that was written.
  const std::string_view patterns[] = {
      "%Y-%m-%dT%H:%M:%S%.f",
      "%Y %j %T.%f",
      "%C %y%m%d%H%M%S%.9f",
      "%A %e %B %Y %l:%M:%S %p%.6f",
      "%a %b %d %Y %k%M%S %u %w%.3f",
      "%c%.f",
  };
  size_t checked = 0;
  uint32_t secs = 0, nanos = 0;
  // A full walk would be slow, so the loop samples. The stride is not a multiple of 7, so the
  // weekday changes from one sample to the next.
  for (int64_t day = kMinDate; day <= kMaxDate; day += 997) {
    // The remainders keep both values valid while they drift through the day and the second: the
    // first sample is 7919 seconds, or 02:11:59.
    secs = (secs + 7919) % kSecsPerDay;
    nanos = (nanos + 123456789) % kNanosPerSec;
    for (std::string_view p : patterns) {
      // Fractions that the pattern writes only in part are cut to what it writes.
      const uint32_t kept = p.ends_with("%.3f") ? nanos / 1000000 * 1000000
                            : p.ends_with("%.6f") ? nanos / 1000 * 1000
                                                  : nanos;
      // The time holds the shortened fraction, so that an exact comparison is possible: 123456789
      // becomes 123000000 for %.3f and 123456000 for %.6f.
      const LocalDateTime t{day, secs, kept};
      const auto text = format(p, t);
      ASSERT_TRUE(text) << p;
      const auto back = parse_date_pattern(*text, p);
      ASSERT_TRUE(back) << *text << " by " << p;
      EXPECT_EQ(back->days, day) << *text;
      EXPECT_EQ(back->secs, secs) << *text;
      EXPECT_EQ(back->nanos, kept) << *text;
      ++checked;
    }
  }
  // The stride starts at kMinDate but need not land on kMaxDate, so both limits are read
  // explicitly, at the last second of their day.
  for (int64_t day : {int64_t{kMinDate}, int64_t{kMaxDate}}) {
    const auto text = format("%F %T", LocalDateTime{day, kSecsPerDay - 1, 0});
    EXPECT_TRUE(parse_date_pattern(*text, "%F %T")) << *text;
  }
  // Guards against a loop that covers too little: with six patterns, passing takes more than
  // 166,666 sampled days.
  EXPECT_GT(checked, 1000000u);
}

}  // namespace
}  // namespace keldra

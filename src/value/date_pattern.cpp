/*
 * Writes and reads date-times by patterns of % directives, and turns letter-token patterns such as
 * "yyyy-MM-dd" into them. Both directions go through walk_pattern, which checks the syntax,
 * expands composites and hands literal runs and single directives to two callbacks. Writing walks
 * the pattern twice: once with callbacks that accept everything, to validate it, then with
 * callbacks that append from a precomputed WriteFields. Reading walks once while a PatternReader
 * moves a cursor through the text and gathers fields; its result() is asked only after the walk
 * has succeeded and the text is used up, and reconciles the fields into one date and time.
 */
#include "value/date_pattern.h"

#include <algorithm>
#include <cstring>

namespace keldra {

namespace {

// Indexed by month minus one. The first three letters are the short form, and no two months share
// them, so a short name read back is unambiguous; the same holds for the weekdays below.
constexpr std::string_view kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                              "July",    "August",   "September", "October", "November", "December"};
// Sunday is at 0 to match the weekday numbers in WriteFields and ReadFields.
constexpr std::string_view kWeekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                               "Thursday", "Friday", "Saturday"};

// Length of the UTF-8 character that starts with `lead` (1 for a byte that
// starts none).
size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // F0 to F4 have returned above, so only F5 to FF get the 1 here.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  // C0 and C1 begin no valid character and 80 to BF are continuation bytes, so they count as one
  // byte, like ASCII.
  return lead >= 0xC2 ? 2 : 1;
}

// ---- directives ----

// One directive after the composites are expanded. `conv` is the
// conversion character, with '.' for the fractions (%.f, %.3f, %.6f, %.9f)
// and ':' for %:z; %h is read as %b.
struct Directive {
  char conv = 0;
  char flag = 0;       // 0, '-', '_' or '0'
  uint8_t digits = 0;  // fractions: 0 for %.f, else 3, 6 or 9
};

// Numeric directives: the width they write at and their own padding.
struct NumberForm {
  uint8_t width;
  char pad;  // '0' or ' '
};

// An empty result also serves as the test for "not numeric": walk_pattern refuses a flag on such a
// directive, and writer and reader both branch on it. When reading, the width is the most places
// an unsigned number may take.
std::optional<NumberForm> number_form(char conv) {
  switch (conv) {
    case 'Y': return NumberForm{4, '0'};
    case 'j': return NumberForm{3, '0'};
    case 'C': case 'y': case 'm': case 'd': case 'H': case 'I': case 'M': case 'S': return NumberForm{2, '0'};
    case 'e': case 'k': case 'l': return NumberForm{2, ' '};
    case 'u': case 'w': return NumberForm{1, '0'};
    default: return std::nullopt;
  }
}

// The padding a numeric directive writes with: '0', ' ', or 0 for none.
char pad_of(const Directive& d, const NumberForm& form) {
  // A flag overrides the directive's own padding: day 5 is "05" under %d, "5" under %-d, " 5"
  // under %_d and "05" under %0e.
  switch (d.flag) {
    case '-': return 0;
    case '_': return ' ';
    case '0': return '0';
    default: return form.pad;
  }
}

// The text a composite stands for, or an empty view when `conv` is none. No expansion contains
// another composite, so the recursion in walk_pattern goes one level deep.
std::string_view composite(char conv) {
  switch (conv) {
    case 'D': case 'x': return "%m/%d/%y";
    case 'F': return "%Y-%m-%d";
    case 'T': case 'X': return "%H:%M:%S";
    case 'R': return "%H:%M";
    case 'r': return "%I:%M:%S %p";
    case 'c': return "%a %b %e %H:%M:%S %Y";
    default: return {};
  }
}

bool is_plain_directive(char conv) {
  // strchr also matches the terminating NUL, so a zero `conv` would pass; the caller rules it out
  // first.
  return std::strchr("YCymbBdejaAuwHkIlMSpPfzZ", conv) != nullptr;
}

// Walks `pattern`, handing literal runs to `literal` and directives to
// `directive` (composites expanded); stops with false at an invalid
// directive or when a handler returns false.
template <class Literal, class Handle>
bool walk_pattern(std::string_view pattern, Literal& literal, Handle& directive) {
  size_t i = 0;
  const size_t n = pattern.size();
  while (i < n) {
    if (pattern[i] != '%') {
      // Without another '%' find gives npos, which min turns into the end of the pattern. The run
      // holds at least one byte.
      const size_t next = std::min(pattern.find('%', i), n);
      if (!literal(pattern.substr(i, next - i))) return false;
      i = next;
      continue;
    }
    size_t j = i + 1;
    Directive d;
    // At most one flag is taken. A pattern that ends right after the '%' or the flag is invalid.
    if (j < n && (pattern[j] == '-' || pattern[j] == '_' || pattern[j] == '0')) d.flag = pattern[j++];
    if (j >= n) return false;
    const char c = pattern[j++];
    const std::string_view expansion = composite(c);
    std::string_view text;  // a directive that stands for fixed text
    if (!expansion.empty()) {
      // a composite: walked below
    } else if (c == '.') {
      // Only 3, 6 and 9 are taken as a digit count; after another digit the 'f' test below fails,
      // so "%.4f" is invalid.
      if (j < n && (pattern[j] == '3' || pattern[j] == '6' || pattern[j] == '9'))
        d.digits = static_cast<uint8_t>(pattern[j++] - '0');
      if (j >= n || pattern[j++] != 'f') return false;
      d.conv = '.';
    } else if (c == ':') {
      if (j >= n || pattern[j++] != 'z') return false;
      d.conv = ':';
    } else if (c == 'n') {
      text = "\n";
    } else if (c == 't') {
      text = "\t";
    } else if (c == '%') {
      text = "%";
    } else if (c == 'h') {
      d.conv = 'b';
    } else if (c != '\0' && is_plain_directive(c)) {
      d.conv = c;
    } else {
      return false;
    }
    // `conv` is still 0 for composites and fixed text, so "%-D" and "%-n" are refused here
    // together with flags on names, fractions and offsets.
    if (d.flag != 0 && !number_form(d.conv)) return false;
    if (!text.empty()) {
      if (!literal(text)) return false;
    } else if (!expansion.empty()) {
      // The same handlers receive the pieces, so neither writer nor reader ever sees a composite.
      if (!walk_pattern(expansion, literal, directive)) return false;
    } else if (!directive(d)) {
      return false;
    }
    i = j;
  }
  return true;
}

// ---- writing ----

// The fields a pattern writes, computed once.
struct WriteFields {
  CivilDate date;
  uint32_t year_day;
  uint32_t weekday;  // 0 = Sunday
  uint32_t hour, minute, second, nanos;
  int32_t offset;
  std::string_view label;
};

// `value` with at least `width` digits: zeros after the sign, spaces before
// it, or no padding; `plus` writes "+" before a non-negative value.
void append_number(ArenaText& out, int64_t value, uint32_t width, char pad, bool plus) {
  // Enough for every int64_t: the largest magnitude, 2^63, has 19 digits.
  char digits[20];
  size_t n = 0;
  // Negated as unsigned, because negating the smallest int64_t as a signed value would overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  const char sign = value < 0 ? '-' : plus ? '+' : 0;
  // The width counts digits, not the sign: -5 at width 4 becomes "-0005" with zeros and "   -5"
  // with spaces.
  uint32_t fill = pad != 0 && n < width ? static_cast<uint32_t>(width - n) : 0;
  if (pad == ' ')
    for (; fill > 0; --fill) out.push_back(' ');
  if (sign != 0) out.push_back(sign);
  // Space padding has already brought `fill` down to 0, so zeros are written only for '0'.
  for (; fill > 0; --fill) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// The first `count` of the nine digits of `nanos`, after a "." when `dot`.
void append_fraction(ArenaText& out, uint32_t nanos, uint32_t count, bool dot) {
  // The nine digits sit at buf[1] to buf[9] behind the dot, and the text is a prefix of them.
  // Digits beyond `count` are dropped without rounding: 123987654 with three digits and a dot
  // gives ".123". `count` must not exceed 9.
  char buf[10];
  buf[0] = '.';
  for (int i = 9; i >= 1; --i, nanos /= 10) buf[i] = char('0' + nanos % 10);
  out.append(std::string_view(dot ? buf : buf + 1, count + (dot ? 1 : 0)));
}

// "+hhmm" or "+hh:mm" of the whole minutes of `offset` (hours with at least
// two digits), sign by the sign; at most 10 bytes.
size_t utc_offset_text(int32_t offset, bool colon, char* out) {
  // Unsigned negation again, for the smallest int32_t. Working on the magnitude drops leftover
  // seconds towards zero: -3661 gives "-0101", and -30 gives "-0000".
  const uint32_t a = offset < 0 ? 0u - static_cast<uint32_t>(offset) : static_cast<uint32_t>(offset);
  const uint32_t h = a / 3600, m = a % 3600 / 60;
  char* p = out;
  *p++ = offset < 0 ? '-' : '+';
  // The largest magnitude, 2^31 seconds, is 596523 whole hours, which just fits six digits.
  char digits[6];
  size_t n = 0;
  for (uint32_t v = h; n < 2 || v != 0; v /= 10) digits[n++] = char('0' + v % 10);
  while (n > 0) *p++ = digits[--n];
  if (colon) *p++ = ':';
  *p++ = char('0' + m / 10);
  *p++ = char('0' + m % 10);
  return static_cast<size_t>(p - out);
}

// Expects a directive that walk_pattern has accepted. Numeric ones go through append_number, where
// only year and century can be negative or carry a plus.
void write_directive(ArenaText& out, const Directive& d, const WriteFields& f) {
  if (const auto form = number_form(d.conv)) {
    const char pad = pad_of(d, *form);
    const int64_t year = f.date.year;
    int64_t v = 0;
    switch (d.conv) {
      // A year beyond four digits gets a plus, as in "+12345". The reader needs that sign, since
      // without one it takes only four digits.
      case 'Y': return append_number(out, year, form->width, pad, year > 9999);
      // The floored century and the %y below rebuild the year even when it is negative: year -1
      // has century -1 and %y 99, and -1 * 100 + 99 is -1. The plus depends on the year, so 12345
      // gives "+123".
      case 'C': return append_number(out, floor_div(year, 100), form->width, pad, year > 9999);
      case 'y': v = floor_mod(year, 100); break;
      case 'm': v = f.date.month; break;
      case 'd': case 'e': v = f.date.day; break;
      case 'j': v = f.year_day; break;
      case 'u': v = f.weekday == 0 ? 7 : f.weekday; break;
      case 'w': v = f.weekday; break;
      case 'H': case 'k': v = f.hour; break;
      // Hours 0 and 12 both show as 12.
      case 'I': case 'l': v = f.hour % 12 == 0 ? 12 : f.hour % 12; break;
      case 'M': v = f.minute; break;
      case 'S': v = f.second; break;
    }
    return append_number(out, v, form->width, pad, false);
  }
  switch (d.conv) {
    case 'b': return out.append(kMonthNames[f.date.month - 1].substr(0, 3));
    case 'B': return out.append(kMonthNames[f.date.month - 1]);
    case 'a': return out.append(kWeekdayNames[f.weekday].substr(0, 3));
    case 'A': return out.append(kWeekdayNames[f.weekday]);
    case 'p': return out.append(f.hour < 12 ? "AM" : "PM");
    case 'P': return out.append(f.hour < 12 ? "am" : "pm");
    case 'f': return append_fraction(out, f.nanos, 9, false);
    // %.f writes nothing for a whole second, else the shortest of 3, 6 or 9 digits that loses
    // nothing: 500000000 gives ".500", 120000 gives ".000120" and 1500 gives ".000001500". With a
    // fixed count the dot and digits are written even for zero.
    case '.': {
      uint32_t count = d.digits;
      if (count == 0) {
        if (f.nanos == 0) return;
        count = f.nanos % 1000000 == 0 ? 3 : f.nanos % 1000 == 0 ? 6 : 9;
      }
      return append_fraction(out, f.nanos, count, true);
    }
    case 'z': case ':': {
      char buf[12];
      return out.append(std::string_view(buf, utc_offset_text(f.offset, d.conv == ':', buf)));
    }
    case 'Z': return out.append(f.label);
  }
}

// ---- reading ----

// The fields a reading collects; each may be read once, or again with the
// same value.
struct ReadFields {
  enum Field : uint8_t {
    kYear, kCentury, kYearOfCentury, kMonth, kDay, kYearDay, kWeekday,
    kHour, kHour12, kPm, kMinute, kSecond, kNanos, kFieldCount
  };
  // Starts zeroed because result() uses the second and nanos without asking has(): an unread one
  // counts as 0.
  int64_t value[kFieldCount] = {};
  uint32_t seen = 0;

  bool has(Field f) const { return (seen >> f) & 1; }
  // A repeat must agree with the first reading: "%m %b" accepts "03 Mar" and refuses "03 Apr". The
  // field number is also its bit in `seen`, so there can be at most 32 fields.
  bool set(Field f, int64_t v) {
    if (has(f)) return value[f] == v;
    seen |= 1u << f;
    value[f] = v;
    return true;
  }
};

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr bool is_ascii_letter(char c) { return ascii_lower(c) >= 'a' && ascii_lower(c) <= 'z'; }

// Whether `text` at `pos` starts with `word`, ignoring ASCII case.
bool starts_with_ci(std::string_view text, size_t pos, std::string_view word) {
  // `pos` must not be past the end, or the subtraction would wrap.
  if (text.size() - pos < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(text[pos + i]) != ascii_lower(word[i])) return false;
  return true;
}

// The index of the name (full, else its first three letters) at `pos`,
// advancing `pos` past it; -1 when none matches.
template <size_t N>
int read_name(std::string_view text, size_t& pos, const std::string_view (&names)[N]) {
  // Full names are tried before short ones; otherwise "March" would match as "Mar" and leave "ch"
  // for the next part of the pattern.
  for (const bool full : {true, false})
    for (size_t i = 0; i < N; ++i) {
      const std::string_view name = full ? names[i] : names[i].substr(0, 3);
      if (starts_with_ci(text, pos, name)) {
        pos += name.size();
        return static_cast<int>(i);
      }
    }
  return -1;
}

// Its handlers consume text at `pos_` and store what they read. A handler that fails may already
// have moved the cursor or set a field, so a reader is used for one walk only. It holds a view, so
// the text must outlive it.
class PatternReader {
 public:
  explicit PatternReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view lit) {
    // Bytes must match exactly, spaces and letter case included. When less text is left than `lit`
    // needs, the shorter piece compares unequal.
    if (text_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  bool directive(const Directive& d) {
    if (const auto form = number_form(d.conv)) return number(d, *form);
    switch (d.conv) {
      case 'b': case 'B': {
        // %b and %B read alike: either accepts the full or the short name, in any ASCII case.
        const int m = read_name(text_, pos_, kMonthNames);
        return m >= 0 && fields_.set(ReadFields::kMonth, m + 1);
      }
      case 'a': case 'A': {
        const int w = read_name(text_, pos_, kWeekdayNames);
        return w >= 0 && fields_.set(ReadFields::kWeekday, w);
      }
      case 'p': case 'P': {
        const bool am = starts_with_ci(text_, pos_, "AM");
        if (!am && !starts_with_ci(text_, pos_, "PM")) return false;
        pos_ += 2;
        return fields_.set(ReadFields::kPm, am ? 0 : 1);
      }
      case 'f': return fraction(1, 9);
      case '.': {
        // %.f is optional: without a dot followed by a digit it matches nothing and leaves the
        // text alone, so a bare "." can still match a literal that follows.
        if (d.digits == 0 && !(pos_ + 1 < text_.size() && text_[pos_] == '.' && is_digit(text_[pos_ + 1])))
          return true;
        if (!literal(".")) return false;
        // %.3f, %.6f and %.9f demand exactly that many digits, while %.f takes one to nine.
        return d.digits == 0 ? fraction(1, 9) : fraction(d.digits, d.digits);
      }
      case 'z': case ':': return offset(d.conv == ':');
      case 'Z': {
        // A zone label is one or more ASCII letters, skipped without any effect on the result.
        const size_t start = pos_;
        while (pos_ < text_.size() && is_ascii_letter(text_[pos_])) ++pos_;
        return pos_ > start;
      }
    }
    return false;
  }

  bool at_end() const { return pos_ == text_.size(); }

  // The date and time (or date at midnight) the fields make, if any.
  std::optional<LocalDateTime> result() const;

 private:
  // Up to `max` digits (at least `min`) as a number.
  std::optional<int64_t> digits(size_t min, size_t max) {
    // Takes digits greedily up to `max`, which is how "%Y%m%d" splits "20240305" into 2024, 03 and
    // 05. Callers ask for at most nine digits, so `v` cannot overflow.
    const size_t start = pos_;
    int64_t v = 0;
    while (pos_ < text_.size() && pos_ - start < max && is_digit(text_[pos_])) v = v * 10 + (text_[pos_++] - '0');
    if (pos_ - start < min) return std::nullopt;
    return v;
  }

  bool number(const Directive& d, const NumberForm& form) {
    // The places left for this number. Under space padding each leading space uses one up, but the
    // last is kept for a digit, so %e reads " 5" as well as "15".
    size_t room = form.width;
    if (pad_of(d, form) == ' ')
      while (room > 1 && pos_ < text_.size() && text_[pos_] == ' ') {
        ++pos_;
        --room;
      }
    bool negative = false;
    if (d.conv == 'Y' || d.conv == 'C') {
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        negative = text_[pos_++] == '-';
        room += 2;  // a signed year reads up to six digits, a century four
      }
    }
    // %y fills its two places (spaces included) unless unpadded.
    const size_t min = d.conv == 'y' && d.flag != '-' ? room : 1;
    const auto read = digits(min, room);
    if (!read) return false;
    // Only %Y and %C can be negative here, so several range checks below test just the upper
    // bound.
    const int64_t v = negative ? -*read : *read;
    switch (d.conv) {
      case 'Y': return fields_.set(ReadFields::kYear, v);
      case 'C': return fields_.set(ReadFields::kCentury, v);
      case 'y': return fields_.set(ReadFields::kYearOfCentury, v);
      case 'm': return v >= 1 && v <= 12 && fields_.set(ReadFields::kMonth, v);
      case 'd': case 'e': return v >= 1 && v <= 31 && fields_.set(ReadFields::kDay, v);
      case 'j': return v >= 1 && v <= 366 && fields_.set(ReadFields::kYearDay, v);
      // Sunday's 7 becomes 0, the numbering of %w, so that both directives can appear in one
      // pattern and agree.
      case 'u': return v >= 1 && v <= 7 && fields_.set(ReadFields::kWeekday, v % 7);
      case 'w': return v <= 6 && fields_.set(ReadFields::kWeekday, v);
      case 'H': case 'k': return v <= 23 && fields_.set(ReadFields::kHour, v);
      case 'I': case 'l': return v >= 1 && v <= 12 && fields_.set(ReadFields::kHour12, v);
      case 'M': return v <= 59 && fields_.set(ReadFields::kMinute, v);
      case 'S': return v <= 59 && fields_.set(ReadFields::kSecond, v);
    }
    return false;
  }

  // `min`..`max` digits as the leading digits of a fraction of a second.
  bool fraction(size_t min, size_t max) {
    const size_t start = pos_;
    const auto read = digits(min, max);
    if (!read) return false;
    int64_t nanos = *read;
    // Scales up to nanoseconds by the number of digits read: "25" is multiplied by ten seven times
    // and becomes 250000000.
    for (size_t n = pos_ - start; n < 9; ++n) nanos *= 10;
    return fields_.set(ReadFields::kNanos, nanos);
  }

  // "+hhmm" or "+hh:mm", checked and dropped.
  bool offset(bool colon) {
    // A sign is required, then two digits each for hours and minutes, with the colon only for %:z.
    // Nothing is stored, so the result stays the wall-clock time as written.
    if (pos_ >= text_.size() || (text_[pos_] != '+' && text_[pos_] != '-')) return false;
    ++pos_;
    const auto h = digits(2, 2);
    if (!h || (colon && !literal(":"))) return false;
    const auto m = digits(2, 2);
    return m && *h <= 23 && *m <= 59;
  }

  std::string_view text_;
  size_t pos_ = 0;
  ReadFields fields_;
};

std::optional<LocalDateTime> PatternReader::result() const {
  using F = ReadFields;
  // Resolves the year first, then the day, then the time. Fields that are not needed for an answer
  // are still compared with it, and a contradiction gives no result.
  const ReadFields& f = fields_;
  int64_t year;
  if (f.has(F::kYear)) {
    year = f.value[F::kYear];
    // With a full year present, century and two-digit year are only cross-checks, floored as the
    // writer floors them: 20 and 24 for 2024.
    if (f.has(F::kCentury) && f.value[F::kCentury] != floor_div(year, 100)) return std::nullopt;
    if (f.has(F::kYearOfCentury) && f.value[F::kYearOfCentury] != floor_mod(year, 100)) return std::nullopt;
  } else if (f.has(F::kYearOfCentury)) {
    const int64_t yy = f.value[F::kYearOfCentury];
    // Without a century, 69 to 99 mean 1969 to 1999 and 0 to 68 mean 2000 to 2068. With one,
    // century 19 and 5 give 1905.
    year = (f.has(F::kCentury) ? f.value[F::kCentury] * 100 : yy >= 69 ? 1900 : 2000) + yy;
  } else {
    return std::nullopt;
  }
  if (year < kMinYear || year > kMaxYear) return std::nullopt;

  int64_t days;
  if (f.has(F::kYearDay)) {
    // The day of the year decides the date, and a month or day read as well must match it. Day 60
    // is 29 February in 2024 but 1 March in 2023.
    const int64_t yday = f.value[F::kYearDay];
    if (yday > (is_leap_year(year) ? 366 : 365)) return std::nullopt;
    days = days_from_civil(year, 1, 1) + yday - 1;
    const CivilDate c = civil_from_days(days);
    if ((f.has(F::kMonth) && f.value[F::kMonth] != c.month) || (f.has(F::kDay) && f.value[F::kDay] != c.day))
      return std::nullopt;
  } else if (f.has(F::kMonth) && f.has(F::kDay)) {
    const auto m = static_cast<uint32_t>(f.value[F::kMonth]), d = static_cast<uint32_t>(f.value[F::kDay]);
    if (!is_valid_date(year, m, d)) return std::nullopt;
    days = days_from_civil(year, m, d);
  } else {
    return std::nullopt;
  }
  // A weekday never selects a date; it can only confirm or refute the one found.
  if (f.has(F::kWeekday) && f.value[F::kWeekday] != weekday_from_days(days)) return std::nullopt;

  LocalDateTime t;
  t.days = days;
  std::optional<int64_t> hour;
  // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM is 0, 12 PM is 12 and
  // 1 PM is 13. Without AM or PM the hour is taken as morning.
  if (f.has(F::kHour12)) hour = f.value[F::kHour12] % 12 + (f.has(F::kPm) ? f.value[F::kPm] * 12 : 0);
  if (f.has(F::kHour)) {
    if (hour && *hour != f.value[F::kHour]) return std::nullopt;
    hour = f.value[F::kHour];
  }
  // The time is filled in only when both an hour and a minute were read.
  if (hour && f.has(F::kMinute)) {
    t.secs = static_cast<uint32_t>(*hour * 3600 + f.value[F::kMinute] * 60 + f.value[F::kSecond]);
    t.nanos = static_cast<uint32_t>(f.value[F::kNanos]);
  }
  return t;
}

}  // namespace

// ---- tokens ----

namespace {

// The token of `rest` (a letter repeated 2 to 4 times, by its first byte) and
// the directive it becomes; 0 bytes when no token starts there.
struct TokenMatch {
  size_t length = 0;
  std::string_view directive;
};

// `rest` must not be empty. Longer runs are tried first, or "MMM" would be taken as "MM" plus a
// stray "M". Case matters: "MM" is the month, "mm" the minute. Letters beyond a token are matched
// afresh, so "ddd" becomes "%d" and a literal "d".
TokenMatch match_token(std::string_view rest) {
  // Whether the first `n` bytes are all the first one.
  auto run = [&](size_t n) { return rest.size() >= n && rest.substr(0, n).find_first_not_of(rest[0]) == rest.npos; };
  switch (rest[0]) {
    case 'y': return run(4) ? TokenMatch{4, "%Y"} : TokenMatch{};
    case 'M':
      return run(4) ? TokenMatch{4, "%B"} : run(3) ? TokenMatch{3, "%b"} : run(2) ? TokenMatch{2, "%m"} : TokenMatch{};
    case 'd': return run(2) ? TokenMatch{2, "%d"} : TokenMatch{};
    case 'H': return run(2) ? TokenMatch{2, "%H"} : TokenMatch{};
    case 'm': return run(2) ? TokenMatch{2, "%M"} : TokenMatch{};
    case 's': return run(2) ? TokenMatch{2, "%S"} : TokenMatch{};
    case 'E': return run(4) ? TokenMatch{4, "%A"} : run(3) ? TokenMatch{3, "%a"} : TokenMatch{};
    default: return TokenMatch{};
  }
}

}  // namespace

std::string_view convert_date_format(std::string_view pattern, Arena& arena) {
  if (pattern.empty()) return {};
  // Each token is at least as long as its two-byte directive and the rest is copied, so the result
  // never outgrows the pattern.
  ArenaText out(arena, pattern.size() + 8);
  size_t i = 0;
  while (i < pattern.size()) {
    const std::string_view rest = pattern.substr(i);
    size_t n;
    if (rest[0] == '%') {
      // The whole character after it, however long; nothing when it ends the pattern.
      const size_t after = rest.size() == 1 ? 0 : utf8_length(static_cast<unsigned char>(rest[1]));
      // Copying the '%' together with its next character keeps a directive already in the pattern
      // from being read as the start of a token.
      n = 1 + std::min(after, rest.size() - 1);
      out.append(rest.substr(0, n));
    } else if (const TokenMatch t = match_token(rest); t.length != 0) {
      n = t.length;
      out.append(t.directive);
    } else {
      // The minimum guards against a multi-byte character cut off by the end of the pattern.
      n = std::min(utf8_length(static_cast<unsigned char>(rest[0])), rest.size());
      out.append(rest.substr(0, n));
    }
    i += n;
  }
  return out.view();
}

// ---- wall-clock date-times ----

LocalDateTime local_datetime(const DateTimeValue& dt, int32_t offset) {
  const int64_t secs = datetime_epoch_secs(dt) + offset;
  LocalDateTime t;
  // Floored, so that the seconds within the day stay non-negative before 1970 too: one second
  // before the epoch is day -1, second 86399.
  t.days = floor_div(secs, kSecsPerDay);
  t.secs = static_cast<uint32_t>(secs - t.days * kSecsPerDay);
  // A value of one second or more is brought down by one second without carrying into `secs`:
  // 1500000000 becomes 500000000.
  t.nanos = dt.nanos >= kNanosPerSec ? dt.nanos - kNanosPerSec : dt.nanos;
  return t;
}

std::string_view format_utc_offset(int32_t offset, Arena& arena) {
  // The common zero case returns a literal and takes nothing from the arena; other offsets are
  // copied there because `buf` is local.
  if (offset == 0) return "+0000";
  char buf[12];
  return arena.copy_text(std::string_view(buf, utc_offset_text(offset, false, buf)));
}

// ---- writer ----

bool format_date_pattern(std::string_view pattern, const LocalDateTime& local, int32_t offset,
                         std::string_view label, ArenaText& out) {
  // Checked whole before anything is written, so that a failure leaves `out` as it was.
  auto accept_literal = [](std::string_view) { return true; };
  auto accept_directive = [](const Directive&) { return true; };
  if (!walk_pattern(pattern, accept_literal, accept_directive)) return false;

  WriteFields f;
  f.date = civil_from_days(local.days);
  f.year_day = day_of_year(f.date.year, f.date.month, f.date.day);
  f.weekday = weekday_from_days(local.days);
  // Splits the seconds of the day: 3725 gives 1 hour, 2 minutes and 5 seconds.
  f.hour = local.secs / 3600;
  f.minute = local.secs / 60 % 60;
  f.second = local.secs % 60;
  f.nanos = local.nanos;
  f.offset = offset;
  f.label = label;
  // An estimate, not a bound: the two bytes of %B can write nine letters.
  out.reserve(out.size() + pattern.size() + 16);
  auto write_literal = [&](std::string_view text) {
    out.append(text);
    return true;
  };
  auto write = [&](const Directive& d) {
    write_directive(out, d, f);
    return true;
  };
  // Cannot fail now: the same pattern passed the first walk and both handlers return true.
  return walk_pattern(pattern, write_literal, write);
}

// ---- reader ----

std::optional<LocalDateTime> parse_date_pattern(std::string_view text, std::string_view pattern) {
  PatternReader reader(text);
  auto literal = [&](std::string_view lit) { return reader.literal(lit); };
  auto directive = [&](const Directive& d) { return reader.directive(d); };
  // Text left over after the pattern is a failure, just like a mismatch within it.
  if (!walk_pattern(pattern, literal, directive) || !reader.at_end()) return std::nullopt;
  return reader.result();
}

}  // namespace keldra

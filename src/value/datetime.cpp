#include "value/datetime.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace keldra {

namespace {

// An instant as seconds since 1970-01-01T00:00:00Z plus nanoseconds; the
// nanoseconds may still carry a leap second (>= 1e9).
struct Instant {
  int64_t secs;
  int64_t nanos;
};

constexpr int64_t kMinInstantSecs = kDateTimeMinSecs;
constexpr int64_t kMaxInstantSecs = kDateTimeMaxSecs;
constexpr int64_t kNs = kNanosPerSec;
// Whole seconds a duration can hold with no nanoseconds: +-9223372036854775.
constexpr int64_t kMaxWholeSecs = kDurationMax.secs;

Instant instant_of(const DateTimeValue& dt) { return Instant{datetime_epoch_secs(dt), dt.nanos}; }

// `secs` must lie within the supported range.
DateTimeValue from_instant(int64_t secs, int64_t nanos, uint32_t kind, int32_t offset) {
  return *datetime_from_epoch_secs(secs, static_cast<uint32_t>(nanos), kind, offset);
}

DateTimeValue saturated(const DateTimeValue& limit, const DateTimeValue& like) {
  DateTimeValue dt = limit;
  dt.kind = like.kind;
  dt.offset = like.kind == kDateTimeNaive ? 0 : like.offset;
  return dt;
}

// Moves `dt` by sign * d. A zero move keeps the value as it is, leap second
// included; any other move first folds the leap second into the next second.
DateTimeValue datetime_move(const DateTimeValue& dt, const Duration& d, bool forward) {
  if (d.secs == 0 && d.nanos == 0) return dt;
  Instant t = instant_of(dt);
  if (t.nanos >= kNs) {
    t.secs += 1;
    t.nanos -= kNs;
  }
  bool overflow;
  if (forward) {
    overflow = __builtin_add_overflow(t.secs, d.secs, &t.secs);
    t.nanos += d.nanos;
    if (t.nanos >= kNs) {
      t.nanos -= kNs;
      overflow |= __builtin_add_overflow(t.secs, 1, &t.secs);
    }
  } else {
    overflow = __builtin_sub_overflow(t.secs, d.secs, &t.secs);
    t.nanos -= d.nanos;
    if (t.nanos < 0) {
      t.nanos += kNs;
      overflow |= __builtin_sub_overflow(t.secs, 1, &t.secs);
    }
  }
  // The move's direction picks the end: forward is a positive duration added
  // or a negative one subtracted.
  if (overflow) return saturated((d.secs >= 0) == forward ? kDateTimeMax : kDateTimeMin, dt);
  if (t.secs > kMaxInstantSecs) return saturated(kDateTimeMax, dt);
  if (t.secs < kMinInstantSecs) return saturated(kDateTimeMin, dt);
  return from_instant(t.secs, t.nanos, dt.kind, dt.offset);
}

// (secs, nanos) with nanos in 0..999999999, or none when outside the duration range.
std::optional<Duration> in_duration_range(int64_t secs, int64_t nanos) {
  const Duration d{secs, static_cast<int32_t>(nanos)};
  if (duration_compare(d, kDurationMax) > 0 || duration_compare(d, kDurationMin) < 0) return std::nullopt;
  return d;
}

// ---- text scanning ----

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

uint32_t two_digits(const char* p) { return uint32_t(p[0] - '0') * 10 + uint32_t(p[1] - '0'); }

// The four year digits in one word test: every byte in '0'..'9'.
bool four_digits(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return (v & 0xF0F0F0F0u) == 0x30303030u && ((v + 0x06060606u) & 0xF0F0F0F0u) == 0x30303030u;
}

bool digits_at(std::string_view s, size_t pos, size_t n) {
  for (size_t i = pos; i < pos + n; ++i)
    if (!is_digit(s[i])) return false;
  return true;
}

// The fields of "YYYY-MM-DD?HH:MM:SS" where `?` is any byte; the caller checks the separator.
struct Fields {
  int64_t year;
  uint32_t month, day, hour, minute, second;
};

std::optional<Fields> read_fields(std::string_view s) {
  if (s.size() < 19 || !four_digits(s.data()) || s[4] != '-' || s[7] != '-' || s[13] != ':' ||
      s[16] != ':' || !digits_at(s, 5, 2) || !digits_at(s, 8, 2) || !digits_at(s, 11, 2) ||
      !digits_at(s, 14, 2) || !digits_at(s, 17, 2))
    return std::nullopt;
  const char* p = s.data();
  Fields f{int64_t(two_digits(p)) * 100 + two_digits(p + 2), two_digits(p + 5), two_digits(p + 8),
           two_digits(p + 11), two_digits(p + 14), two_digits(p + 17)};
  if (!is_valid_date(f.year, f.month, f.day) || f.hour > 23 || f.minute > 59) return std::nullopt;
  return f;
}

DateTimeValue make_datetime(const Fields& f, uint32_t nanos, uint32_t kind, int32_t offset) {
  const int64_t days = days_from_civil(f.year, f.month, f.day);
  const uint32_t secs = f.hour * 3600 + f.minute * 60 + f.second;
  if (offset == 0) return DateTimeValue{kind, 0, static_cast<int32_t>(days), secs, nanos};
  return from_instant(days * kSecsPerDay + secs - offset, nanos, kind, offset);
}

// RFC 3339: date, T/t/space, time, optional fraction, then Z/z or a signed
// HH:MM offset below 24 h; second 60 is a leap second.
std::optional<DateTimeValue> parse_rfc3339(std::string_view s) {
  const auto f = read_fields(s);
  if (!f || f->second > 60) return std::nullopt;
  const char sep = s[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  size_t pos = 19;
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    uint32_t scale = kNanosPerSec;
    while (pos < s.size() && is_digit(s[pos])) {
      if (scale > 1) {
        scale /= 10;
        nanos += uint32_t(s[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;
  int32_t offset = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else {
    int32_t sign;
    if (s[pos] == '+') {
      sign = 1;
      ++pos;
    } else if (s[pos] == '-') {
      sign = -1;
      ++pos;
    } else if (s.substr(pos, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      sign = -1;
      pos += 3;
    } else {
      return std::nullopt;
    }
    if (s.size() - pos != 5 || !digits_at(s, pos, 2) || s[pos + 2] != ':' || !digits_at(s, pos + 3, 2))
      return std::nullopt;
    const uint32_t oh = two_digits(s.data() + pos), om = two_digits(s.data() + pos + 3);
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * int32_t(oh * 3600 + om * 60);
    pos += 5;
  }
  if (pos != s.size()) return std::nullopt;
  Fields g = *f;
  if (g.second == 60) {
    g.second = 59;
    nanos += kNanosPerSec;
  }
  return make_datetime(g, nanos, kDateTimeOffset, offset);
}

// ---- duration text ----

// The value of each unit, and whether it has been written.
struct DurationParts {
  int64_t value[4] = {0, 0, 0, 0};  // d, h, m, s
  bool seen[4] = {false, false, false, false};
};

int unit_index(char c) {
  switch (c) {
    case 'd': return 0;
    case 'h': return 1;
    case 'm': return 2;
    case 's': return 3;
    default: return -1;
  }
}

// Reads "[sign]<digits><unit>" at `pos` into its unit's slot and returns the
// position after the unit; `plus_ok` allows a leading '+'.
std::optional<size_t> read_component(std::string_view s, size_t pos, bool plus_ok, DurationParts& parts) {
  bool negative = false;
  if (pos < s.size() && (s[pos] == '-' || (plus_ok && s[pos] == '+'))) {
    negative = s[pos] == '-';
    ++pos;
  }
  const size_t start = pos;
  // Accumulated toward the sign so that the most negative 64-bit value reads.
  int64_t v = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    const int64_t digit = s[pos] - '0';
    if (__builtin_mul_overflow(v, 10, &v) ||
        (negative ? __builtin_sub_overflow(v, digit, &v) : __builtin_add_overflow(v, digit, &v)))
      return std::nullopt;
    ++pos;
  }
  if (pos == start || pos >= s.size()) return std::nullopt;
  const int unit = unit_index(s[pos]);
  if (unit < 0 || parts.seen[unit]) return std::nullopt;
  parts.seen[unit] = true;
  parts.value[unit] = v;
  return pos + 1;
}

// ---- text output ----

char* put2(char* p, uint32_t v) {
  p[0] = char('0' + v / 10);
  p[1] = char('0' + v % 10);
  return p + 2;
}

}  // namespace

// ---- parsing ----

std::optional<DateTimeValue> parse_datetime(std::string_view text) {
  if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z') {
    const auto f = read_fields(text);
    if (f && f->second <= 59) return make_datetime(*f, 0, kDateTimeOffset, 0);
  }
  if (auto dt = parse_rfc3339(text)) return dt;
  if (text.size() == 19 && text[10] == 'T') {
    const auto f = read_fields(text);
    if (f && f->second <= 59) return make_datetime(*f, 0, kDateTimeNaive, 0);
  }
  return std::nullopt;
}

std::optional<Duration> parse_duration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  DurationParts parts;
  if (text.find(':') != std::string_view::npos) {
    size_t pos = 0;
    for (;;) {
      const auto next = read_component(text, pos, /*plus_ok=*/true, parts);
      if (!next) return std::nullopt;
      pos = *next;
      if (pos == text.size()) break;
      if (text[pos] != ':') return std::nullopt;
      ++pos;  // a colon at the end leaves an empty component, which fails above
    }
  } else {
    size_t pos = 0;
    while (pos < text.size()) {
      const auto next = read_component(text, pos, /*plus_ok=*/false, parts);
      if (!next) return std::nullopt;
      pos = *next;
    }
  }
  static constexpr int64_t kUnitSecs[4] = {kSecsPerDay, 3600, 60, 1};
  int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    int64_t part;
    if (__builtin_mul_overflow(parts.value[i], kUnitSecs[i], &part) ||
        __builtin_add_overflow(total, part, &total))
      return std::nullopt;
  }
  if (total > kMaxWholeSecs) return kDurationMax;
  if (total < -kMaxWholeSecs) return kDurationMin;
  return Duration{total, 0};
}

// ---- arithmetic ----

DateTimeValue datetime_add_duration(const DateTimeValue& dt, const Duration& d) {
  return datetime_move(dt, d, /*forward=*/true);
}

DateTimeValue datetime_sub_duration(const DateTimeValue& dt, const Duration& d) {
  return datetime_move(dt, d, /*forward=*/false);
}

Duration datetime_since(const DateTimeValue& a, const DateTimeValue& b) {
  const Instant x = instant_of(a), y = instant_of(b);
  // Leap nanoseconds are part of the count, so 23:59:60 - 23:59:59 is 1 s.
  int64_t secs = x.secs - y.secs;
  int64_t nanos = x.nanos - y.nanos;  // -1999999999..1999999999
  const int64_t carry = floor_div(nanos, kNs);
  secs += carry;
  nanos -= carry * kNs;
  return Duration{secs, static_cast<int32_t>(nanos)};
}

bool is_datetime_diff_unit(std::string_view unit) noexcept {
  return unit == "days" || unit == "hours" || unit == "minutes" || unit == "seconds" || unit == "milliseconds";
}

double datetime_diff_in_unit(const DateTimeValue& a, const DateTimeValue& b, std::string_view unit) {
  const Duration d = datetime_since(a, b);
  const int64_t w = duration_whole_secs(d);
  int64_t r = 0;
  if (unit == "days") {
    r = w / kSecsPerDay;
  } else if (unit == "hours") {
    r = w / 3600;
  } else if (unit == "minutes") {
    r = w / 60;
  } else if (unit == "seconds") {
    r = w;
  } else if (unit == "milliseconds") {
    r = d.secs < 0 && d.nanos > 0 ? (d.secs + 1) * 1000 + (int64_t{d.nanos} - kNs) / 1000000
                                  : d.secs * 1000 + d.nanos / 1000000;
  }
  return static_cast<double>(r);
}

Duration duration_add(const Duration& a, const Duration& b) {
  int64_t secs;
  bool overflow = __builtin_add_overflow(a.secs, b.secs, &secs);
  int64_t nanos = int64_t{a.nanos} + b.nanos;
  if (nanos >= kNs) {
    nanos -= kNs;
    overflow |= __builtin_add_overflow(secs, 1, &secs);
  }
  if (!overflow)
    if (auto d = in_duration_range(secs, nanos)) return *d;
  return duration_whole_secs(a) <= 0 && duration_whole_secs(b) <= 0 ? kDurationMin : kDurationMax;
}

Duration duration_sub(const Duration& a, const Duration& b) {
  int64_t secs;
  bool overflow = __builtin_sub_overflow(a.secs, b.secs, &secs);
  int64_t nanos = int64_t{a.nanos} - b.nanos;
  if (nanos < 0) {
    nanos += kNs;
    overflow |= __builtin_sub_overflow(secs, 1, &secs);
  }
  if (!overflow)
    if (auto d = in_duration_range(secs, nanos)) return *d;
  return duration_whole_secs(a) > duration_whole_secs(b) ? kDurationMax : kDurationMin;
}

namespace {

// Steps shared by scaling and division once the quotient or product is known.
Duration duration_from_scaled(const Duration& d, double q) {
  if (std::isnan(q)) return d;
  if (q > 9223372036854776.0) return kDurationMax;
  if (q < -9223372036854776.0) return kDurationMin;
  // |q| <= 9223372036854776 here, so the truncation fits in 64 bits exactly.
  const int64_t t = static_cast<int64_t>(std::trunc(q));
  if (t > kMaxWholeSecs) return kDurationMax;
  if (t < -kMaxWholeSecs) return kDurationMin;
  return Duration{t, 0};
}

}  // namespace

Duration duration_mul_f64(const Duration& d, double x) {
  return duration_from_scaled(d, static_cast<double>(duration_whole_secs(d)) * x);
}

Duration duration_div_f64(const Duration& d, double x) {
  // 2^-52: smaller divisors (zero of either sign included) saturate, whatever the signs.
  if (std::fabs(x) < 0x1p-52) return kDurationMax;
  return duration_from_scaled(d, static_cast<double>(duration_whole_secs(d)) / x);
}

// ---- text forms ----

size_t datetime_fmt(const DateTimeValue& dt, char* out) {
  const CivilDate c = civil_from_days(dt.date);
  const bool leap = dt.nanos >= kNanosPerSec;
  char* p = out;
  if (c.year >= 0 && c.year <= 9999) {
    const uint32_t y = static_cast<uint32_t>(c.year);
    p = put2(p, y / 100);
    p = put2(p, y % 100);
  } else {
    *p++ = c.year < 0 ? '-' : '+';
    const uint64_t y = c.year < 0 ? uint64_t(-c.year) : uint64_t(c.year);
    for (uint64_t scale = 1000; scale > 1 && y < scale; scale /= 10) *p++ = '0';  // at least four digits
    p = std::to_chars(p, out + kDateTimeTextMax, y).ptr;
  }
  *p++ = '-';
  p = put2(p, c.month);
  *p++ = '-';
  p = put2(p, c.day);
  *p++ = 'T';
  p = put2(p, dt.secs / 3600);
  *p++ = ':';
  p = put2(p, dt.secs / 60 % 60);
  *p++ = ':';
  // Only the signed-year form shows a leap second as :60.
  const bool signed_form = c.year < 0 || c.year > 9999;
  p = put2(p, dt.secs % 60 + (leap && signed_form ? 1 : 0));
  *p++ = 'Z';
  return static_cast<size_t>(p - out);
}

std::string datetime_to_string(const DateTimeValue& dt) {
  char buf[kDateTimeTextMax];
  return std::string(buf, datetime_fmt(dt, buf));
}

size_t duration_fmt(const Duration& d, char* out) {
  const int64_t w = duration_whole_secs(d);
  const int64_t parts[4] = {w / kSecsPerDay, w % kSecsPerDay / 3600, w % 3600 / 60, w % 60};
  static constexpr char kUnits[4] = {'d', 'h', 'm', 's'};
  char* p = out;
  char* const end = out + kDurationTextMax;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *p++ = ':';
    p = std::to_chars(p, end, parts[i]).ptr;
    *p++ = kUnits[i];
  }
  return static_cast<size_t>(p - out);
}

std::string duration_to_string(const Duration& d) {
  char buf[kDurationTextMax];
  return std::string(buf, duration_fmt(d, buf));
}

}  // namespace keldra

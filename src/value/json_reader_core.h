// The strict JSON grammar shared by the readers. It validates the text, keeps
// exact error offsets, and hands every value to a Builder that decides the
// target representation (arena values, JsonValue). Internal to the readers.
//
// Builder interface. Each value read is pushed once it is complete; a
// container's children are pushed before it and taken back when it closes:
//   using Mark = ...;  Mark mark();  (the builder's stacks as they stand)
//   void push_null(); void push_bool(bool); void push_int(int64_t);
//   bool push_float(double) (false refuses the literal);
//   bool push_wide_integer(const char* first, const char* last): an integer
//     text outside the int64 range (false refuses the literal);
//   void push_string(const char*, size_t, bool borrowed);
//   void push_key(const char*, size_t, bool borrowed): the key of the member
//     whose value comes next;
//   void end_array(Mark); void end_object(Mark): the values (and keys) pushed
//     since the mark become one array (object) value, pushed in their place.
// `borrowed` is true when the bytes lie in the input text (no escape was
// decoded); otherwise they lie in a scratch buffer that the next string reuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "value/float_text.h"
#include "value/json_parse_error.h"
#include "value/simd.h"

namespace keldra::detail {

// Values nested deeper than this many levels are refused.
inline constexpr uint16_t kJsonMaxDepth = 256;

// The digits of the run at p (up to end) appended to acc (acc x 10^len +
// run, modulo 2^64); returns the end of the run. Eight bytes at a time while
// eight remain.
inline const char* read_digit_run(const char* p, const char* end, uint64_t& acc) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // Per byte: the digit value, or a byte with its high nibble set. A borrow
    // or carry only reaches bytes after the first non-digit, which are not used.
    const uint64_t d = w - kOnes * '0';
    const uint64_t bad = (d | (d + kOnes * 6)) & (kOnes * 0xF0);
    const int n = bad ? std::countr_zero(bad) >> 3 : 8;
    if (n > 0) {
      // The n digits moved to the top bytes (leading zero digits below), then
      // summed pairwise: 2, 4 and 8 digits per lane.
      uint64_t x = n == 8 ? d : d << (8 * (8 - n));
      x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FFull;
      x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFFull;
      x = (x * 10000 + (x >> 32)) & 0xFFFFFFFFull;
      static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
      acc = acc * kScale[n] + x;
    }
    p += n;
    if (n < 8) return p;
  }
  for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p) acc = acc * 10 + static_cast<uint64_t>(*p - '0');
  return p;
}

template <class Builder>
class JsonReader {
 public:
  JsonReader(const char* text, size_t len, Builder& b, std::string& scratch)
      : begin_(text), p_(text), end_(text + len), b_(b), scratch_(scratch) {}

  // Reads one value, pushed onto the builder, and checks that only
  // whitespace follows.
  bool parse() {
    if (!read_value(0)) return false;
    skip_ws();
    if (p_ < end_) return fail(JsonParseErrorKind::TrailingData, offset(p_));
    return true;
  }

  const JsonParseError& error() const { return err_; }

 private:
  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
  static bool is_ws(char c) {
    constexpr uint64_t kWs = uint64_t{1} << ' ' | uint64_t{1} << '\n' | uint64_t{1} << '\r' | uint64_t{1} << '\t';
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && (kWs >> u & 1);
  }

  size_t offset(const char* p) const { return static_cast<size_t>(p - begin_); }
  size_t length() const { return static_cast<size_t>(end_ - begin_); }

  void skip_ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }

  bool fail(JsonParseErrorKind kind, size_t off, uint8_t byte = 0) {
    err_ = JsonParseError{off, kind, byte};
    return false;
  }
  bool fail_end() { return fail(JsonParseErrorKind::UnexpectedEnd, length()); }
  bool fail_byte(size_t off, char byte) {
    return fail(JsonParseErrorKind::UnexpectedByte, off, static_cast<uint8_t>(byte));
  }

  [[gnu::always_inline]] inline bool read_value(uint16_t depth) {
    skip_ws();
    if (p_ == end_) return depth > kJsonMaxDepth ? fail(JsonParseErrorKind::DepthLimit, length()) : fail_end();
    if (depth > kJsonMaxDepth) return fail(JsonParseErrorKind::DepthLimit, offset(p_));
    switch (*p_) {
      case '"': {
        const char* s;
        size_t len;
        bool borrowed;
        if (!read_string(s, len, borrowed)) return false;
        b_.push_string(s, len, borrowed);
        return true;
      }
      case '[':
        return read_array(depth);
      case '{':
        return read_object(depth);
      case 't':
        if (!literal("true")) return false;
        b_.push_bool(true);
        return true;
      case 'f':
        if (!literal("false")) return false;
        b_.push_bool(false);
        return true;
      case 'n':
        if (!literal("null")) return false;
        b_.push_null();
        return true;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return read_number();
      default:
        return fail_byte(offset(p_), *p_);
    }
  }

  template <size_t N>
  bool literal(const char (&word)[N]) {
    constexpr size_t len = N - 1;
    if (static_cast<size_t>(end_ - p_) < len || std::memcmp(p_, word, len) != 0) return fail_byte(offset(p_), *p_);
    p_ += len;
    return true;
  }

  bool read_number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_end();
      if (!is_digit(*p_)) return fail(JsonParseErrorKind::InvalidNumber, offset(p_));
    }
    // All digits of the integer and fraction parts, modulo 2^64; exact while
    // there are at most 19 of them.
    uint64_t mant = 0;
    size_t int_digits = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      const char* d = p_;
      p_ = read_digit_run(p_, end_, mant);
      int_digits = static_cast<size_t>(p_ - d);
    }
    size_t frac_digits = 0;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return fail(JsonParseErrorKind::InvalidNumber, offset(p_));
      const char* d = p_;
      p_ = read_digit_run(p_, end_, mant);
      frac_digits = static_cast<size_t>(p_ - d);
      is_float = true;
    }
    int exp10 = 0;
    bool exp_large = false;
    if (p_ < end_ && (*p_ | 0x20) == 'e') {
      ++p_;
      bool eneg = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) eneg = *p_++ == '-';
      if (p_ == end_ || !is_digit(*p_)) return fail(JsonParseErrorKind::InvalidNumber, offset(p_));
      int e = 0;
      for (; p_ < end_ && is_digit(*p_); ++p_) {
        if (e < 100000) e = e * 10 + (*p_ - '0');
      }
      exp_large = e >= 100000;
      exp10 = eneg ? -e : e;
      is_float = true;
    }
    if (is_float) {
      double d;
      const bool quick = int_digits + frac_digits <= 19 && !exp_large &&
                         decimal_to_double_fast(mant, exp10 - static_cast<int>(frac_digits), negative, d);
      if ((!quick && !parse_decimal_double(start, p_, d)) || !b_.push_float(d))
        return fail(JsonParseErrorKind::InvalidNumber, offset(start));
      return true;
    }
    // An integer: exact when it fits int64 (-2^63 included), else wide.
    constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
    if (int_digits > 19 || (int_digits == 19 && mant > kMaxMagnitude - !negative)) {
      if (!b_.push_wide_integer(start, p_)) return fail(JsonParseErrorKind::InvalidNumber, offset(start));
      return true;
    }
    b_.push_int(static_cast<int64_t>(negative ? 0 - mant : mant));
    return true;
  }

  static int hex_value(unsigned char c) {
    if (is_digit(static_cast<char>(c))) return c - '0';
    unsigned char l = c | 0x20;
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
  }

  // Four hex digits at p.
  bool read_hex4(const char* p, uint32_t& unit) {
    if (end_ - p < 4) return fail(JsonParseErrorKind::InvalidUnicodeEscape, offset(p));
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_value(static_cast<unsigned char>(p[k]));
      if (h < 0) return fail(JsonParseErrorKind::InvalidUnicodeEscape, offset(p + k));
      unit = unit << 4 | static_cast<uint32_t>(h);
    }
    return true;
  }

  void put_utf8(uint32_t cp) {
    char b[4];
    size_t len;
    if (cp < 0x80) {
      b[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<char>(0xC0 | cp >> 6);
      b[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<char>(0xE0 | cp >> 12);
      b[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      b[0] = static_cast<char>(0xF0 | cp >> 18);
      b[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      b[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      b[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    scratch_.append(b, len);
  }

  // The escape whose backslash is at p_; advances past it.
  bool read_escape() {
    if (end_ - p_ < 2) return fail_end();
    char byte;
    switch (p_[1]) {
      case '"': byte = '"'; break;
      case '\\': byte = '\\'; break;
      case '/': byte = '/'; break;
      case 'b': byte = '\b'; break;
      case 'f': byte = '\f'; break;
      case 'n': byte = '\n'; break;
      case 'r': byte = '\r'; break;
      case 't': byte = '\t'; break;
      case 'u': return read_unicode_escape();
      default: return fail(JsonParseErrorKind::InvalidEscape, offset(p_ + 2));
    }
    scratch_.push_back(byte);
    p_ += 2;
    return true;
  }

  bool read_unicode_escape() {
    uint32_t unit;
    if (!read_hex4(p_ + 2, unit)) return false;
    if (unit < 0xD800 || unit > 0xDFFF) {
      put_utf8(unit);
      p_ += 6;
      return true;
    }
    if (unit >= 0xDC00) return fail(JsonParseErrorKind::InvalidUnicodeEscape, offset(p_ + 6));
    if (end_ - (p_ + 6) < 2 || p_[6] != '\\' || p_[7] != 'u')
      return fail(JsonParseErrorKind::InvalidUnicodeEscape, offset(p_ + 6));
    uint32_t low;
    if (!read_hex4(p_ + 8, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(JsonParseErrorKind::InvalidUnicodeEscape, offset(p_ + 12));
    put_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    p_ += 12;
    return true;
  }

  // The string whose opening quote is at p_.
  [[gnu::always_inline]] inline bool read_string(const char*& s, size_t& len, bool& borrowed) {
    const char* begin = p_ + 1;
    const char* q = scan_special(begin, end_);
    if (q < end_ && *q == '"') {
      s = begin;
      len = static_cast<size_t>(q - begin);
      borrowed = true;
      p_ = q + 1;
      return true;
    }
    return read_string_slow(begin, q, s, len, borrowed);
  }

  // The rest of a string whose first special byte (or the end) is at q.
  [[gnu::noinline]] bool read_string_slow(const char* begin, const char* q, const char*& s, size_t& len,
                                          bool& borrowed) {
    if (q == end_) return fail_end();
    if (*q != '\\') return fail_byte(offset(q), *q);
    scratch_.assign(begin, static_cast<size_t>(q - begin));
    p_ = q;
    for (;;) {
      if (!read_escape()) return false;
      const char* run = p_;
      q = scan_special(run, end_);
      if (q == end_) return fail_end();
      scratch_.append(run, static_cast<size_t>(q - run));
      p_ = q;
      if (*q == '"') break;
      if (*q != '\\') return fail_byte(offset(q), *q);
    }
    ++p_;
    s = scratch_.data();
    len = scratch_.size();
    borrowed = false;
    return true;
  }

  // After an element or member: ',' (true, more follows) or the closing byte
  // (true, `done` set). Another byte fails at the offset just past it.
  bool read_separator(char close, bool& done) {
    if (p_ == end_) return fail_end();
    char c = *p_;
    if (c != ',' && c != close) {
      skip_ws();
      if (p_ == end_) return fail_end();
      c = *p_;
      if (c != ',' && c != close) return fail_byte(offset(p_) + 1, c);
    }
    ++p_;
    done = c != ',';
    return true;
  }

  [[gnu::noinline]] bool read_array(uint16_t depth) {
    ++p_;
    skip_ws();
    const auto mark = b_.mark();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      b_.end_array(mark);
      return true;
    }
    for (;;) {
      if (!read_value(static_cast<uint16_t>(depth + 1))) return false;
      bool done;
      if (!read_separator(']', done)) return false;
      if (done) break;
    }
    b_.end_array(mark);
    return true;
  }

  [[gnu::noinline]] bool read_object(uint16_t depth) {
    ++p_;
    skip_ws();
    const auto mark = b_.mark();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      b_.end_object(mark);
      return true;
    }
    for (;;) {
      if (p_ == end_) return fail_end();
      if (*p_ != '"') return fail_byte(offset(p_), *p_);
      const char* ks;
      size_t klen;
      bool kborrowed;
      if (!read_string(ks, klen, kborrowed)) return false;
      b_.push_key(ks, klen, kborrowed);
      skip_ws();
      if (p_ == end_) return fail_end();
      if (*p_ != ':') return fail_byte(offset(p_) + 1, *p_);
      ++p_;
      if (!read_value(static_cast<uint16_t>(depth + 1))) return false;
      bool done;
      if (!read_separator('}', done)) return false;
      if (done) break;
      skip_ws();
    }
    b_.end_object(mark);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Builder& b_;
  std::string& scratch_;
  JsonParseError err_;
};

}  // namespace keldra::detail

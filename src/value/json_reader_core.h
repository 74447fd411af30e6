// The strict JSON grammar shared by the readers. It validates the text, keeps
// exact error offsets, and hands every value to a Builder that decides the
// target representation (arena values, JsonValue). Internal to the readers.
//
// Builder interface (the reader holds the builder, made from the arguments
// it is given). Each value read is pushed once it is complete; a container's
// children are pushed before it and taken back when it closes:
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
      // lanes joined pairwise by one multiply each: the earlier (more
      // significant) lane times 10, 100 or 10000 plus the later one lands in
      // the upper half of the wider lane.
      uint64_t x = n == 8 ? d : d << (8 * (8 - n));
      x = (x * (10 * 256 + 1)) >> 8;
      x = ((x & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;
      x = ((x & 0x0000FFFF0000FFFFull) * (10000 * (uint64_t{1} << 32) + 1)) >> 32;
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
  // The builder is made from `builder_args` and lives in the reader.
  template <class... BuilderArgs>
  JsonReader(const char* text, size_t len, std::string& scratch, BuilderArgs&&... builder_args)
      : begin_(text), end_(text + len), b_(static_cast<BuilderArgs&&>(builder_args)...), scratch_(scratch) {}

  // Reads one value, pushed onto the builder, and checks that only
  // whitespace follows. One loop over the text: the open containers are
  // kept in a fixed array, so the position stays in a register and the
  // nesting limit bounds the memory used.
  bool parse() {
    struct Open {
      typename Builder::Mark mark;
      char close;  // ']' or '}'
    };
    // A container that would open beyond the deepest level fails where its
    // first child would be read.
    Open open[kJsonMaxDepth];
    size_t depth = 0;  // of the next value: the number of open containers
    char close = 0;    // the innermost open container's closing byte; 0 at the top
    const char* const end = end_;
    const char* p = begin_;
    char c;

  value:  // a value at `depth`, possibly after whitespace
    if (p == end) return fail_end();
    c = *p;
    if (c == '"') {
      const char* s;
      size_t len;
      bool borrowed;
      p = read_string(p, s, len, borrowed);
      if (!p) return false;
      b_.push_string(s, len, borrowed);
      goto after_value;
    }
    if (is_digit(c) || c == '-') {
      if (!(p = read_number(p))) return false;
      goto after_value;
    }
    switch (c) {
      case '[':
        p = skip_ws(p + 1);
        if (p < end && *p == ']') {
          ++p;
          b_.end_array(b_.mark());
          goto after_value;
        }
        if (depth == kJsonMaxDepth) return fail_depth(p);
        open[depth++] = Open{b_.mark(), ']'};
        close = ']';
        goto value;
      case '{':
        p = skip_ws(p + 1);
        if (p < end && *p == '}') {
          ++p;
          b_.end_object(b_.mark());
          goto after_value;
        }
        if (depth == kJsonMaxDepth) return fail_depth_member(p);
        open[depth++] = Open{b_.mark(), '}'};
        close = '}';
        goto member;
      case 't':
        if (!(p = literal(p, "true"))) return false;
        b_.push_bool(true);
        goto after_value;
      case 'f':
        if (!(p = literal(p, "false"))) return false;
        b_.push_bool(false);
        goto after_value;
      case 'n':
        if (!(p = literal(p, "null"))) return false;
        b_.push_null();
        goto after_value;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        p = skip_ws(p + 1);
        goto value;
      default:
        return fail_byte(offset(p), c);
    }

  after_value:  // ',' or the closing byte of the innermost container
    if (p == end) {
      if (close == 0) return true;
      return fail_end();
    }
    c = *p;
    if (c == ',') {
      ++p;
      if (close == ']') goto value;
      if (close == '}') goto member;
      return fail(JsonParseErrorKind::TrailingData, offset(p) - 1);
    }
    if (c == close && close != 0) {
      ++p;
      const Open& top = open[--depth];
      if (close == '}') {
        b_.end_object(top.mark);
      } else {
        b_.end_array(top.mark);
      }
      close = depth == 0 ? 0 : open[depth - 1].close;
      goto after_value;
    }
    if (close == 0) {
      p = skip_ws(p);
      if (p < end) return fail(JsonParseErrorKind::TrailingData, offset(p));
      return true;
    }
    // Whitespace first; another byte fails at the offset just past it.
    p = skip_ws(p);
    if (p == end) return fail_end();
    c = *p;
    if (c != ',' && c != close) return fail_byte(offset(p) + 1, c);
    goto after_value;

  member:  // a key, ':' and the member's value; keys are not depth-checked
    if (p == end) return fail_end();
    c = *p;
    if (c != '"') {
      if (!is_ws(c)) return fail_byte(offset(p), c);
      p = skip_ws(p + 1);
      goto member;
    }
    {
      const char* const begin = p + 1;
      const char* const q = scan_special(begin, end);
      // Most keys: no escape, the colon right after the closing quote.
      if (end - q >= 2 && q[0] == '"' && q[1] == ':') {
        b_.push_key(begin, static_cast<size_t>(q - begin), true);
        p = q + 2;
        goto value;
      }
      const char* s;
      size_t len;
      bool borrowed;
      if (!(p = finish_string(begin, q, s, len, borrowed))) return false;
      b_.push_key(s, len, borrowed);
    }
    if (p < end && *p == ':') {
      ++p;
      goto value;
    }
    p = skip_ws(p);
    if (p == end) return fail_end();
    if (*p != ':') return fail_byte(offset(p) + 1, *p);
    ++p;
    goto value;
  }

  const JsonParseError& error() const { return err_; }
  Builder& builder() { return b_; }

 private:
  static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }
  static bool is_ws(char c) {
    constexpr uint64_t kWs = uint64_t{1} << ' ' | uint64_t{1} << '\n' | uint64_t{1} << '\r' | uint64_t{1} << '\t';
    const auto u = static_cast<unsigned char>(c);
    return u <= ' ' && (kWs >> u & 1);
  }

  size_t offset(const char* p) const { return static_cast<size_t>(p - begin_); }
  size_t length() const { return static_cast<size_t>(end_ - begin_); }

  const char* skip_ws(const char* p) const {
    while (p < end_ && is_ws(*p)) ++p;
    return p;
  }

  // Failures record the error; the pointer forms return null for the caller
  // to pass on.
  [[gnu::cold]] bool fail(JsonParseErrorKind kind, size_t off, uint8_t byte = 0) {
    err_ = JsonParseError{off, kind, byte};
    return false;
  }
  bool fail_end() { return fail(JsonParseErrorKind::UnexpectedEnd, length()); }
  bool fail_byte(size_t off, char byte) {
    return fail(JsonParseErrorKind::UnexpectedByte, off, static_cast<uint8_t>(byte));
  }
  const char* fail_at(JsonParseErrorKind kind, const char* at) {
    fail(kind, offset(at));
    return nullptr;
  }

  // The first child of a container one level too deep starts at p (or at
  // the end): the failure is reported where that value starts.
  [[gnu::cold]] bool fail_depth(const char* p) {
    p = skip_ws(p);
    return fail(JsonParseErrorKind::DepthLimit, p == end_ ? length() : offset(p));
  }
  // Likewise for an object: its first key and colon are read (and may fail)
  // before the value fails.
  [[gnu::cold]] [[gnu::noinline]] bool fail_depth_member(const char* p) {
    p = skip_ws(p);
    if (p == end_) return fail_end();
    if (*p != '"') return fail_byte(offset(p), *p);
    const char* s;
    size_t len;
    bool borrowed;
    if (!(p = read_string(p, s, len, borrowed))) return false;
    p = skip_ws(p);
    if (p == end_) return fail_end();
    if (*p != ':') return fail_byte(offset(p) + 1, *p);
    return fail_depth(p + 1);
  }

  // A literal's bytes at p; nothing after them is looked at.
  template <size_t N>
  const char* literal(const char* p, const char (&word)[N]) {
    constexpr size_t len = N - 1;
    if (static_cast<size_t>(end_ - p) < len || std::memcmp(p, word, len) != 0) {
      fail_byte(offset(p), *p);
      return nullptr;
    }
    return p + len;
  }

  // The number at p (a '-' or a digit), pushed; returns its end.
  const char* read_number(const char* p) {
    const char* const start = p;
    const bool negative = *p == '-';
    if (negative) {
      ++p;
      if (p == end_) {
        fail_end();
        return nullptr;
      }
      if (!is_digit(*p)) return fail_at(JsonParseErrorKind::InvalidNumber, p);
    }
    // All digits of the integer and fraction parts, modulo 2^64; exact while
    // there are at most 19 of them.
    uint64_t mant = 0;
    size_t int_digits = 0;
    if (*p == '0') {
      ++p;
    } else {
      const char* d = p;
      p = read_digit_run(p, end_, mant);
      int_digits = static_cast<size_t>(p - d);
    }
    size_t frac_digits = 0;
    bool is_float = false;
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_ || !is_digit(*p)) return fail_at(JsonParseErrorKind::InvalidNumber, p);
      const char* d = p;
      p = read_digit_run(p, end_, mant);
      frac_digits = static_cast<size_t>(p - d);
      is_float = true;
    }
    int exp10 = 0;
    bool exp_large = false;
    if (p < end_ && (*p | 0x20) == 'e') {
      ++p;
      bool eneg = false;
      if (p < end_ && (*p == '+' || *p == '-')) eneg = *p++ == '-';
      if (p == end_ || !is_digit(*p)) return fail_at(JsonParseErrorKind::InvalidNumber, p);
      int e = 0;
      for (; p < end_ && is_digit(*p); ++p) {
        if (e < 100000) e = e * 10 + (*p - '0');
      }
      exp_large = e >= 100000;
      exp10 = eneg ? -e : e;
      is_float = true;
    }
    if (is_float) {
      double d;
      const bool quick = int_digits + frac_digits <= 19 && !exp_large &&
                         decimal_to_double_fast(mant, exp10 - static_cast<int>(frac_digits), negative, d);
      if ((!quick && !parse_decimal_double(start, p, d)) || !b_.push_float(d))
        return fail_at(JsonParseErrorKind::InvalidNumber, start);
      return p;
    }
    // An integer: exact when it fits int64 (-2^63 included), else wide.
    constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
    if (int_digits > 19 || (int_digits == 19 && mant > kMaxMagnitude - !negative)) {
      if (!b_.push_wide_integer(start, p)) return fail_at(JsonParseErrorKind::InvalidNumber, start);
      return p;
    }
    b_.push_int(static_cast<int64_t>(negative ? 0 - mant : mant));
    return p;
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

  // The escape whose backslash is at p; returns the position after it.
  const char* read_escape(const char* p) {
    if (end_ - p < 2) {
      fail_end();
      return nullptr;
    }
    char byte;
    switch (p[1]) {
      case '"': byte = '"'; break;
      case '\\': byte = '\\'; break;
      case '/': byte = '/'; break;
      case 'b': byte = '\b'; break;
      case 'f': byte = '\f'; break;
      case 'n': byte = '\n'; break;
      case 'r': byte = '\r'; break;
      case 't': byte = '\t'; break;
      case 'u': return read_unicode_escape(p);
      default: return fail_at(JsonParseErrorKind::InvalidEscape, p + 2);
    }
    scratch_.push_back(byte);
    return p + 2;
  }

  const char* read_unicode_escape(const char* p) {
    uint32_t unit;
    if (!read_hex4(p + 2, unit)) return nullptr;
    if (unit < 0xD800 || unit > 0xDFFF) {
      put_utf8(unit);
      return p + 6;
    }
    if (unit >= 0xDC00) return fail_at(JsonParseErrorKind::InvalidUnicodeEscape, p + 6);
    if (end_ - (p + 6) < 2 || p[6] != '\\' || p[7] != 'u')
      return fail_at(JsonParseErrorKind::InvalidUnicodeEscape, p + 6);
    uint32_t low;
    if (!read_hex4(p + 8, low)) return nullptr;
    if (low < 0xDC00 || low > 0xDFFF) return fail_at(JsonParseErrorKind::InvalidUnicodeEscape, p + 12);
    put_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    return p + 12;
  }

  // The string whose opening quote is at p; returns the position after its
  // closing quote.
  [[gnu::always_inline]] inline const char* read_string(const char* p, const char*& s, size_t& len,
                                                        bool& borrowed) {
    const char* begin = p + 1;
    return finish_string(begin, scan_special(begin, end_), s, len, borrowed);
  }

  // The string that starts at begin, with its first special byte (or the
  // end) at q; returns the position after its closing quote.
  [[gnu::always_inline]] inline const char* finish_string(const char* begin, const char* q, const char*& s,
                                                          size_t& len, bool& borrowed) {
    if (q < end_ && *q == '"') {
      s = begin;
      len = static_cast<size_t>(q - begin);
      borrowed = true;
      return q + 1;
    }
    return read_string_slow(begin, q, s, len, borrowed);
  }

  // The rest of a string whose first special byte (or the end) is at q.
  [[gnu::noinline]] const char* read_string_slow(const char* begin, const char* q, const char*& s, size_t& len,
                                                 bool& borrowed) {
    if (q == end_) {
      fail_end();
      return nullptr;
    }
    if (*q != '\\') {
      fail_byte(offset(q), *q);
      return nullptr;
    }
    scratch_.assign(begin, static_cast<size_t>(q - begin));
    const char* p = q;
    for (;;) {
      if (!(p = read_escape(p))) return nullptr;
      q = scan_special(p, end_);
      if (q == end_) {
        fail_end();
        return nullptr;
      }
      scratch_.append(p, static_cast<size_t>(q - p));
      p = q;
      if (*q == '"') break;
      if (*q != '\\') {
        fail_byte(offset(q), *q);
        return nullptr;
      }
    }
    s = scratch_.data();
    len = scratch_.size();
    borrowed = false;
    return p + 1;
  }

  const char* const begin_;
  const char* const end_;
  Builder b_;
  std::string& scratch_;
  JsonParseError err_;
};

}  // namespace keldra::detail

// The strict JSON grammar shared by the readers. It validates the text, keeps
// exact error offsets, and hands every value to a Builder that decides the
// target representation (arena values, JsonValue). Internal to the readers.
//
// Builder interface. Values are written straight into slots of the
// builder's scratch stacks (a Slot names one; references would not survive
// the stacks growing while children are read):
//   using Slot = ...; using Key = ...;
//   Slot root_slot();
//   void make_null(Slot); void make_bool(Slot, bool); void make_int(Slot, int64_t);
//   bool make_float(Slot, double) (false refuses the literal);
//   bool make_wide_integer(Slot, const char* first, const char* last): an
//     integer text outside the int64 range (false refuses the literal);
//   void make_string(Slot, const char*, size_t, bool borrowed);
//   Key make_key(const char*, size_t, bool borrowed);
//   size_t array_mark(); Slot array_push(); void make_array(Slot, size_t mark);
//   size_t object_mark(); Slot object_push(Key&&); void make_object(Slot, size_t mark);
// `borrowed` is true when the bytes lie in the input text (no escape was
// decoded); otherwise they lie in a scratch buffer that the next string reuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "value/float_text.h"
#include "value/json_parse_error.h"
#include "value/simd.h"

namespace keldra::detail {

// Values nested deeper than this many levels are refused.
inline constexpr uint16_t kJsonMaxDepth = 256;

template <class Builder>
class JsonReader {
 public:
  using Slot = typename Builder::Slot;

  JsonReader(const char* text, size_t len, Builder& b, std::string& scratch)
      : p_(text), n_(len), b_(b), scratch_(scratch) {}

  // Reads one value into the builder's root slot and checks that only
  // whitespace follows.
  bool parse() {
    if (!read_value(b_.root_slot(), 0)) return false;
    skip_ws();
    if (pos_ < n_) return fail(JsonParseErrorKind::TrailingData, pos_);
    return true;
  }

  const JsonParseError& error() const { return err_; }

 private:
  static bool is_digit(unsigned char c) { return static_cast<unsigned char>(c - '0') < 10; }
  static bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  unsigned char at(size_t i) const { return static_cast<unsigned char>(p_[i]); }

  void skip_ws() {
    while (pos_ < n_ && is_ws(at(pos_))) ++pos_;
  }

  bool fail(JsonParseErrorKind kind, size_t offset, uint8_t byte = 0) {
    err_ = JsonParseError{offset, kind, byte};
    return false;
  }
  bool fail_end() { return fail(JsonParseErrorKind::UnexpectedEnd, n_); }
  bool fail_byte(size_t offset, unsigned char byte) {
    return fail(JsonParseErrorKind::UnexpectedByte, offset, byte);
  }

  bool read_value(Slot out, uint16_t depth) {
    skip_ws();
    if (pos_ >= n_) return depth > kJsonMaxDepth ? fail(JsonParseErrorKind::DepthLimit, n_) : fail_end();
    if (depth > kJsonMaxDepth) return fail(JsonParseErrorKind::DepthLimit, pos_);
    unsigned char c = at(pos_);
    switch (c) {
      case '"': {
        const char* s;
        size_t len;
        bool borrowed;
        if (!read_string(s, len, borrowed)) return false;
        b_.make_string(out, s, len, borrowed);
        return true;
      }
      case '[':
        return read_array(out, depth);
      case '{':
        return read_object(out, depth);
      case 't':
        if (!literal("true", 4)) return false;
        b_.make_bool(out, true);
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        b_.make_bool(out, false);
        return true;
      case 'n':
        if (!literal("null", 4)) return false;
        b_.make_null(out);
        return true;
      default:
        if (c == '-' || is_digit(c)) return read_number(out);
        return fail_byte(pos_, c);
    }
  }

  bool literal(const char* word, size_t len) {
    if (n_ - pos_ < len || std::char_traits<char>::compare(p_ + pos_, word, len) != 0)
      return fail_byte(pos_, at(pos_));
    pos_ += len;
    return true;
  }

  bool read_number(Slot out) {
    const size_t start = pos_;
    bool negative = false;
    if (at(pos_) == '-') {
      negative = true;
      ++pos_;
      if (pos_ >= n_) return fail_end();
      if (!is_digit(at(pos_))) return fail(JsonParseErrorKind::InvalidNumber, pos_);
    }
    // Accumulated as a negative value so that -2^63 fits.
    int64_t acc = 0;
    bool overflow = false;
    if (at(pos_) == '0') {
      ++pos_;
    } else {
      const size_t fast_end = (n_ - pos_ > 18) ? pos_ + 18 : n_;
      while (pos_ < fast_end && is_digit(at(pos_))) acc = acc * 10 - (at(pos_++) - '0');
      while (pos_ < n_ && is_digit(at(pos_))) {
        int digit = at(pos_++) - '0';
        if (!overflow && (__builtin_mul_overflow(acc, int64_t{10}, &acc) ||
                          __builtin_sub_overflow(acc, int64_t{digit}, &acc)))
          overflow = true;
      }
    }
    bool is_float = false;
    if (pos_ < n_ && at(pos_) == '.') {
      ++pos_;
      if (pos_ >= n_ || !is_digit(at(pos_))) return fail(JsonParseErrorKind::InvalidNumber, pos_);
      while (pos_ < n_ && is_digit(at(pos_))) ++pos_;
      is_float = true;
    }
    if (pos_ < n_ && (at(pos_) == 'e' || at(pos_) == 'E')) {
      ++pos_;
      if (pos_ < n_ && (at(pos_) == '+' || at(pos_) == '-')) ++pos_;
      if (pos_ >= n_ || !is_digit(at(pos_))) return fail(JsonParseErrorKind::InvalidNumber, pos_);
      while (pos_ < n_ && is_digit(at(pos_))) ++pos_;
      is_float = true;
    }
    if (!is_float && (overflow || (!negative && acc == std::numeric_limits<int64_t>::min()))) {
      if (!b_.make_wide_integer(out, p_ + start, p_ + pos_)) return fail(JsonParseErrorKind::InvalidNumber, start);
    } else if (is_float) {
      double d;
      if (!parse_decimal_double(p_ + start, p_ + pos_, d) || !b_.make_float(out, d))
        return fail(JsonParseErrorKind::InvalidNumber, start);
    } else {
      b_.make_int(out, negative ? acc : -acc);
    }
    return true;
  }

  static int hex_value(unsigned char c) {
    if (is_digit(c)) return c - '0';
    unsigned char l = c | 0x20;
    if (l >= 'a' && l <= 'f') return l - 'a' + 10;
    return -1;
  }

  // Four hex digits at offset i.
  bool read_hex4(size_t i, uint32_t& unit) {
    if (n_ - i < 4) return fail(JsonParseErrorKind::InvalidUnicodeEscape, i);
    unit = 0;
    for (size_t k = 0; k < 4; ++k) {
      int h = hex_value(at(i + k));
      if (h < 0) return fail(JsonParseErrorKind::InvalidUnicodeEscape, i + k);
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

  // The escape whose backslash is at pos_; advances past it.
  bool read_escape() {
    if (pos_ + 1 >= n_) return fail_end();
    unsigned char e = at(pos_ + 1);
    char byte;
    switch (e) {
      case '"': byte = '"'; break;
      case '\\': byte = '\\'; break;
      case '/': byte = '/'; break;
      case 'b': byte = '\b'; break;
      case 'f': byte = '\f'; break;
      case 'n': byte = '\n'; break;
      case 'r': byte = '\r'; break;
      case 't': byte = '\t'; break;
      case 'u': return read_unicode_escape();
      default: return fail(JsonParseErrorKind::InvalidEscape, pos_ + 2);
    }
    scratch_.push_back(byte);
    pos_ += 2;
    return true;
  }

  bool read_unicode_escape() {
    uint32_t unit;
    if (!read_hex4(pos_ + 2, unit)) return false;
    if (unit < 0xD800 || unit > 0xDFFF) {
      put_utf8(unit);
      pos_ += 6;
      return true;
    }
    if (unit >= 0xDC00) return fail(JsonParseErrorKind::InvalidUnicodeEscape, pos_ + 6);
    if (n_ - (pos_ + 6) < 2 || at(pos_ + 6) != '\\' || at(pos_ + 7) != 'u')
      return fail(JsonParseErrorKind::InvalidUnicodeEscape, pos_ + 6);
    uint32_t low;
    if (!read_hex4(pos_ + 8, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(JsonParseErrorKind::InvalidUnicodeEscape, pos_ + 12);
    put_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    pos_ += 12;
    return true;
  }

  // The string whose opening quote is at pos_.
  bool read_string(const char*& s, size_t& len, bool& borrowed) {
    const char* begin = p_ + pos_ + 1;
    const char* end = p_ + n_;
    const char* q = scan_special(begin, end);
    if (q == end) return fail_end();
    if (*q == '"') {
      s = begin;
      len = static_cast<size_t>(q - begin);
      borrowed = true;
      pos_ = static_cast<size_t>(q + 1 - p_);
      return true;
    }
    if (*q != '\\') return fail_byte(static_cast<size_t>(q - p_), static_cast<unsigned char>(*q));
    scratch_.assign(begin, static_cast<size_t>(q - begin));
    pos_ = static_cast<size_t>(q - p_);
    for (;;) {
      if (!read_escape()) return false;
      const char* run = p_ + pos_;
      q = scan_special(run, end);
      if (q == end) return fail_end();
      scratch_.append(run, static_cast<size_t>(q - run));
      pos_ = static_cast<size_t>(q - p_);
      if (*q == '"') break;
      if (*q != '\\') return fail_byte(pos_, static_cast<unsigned char>(*q));
    }
    ++pos_;
    s = scratch_.data();
    len = scratch_.size();
    borrowed = false;
    return true;
  }

  // After an element or member: ',' (true, more follows) or the closing byte
  // (true, `done` set). Another byte fails at the offset just past it.
  bool read_separator(char close, bool& done) {
    if (pos_ >= n_) return fail_end();
    unsigned char c = at(pos_);
    if (c != ',' && c != static_cast<unsigned char>(close)) {
      skip_ws();
      if (pos_ >= n_) return fail_end();
      c = at(pos_);
      if (c != ',' && c != static_cast<unsigned char>(close)) return fail_byte(pos_ + 1, c);
    }
    ++pos_;
    done = c != ',';
    return true;
  }

  bool read_array(Slot out, uint16_t depth) {
    ++pos_;
    skip_ws();
    size_t mark = b_.array_mark();
    if (pos_ < n_ && at(pos_) == ']') {
      ++pos_;
      b_.make_array(out, mark);
      return true;
    }
    for (;;) {
      if (!read_value(b_.array_push(), static_cast<uint16_t>(depth + 1))) return false;
      bool done;
      if (!read_separator(']', done)) return false;
      if (done) break;
    }
    b_.make_array(out, mark);
    return true;
  }

  bool read_object(Slot out, uint16_t depth) {
    ++pos_;
    skip_ws();
    size_t mark = b_.object_mark();
    if (pos_ < n_ && at(pos_) == '}') {
      ++pos_;
      b_.make_object(out, mark);
      return true;
    }
    for (;;) {
      if (pos_ >= n_) return fail_end();
      if (at(pos_) != '"') return fail_byte(pos_, at(pos_));
      const char* ks;
      size_t klen;
      bool kborrowed;
      if (!read_string(ks, klen, kborrowed)) return false;
      auto key = b_.make_key(ks, klen, kborrowed);
      skip_ws();
      if (pos_ >= n_) return fail_end();
      if (at(pos_) != ':') return fail_byte(pos_ + 1, at(pos_));
      ++pos_;
      if (!read_value(b_.object_push(std::move(key)), static_cast<uint16_t>(depth + 1))) return false;
      bool done;
      if (!read_separator('}', done)) return false;
      if (done) break;
      skip_ws();
    }
    b_.make_object(out, mark);
    return true;
  }

  const char* p_;
  size_t n_;
  size_t pos_ = 0;
  Builder& b_;
  std::string& scratch_;
  JsonParseError err_;
};

}  // namespace keldra::detail

#include "value/emit.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "value/base64.h"
#include "value/datetime.h"
#include "value/float_text.h"
#include "value/json_text.h"
#include "value/tensor.h"
#include "value/value_access.h"

namespace keldra {
namespace {

// Appends to a std::string through a raw cursor: room is made ahead of each
// piece (the string grows, doubling) and the string is cut to the written
// length when the writer finishes.
class DirectOut {
 public:
  explicit DirectOut(std::string& s) : s_(s) {
    const size_t len = s.size();
    // Room at once within the capacity already held, up to a bound (a huge
    // reserved string must not cost a huge clear).
    constexpr size_t kStartMax = size_t{1} << 16;
    s_.resize(std::max(len + 256, std::min(s.capacity(), len + kStartMax)));
    cur_ = s_.data() + len;
    end_ = s_.data() + s_.size();
  }
  ~DirectOut() { s_.resize(static_cast<size_t>(cur_ - s_.data())); }
  DirectOut(const DirectOut&) = delete;
  DirectOut& operator=(const DirectOut&) = delete;

  // At least n writable bytes at the returned cursor; commit() moves the
  // cursor past the ones written.
  char* room(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void commit(char* p) { cur_ = p; }
  char* limit() const { return end_; }

  bool put(const char* p, size_t n) {
    char* o = room(n);
    std::memcpy(o, p, n);
    cur_ = o + n;
    return true;
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = static_cast<size_t>(cur_ - s_.data());
    s_.resize(std::max(s_.size() * 2, used + n));
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  std::string& s_;
  char* cur_;
  char* end_;
};

// The staging buffer of the sink writer.
class FmtBuffer {
 public:
  explicit FmtBuffer(TextSink& sink) : sink_(sink) {}

  bool put(const char* p, size_t n) {
    if (n > sizeof buf_ - fill_) {
      if (fill_ > 0 && !sink_.write(buf_, fill_)) return false;
      fill_ = 0;
      if (n >= sizeof buf_) return sink_.write(p, n);
    }
    std::memcpy(buf_ + fill_, p, n);
    fill_ += n;
    return true;
  }
  bool finish() { return fill_ == 0 || sink_.write(buf_, fill_); }

 private:
  TextSink& sink_;
  char buf_[128];
  size_t fill_ = 0;
};

template <class Out>
class Emitter {
 public:
  explicit Emitter(Out& out) : out_(out) {}

  template <class V>
  bool value(const V& v) {
    switch (v.kind()) {
      case ValueKind::Null: return lit("null");
      case ValueKind::Bool: return v.as_bool() ? lit("true") : lit("false");
      case ValueKind::Number: return number(v.as_number());
      case ValueKind::String: {
        std::string_view s = detail::string_of(v);
        return put_json_string(out_, s.data(), s.size());
      }
      case ValueKind::Array: {
        if (!lit("[")) return false;
        bool first = true;
        for (const auto& e : v.as_array()) {
          if (!first && !lit(",")) return false;
          first = false;
          if (!value(e)) return false;
        }
        return lit("]");
      }
      case ValueKind::Object: {
        if (!lit("{")) return false;
        bool first = true;
        for (const auto& e : v.as_object()) {
          if (!first && !lit(",")) return false;
          first = false;
          std::string_view k = detail::entry_key(e);
          if (!put_json_string(out_, k.data(), k.size()) || !lit(":") || !value(detail::entry_value(e)))
            return false;
        }
        return lit("}");
      }
      case ValueKind::DateTime:
        return quoted<kDateTimeTextMax>([&](char* b) { return datetime_fmt(v.as_datetime(), b); });
      case ValueKind::Duration:
        return quoted<kDurationTextMax>([&](char* b) { return duration_fmt(v.as_duration(), b); });
      case ValueKind::Tensor: return tensor(detail::tensor_of(v));
    }
    return false;
  }

  bool number(Number n) {
    char buf[kJsonFloatTextMax];
    size_t len = n.is_int() ? format_int64(n.int_value(), buf) : format_json_float(n.float_value(), buf);
    return out_.put(buf, len);
  }

  bool tensor(const TensorView& t) {
    if (!lit("{\"tensor\":{\"dtype\":\"")) return false;
    std::string_view name = dtype_name(t.dtype);
    if (!out_.put(name.data(), name.size()) || !lit("\",\"shape\":[")) return false;
    for (uint64_t i = 0; i < t.rank; ++i) {
      if (i > 0 && !lit(",")) return false;
      char buf[kIntegerTextMax];
      if (!out_.put(buf, format_uint64(t.shape[i], buf))) return false;
    }
    if (!lit("],\"data\":\"")) return false;
    char chunk[kBase64ChunkChars];
    for (uint64_t done = 0; done < t.byte_len;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(t.byte_len - done, kBase64ChunkBytes));
      if (!out_.put(chunk, base64_encode(std::span<const uint8_t>(t.data + done, n), chunk))) return false;
      done += n;
    }
    return lit("\"}}");
  }

 private:
  // The text `fmt` writes (at most N bytes, needing no escape) as one quoted piece.
  template <size_t N, class Fmt>
  bool quoted(Fmt fmt) {
    char buf[N + 2];
    buf[0] = '"';
    size_t n = fmt(buf + 1);
    buf[n + 1] = '"';
    return out_.put(buf, n + 2);
  }

  template <size_t N>
  bool lit(const char (&s)[N]) {
    return out_.put(s, N - 1);
  }
  Out& out_;
};

// The writer into a string. The cursor and the end of the room travel by
// value through the walk (so they stay in registers); each piece is written
// straight at the cursor after one room check, strings with a copying scan.
// Date-times, durations and tensors go through the general emitter.
class DirectEmitter {
 public:
  explicit DirectEmitter(DirectOut& out) : out_(out) {}

  template <class V>
  void value(const V& v) {
    Cursor c{out_.room(0), out_.limit()};
    c = put_value(c, v);
    out_.commit(c.o);
  }

 private:
  struct Cursor {
    char* o;
    char* end;
  };

  // At least n bytes of room at c.o.
  Cursor room(Cursor c, size_t n) {
    if (static_cast<size_t>(c.end - c.o) >= n) return c;
    return grow(c, n);
  }
  [[gnu::noinline]] Cursor grow(Cursor c, size_t n) {
    out_.commit(c.o);
    char* o = out_.room(n);
    return {o, out_.limit()};
  }

  template <class V>
  [[gnu::always_inline]] Cursor put_value(Cursor c, const V& v) {
    switch (v.kind()) {
      case ValueKind::Null: return put_lit(c, "null");
      case ValueKind::Bool: return v.as_bool() ? put_lit(c, "true") : put_lit(c, "false");
      case ValueKind::Number: {
        c = room(c, kJsonFloatTextMax);
        const Number n = v.as_number();
        c.o += n.is_int() ? format_int64(n.int_value(), c.o) : format_json_float(n.float_value(), c.o);
        return c;
      }
      case ValueKind::String: return put_string(c, detail::string_of(v), 0);
      case ValueKind::Array: return put_array(c, std::span(v.as_array()));
      case ValueKind::Object: return put_object(c, std::span(v.as_object()));
      case ValueKind::DateTime:
      case ValueKind::Duration:
      case ValueKind::Tensor:
        break;
    }
    out_.commit(c.o);
    (void)Emitter<DirectOut>(out_).value(v);
    return {out_.room(0), out_.limit()};
  }

  template <class Items>
  [[gnu::noinline]] Cursor put_array(Cursor c, Items items) {
    c = room(c, 2);
    if (items.empty()) return put_lit(c, "[]");
    *c.o++ = '[';
    for (size_t i = 0;;) {
      c = put_value(c, items[i]);
      c = room(c, 1);
      if (++i == items.size()) break;
      *c.o++ = ',';
    }
    *c.o++ = ']';
    return c;
  }

  template <class Entries>
  [[gnu::noinline]] Cursor put_object(Cursor c, Entries entries) {
    c = room(c, 2);
    if (entries.empty()) return put_lit(c, "{}");
    *c.o++ = '{';
    for (size_t i = 0;;) {
      c = put_string(c, detail::entry_key(entries[i]), ':');
      c = put_value(c, detail::entry_value(entries[i]));
      c = room(c, 1);
      if (++i == entries.size()) break;
      *c.o++ = ',';
    }
    *c.o++ = '}';
    return c;
  }

  // The string text of `sv`, then the byte `after` unless it is 0.
  [[gnu::always_inline]] Cursor put_string(Cursor c, std::string_view sv, char after) {
    const char* s = sv.data();
    const size_t n = sv.size();
    // Beyond this length the room for the worst case (every byte a six-byte
    // escape) is not asked for at once; the runs are written one by one.
    constexpr size_t kAtOnceMax = size_t{1} << 16;
    if (n > kAtOnceMax) return put_long_string(c, s, n, after);
    c = room(c, 6 * n + 3);
    char* o = c.o;
    *o++ = '"';
    const char* end = s + n;
    for (;;) {
      s = copy_until_special(s, end, o);
      if (s == end) break;
      o += json_escape_byte(static_cast<unsigned char>(*s++), o);
    }
    *o++ = '"';
    if (after) *o++ = after;
    c.o = o;
    return c;
  }

  [[gnu::noinline]] Cursor put_long_string(Cursor c, const char* s, size_t n, char after) {
    out_.commit(c.o);
    (void)put_json_string(out_, s, n);
    if (after) out_.put(&after, 1);
    return {out_.room(0), out_.limit()};
  }

  template <size_t N>
  Cursor put_lit(Cursor c, const char (&s)[N]) {
    c = room(c, N - 1);
    std::memcpy(c.o, s, N - 1);
    c.o += N - 1;
    return c;
  }

  DirectOut& out_;
};

}  // namespace

void write_json(const ArenaValue& v, std::string& out) {
  DirectOut o(out);
  DirectEmitter(o).value(v);
}

void emit_owned_json_vec(const OwnedValue& v, std::string& out) {
  DirectOut o(out);
  DirectEmitter(o).value(v);
}

void write_json_array(const ArenaValue* const* values, size_t count, std::string& out) {
  DirectOut o(out);
  DirectEmitter e(o);
  o.put("[", 1);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) o.put(",", 1);
    e.value(*values[i]);
  }
  o.put("]", 1);
}

bool value_fmt_json(const ArenaValue& v, TextSink& sink) {
  FmtBuffer b(sink);
  return Emitter<FmtBuffer>(b).value(v) && b.finish();
}

std::string json_text(const ArenaValue& v) {
  std::string s;
  write_json(v, s);
  return s;
}

std::string json_text(const OwnedValue& v) {
  std::string s;
  emit_owned_json_vec(v, s);
  return s;
}

}  // namespace keldra

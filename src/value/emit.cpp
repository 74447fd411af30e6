#include "value/emit.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "value/base64.h"
#include "value/datetime.h"
#include "value/float_text.h"
#include "value/json_text.h"
#include "value/stack_limit.h"
#include "value/tensor.h"
#include "value/value_access.h"
#include "value/written_size.h"

namespace keldra {
namespace {

// Appends to a std::string through a raw cursor: room is made ahead of each
// piece (the string's capacity doubles) and the string is cut to the written
// length when the writer finishes.
class DirectOut {
 public:
  explicit DirectOut(std::string& s) : s_(s), start_(s.size()) {
    const size_t len = s.size();
    // A little room at once (the resize clears it); more as the text needs
    // it. Clearing what capacity the string already holds would cost every
    // short text appended to a long-lived buffer the whole clear.
    s_.resize(len + kFirstRoom);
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
  static constexpr size_t kFirstRoom = 64;

  // The capacity doubles, but the room (which the resize clears) grows with
  // what this text has written so far, by steps small enough that the
  // cleared bytes are still in cache when the writer reaches them.
  [[gnu::noinline]] void grow(size_t n) {
    constexpr size_t kStep = size_t{1} << 16;
    const size_t used = static_cast<size_t>(cur_ - s_.data());
    const size_t written = used - start_;
    const size_t next = std::max(used + n, used + std::clamp(written, kFirstRoom, kStep));
    if (next > s_.capacity()) s_.reserve(std::max(next, 2 * s_.capacity()));
    s_.resize(next);
    cur_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }
  std::string& s_;
  size_t start_;  // where this text begins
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

// Fails (false) at the output's first failure. Levels the thread's stack has
// no room for are written as null, with `watch` marked.
template <class Out>
class Emitter {
 public:
  Emitter(Out& out, StackWatch& watch) : out_(out), watch_(watch) {}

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
        if (watch_.exhausted()) return lit("null");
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
        if (watch_.exhausted()) return lit("null");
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
  StackWatch& watch_;
};

// The writer into a string. The cursor travels by value through the walk (so
// it stays in a register) and the end of the room is kept at hand; each piece
// is written straight at the cursor after one room check, strings with a
// copying scan. Every value leaves at least one byte of room after its text,
// so the ',' or closing byte that follows needs no check of its own.
// Date-times, durations and tensors go through the general emitter. Levels
// the thread's stack has no room for are written as null, and `value` then
// answers false.
class DirectEmitter {
 public:
  explicit DirectEmitter(DirectOut& out) : out_(out), end_(out.limit()) {}

  template <class V>
  [[nodiscard]] bool value(const V& v) {
    out_.commit(put_value(out_.room(0), v));
    return !watch_.hit();
  }

 private:
  // At least n bytes of room at o; returns the cursor (moved if the buffer grew).
  char* room(char* o, size_t n) {
    if (static_cast<size_t>(end_ - o) >= n) return o;
    return grow(o, n);
  }
  [[gnu::noinline]] char* grow(char* o, size_t n) {
    out_.commit(o);
    o = out_.room(n);
    end_ = out_.limit();
    return o;
  }
  // After a write through out_ itself.
  char* resume() {
    end_ = out_.limit();
    return out_.room(0);
  }

  // The text of v; at least one byte of room is left after it.
  template <class V>
  [[gnu::always_inline]] char* put_value(char* o, const V& v) {
    switch (v.kind()) {
      case ValueKind::Null: return put_lit(o, "null");
      case ValueKind::Bool: return v.as_bool() ? put_lit(o, "true") : put_lit(o, "false");
      case ValueKind::Number: {
        // The longest number text is well below this room.
        o = room(o, kJsonFloatTextMax);
        const Number n = v.as_number();
        return o + (n.is_int() ? format_int64(n.int_value(), o) : format_json_float(n.float_value(), o));
      }
      case ValueKind::String: return put_string(o, detail::string_of(v), 0);
      case ValueKind::Array: return put_array(o, std::span(v.as_array()));
      case ValueKind::Object: return put_object(o, std::span(v.as_object()));
      case ValueKind::DateTime:
      case ValueKind::Duration:
      case ValueKind::Tensor:
        break;
    }
    out_.commit(o);
    (void)Emitter<DirectOut>(out_, watch_).value(v);
    return room(resume(), 1);
  }

  template <class Items>
  [[gnu::noinline]] char* put_array(char* o, Items items) {
    if (items.empty()) return put_lit(o, "[]");
    if (watch_.exhausted()) return put_lit(o, "null");
    o = room(o, 1);
    *o++ = '[';
    for (size_t i = 0;;) {
      o = put_value(o, items[i]);
      if (++i == items.size()) break;
      *o++ = ',';
    }
    *o++ = ']';
    return room(o, 1);
  }

  template <class Entries>
  [[gnu::noinline]] char* put_object(char* o, Entries entries) {
    if (entries.empty()) return put_lit(o, "{}");
    if (watch_.exhausted()) return put_lit(o, "null");
    o = room(o, 1);
    *o++ = '{';
    for (size_t i = 0;;) {
      o = put_string(o, detail::entry_key(entries[i]), ':');
      o = put_value(o, detail::entry_value(entries[i]));
      if (++i == entries.size()) break;
      *o++ = ',';
    }
    *o++ = '}';
    return room(o, 1);
  }

  // The string text of `sv`, then the byte `after` unless it is 0 (then one
  // byte of room is left after the text).
  [[gnu::always_inline]] char* put_string(char* o, std::string_view sv, char after) {
    const char* s = sv.data();
    const size_t n = sv.size();
    // Beyond this length the room for the worst case (every byte a six-byte
    // escape) is not asked for at once; the runs are written one by one.
    constexpr size_t kAtOnceMax = size_t{1} << 16;
    if (n > kAtOnceMax) return put_long_string(o, s, n, after);
    o = room(o, 6 * n + 3);
    *o++ = '"';
    const char* end = s + n;
    for (;;) {
      s = copy_until_special(s, end, o);
      if (s == end) break;
      o += json_escape_byte(static_cast<unsigned char>(*s++), o);
    }
    *o++ = '"';
    if (after) *o++ = after;
    return o;
  }

  [[gnu::noinline]] char* put_long_string(char* o, const char* s, size_t n, char after) {
    out_.commit(o);
    (void)put_json_string(out_, s, n);
    if (after) out_.put(&after, 1);
    return room(resume(), 1);
  }

  // A literal and one byte of room after it.
  template <size_t N>
  char* put_lit(char* o, const char (&s)[N]) {
    o = room(o, N);
    std::memcpy(o, s, N - 1);
    return o + N - 1;
  }

  DirectOut& out_;
  char* end_;  // the end of the room at the cursor
  StackWatch watch_;
};

// At most `room` bytes: the first pieces of a text, then a failure that
// stops the writer.
struct HeadOut {
  std::string& s;
  size_t room;
  bool put(const char* p, size_t n) {
    const size_t take = std::min(n, room);
    s.append(p, take);
    room -= take;
    return room != 0;
  }
};

// Writes the JSON text of a value backwards, from its last byte, into a
// buffer that holds the bytes in reverse order, and stops once the buffer
// holds `room` bytes: the end of a text without walking what comes before.
class TailWriter {
 public:
  TailWriter(std::string& reversed, size_t room) : reversed_(reversed), room_(room) {}

  // False once the buffer is full (or the thread's stack ran out).
  bool value(const ArenaValue& v) {
    switch (v.kind()) {
      case ValueKind::Null: return lit("null");
      case ValueKind::Bool: return v.as_bool() ? lit("true") : lit("false");
      case ValueKind::String: return string(v.as_string());
      case ValueKind::Array: {
        const std::span<const ArenaValue> items = v.as_array();
        if (items.empty()) return lit("[]");
        if (watch_.exhausted()) return false;
        if (!lit("]")) return false;
        for (size_t i = items.size(); i-- > 0;) {
          if (!value(items[i])) return false;
          if (i > 0 && !lit(",")) return false;
        }
        return lit("[");
      }
      case ValueKind::Object: {
        const std::span<const ObjectEntry> entries = v.as_object();
        if (entries.empty()) return lit("{}");
        if (watch_.exhausted()) return false;
        if (!lit("}")) return false;
        for (size_t i = entries.size(); i-- > 0;) {
          if (!value(entries[i].value) || !lit(":") || !string(entries[i].key())) return false;
          if (i > 0 && !lit(",")) return false;
        }
        return lit("{");
      }
      case ValueKind::Tensor: return tensor(detail::tensor_of(v));
      case ValueKind::Number:
      case ValueKind::DateTime:
      case ValueKind::Duration:
        break;
    }
    // Their texts are short: written whole.
    std::string text;
    (void)write_json(v, text);
    return put(text.data(), text.size());
  }
  bool stack_hit() const noexcept { return watch_.hit(); }

 private:
  // The last bytes of the piece [p, p + n) that fit, last byte first.
  bool put(const char* p, size_t n) {
    const size_t take = std::min(n, room_);
    for (size_t i = 0; i < take; ++i) reversed_.push_back(p[n - 1 - i]);
    room_ -= take;
    return room_ != 0;
  }
  template <size_t N>
  bool lit(const char (&s)[N]) {
    return put(s, N - 1);
  }
  // The form Emitter::tensor writes, from its end, piece by piece: the
  // data's base64 a chunk at a time from the last chunk (chunks lie on the
  // 3-byte grid of the data's start, so each encodes to its own part of the
  // whole), so that the end of a long tensor's text costs what that end
  // holds.
  bool tensor(const TensorView& t) {
    static_assert(kBase64ChunkBytes % 3 == 0);
    if (!lit("\"}}")) return false;
    char chunk[kBase64ChunkChars];
    for (uint64_t c = (t.byte_len + kBase64ChunkBytes - 1) / kBase64ChunkBytes; c-- > 0;) {
      const uint64_t from = c * kBase64ChunkBytes;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(t.byte_len - from, kBase64ChunkBytes));
      if (!put(chunk, base64_encode(std::span<const uint8_t>(t.data + from, n), chunk))) return false;
    }
    if (!lit("],\"data\":\"")) return false;
    for (uint64_t i = t.rank; i-- > 0;) {
      char buf[kIntegerTextMax];
      if (!put(buf, format_uint64(t.shape[i], buf)) || (i > 0 && !lit(","))) return false;
    }
    const std::string_view name = dtype_name(t.dtype);
    if (!lit("\",\"shape\":[") || !put(name.data(), name.size())) return false;
    return lit("{\"tensor\":{\"dtype\":\"");
  }
  bool string(std::string_view s) {
    if (!lit("\"")) return false;
    for (size_t i = s.size(); i-- > 0;) {
      char esc[6];
      const unsigned char c = static_cast<unsigned char>(s[i]);
      const bool plain = c >= 0x20 && c != '"' && c != '\\';
      if (!(plain ? put(&s[i], 1) : put(esc, json_escape_byte(c, esc)))) return false;
    }
    return lit("\"");
  }

  std::string& reversed_;
  size_t room_;
  StackWatch watch_;
};

// The tagged form's writer (write_tagged_json). Not on a hot road: it
// appends piece by piece.
class TaggedWriter {
 public:
  explicit TaggedWriter(std::string& out) : out_{out} {}

  [[nodiscard]] bool value_of(const ArenaValue& v) {
    value(v);
    return !watch_.hit();
  }

 private:
  void value(const ArenaValue& v) {
    switch (v.kind()) {
      case ValueKind::Null: return lit("null");
      case ValueKind::Bool: return v.as_bool() ? lit("true") : lit("false");
      case ValueKind::Number: {
        const Number n = v.as_number();
        char buf[kJsonFloatTextMax];
        const size_t len = n.is_int() ? format_int64(n.int_value(), buf)
                                      : format_json_float(n.float_value(), buf, /*plus_exponent=*/true);
        return put(buf, len);
      }
      case ValueKind::String: return string(v.as_string());
      case ValueKind::Array: {
        if (watch_.exhausted()) return lit("null");
        lit("[");
        bool first = true;
        for (const ArenaValue& e : v.as_array()) {
          if (!first) lit(",");
          first = false;
          value(e);
        }
        return lit("]");
      }
      case ValueKind::Object: return object(v);
      case ValueKind::DateTime: {
        char buf[kDateTimeTextMax];
        return wrapped("{\"datetime\":", std::string_view(buf, datetime_fmt(v.as_datetime(), buf)));
      }
      case ValueKind::Duration: {
        char buf[kDurationTextMax];
        return wrapped("{\"timestamp\":", std::string_view(buf, duration_fmt(v.as_duration(), buf)));
      }
      case ValueKind::Tensor: return tensor(detail::tensor_of(v));
    }
  }

  void object(const ArenaValue& v) {
    if (watch_.exhausted()) return lit("null");
    const ObjectEntry* entries = v.object_data();
    const size_t from = order_.size();
    kept_.append_to(entries, v.object_size(), order_);  // an object met again: the order it had
    const size_t to = order_.size();
    lit("{");
    for (size_t i = from; i < to; ++i) {
      if (i != from) lit(",");
      const ObjectEntry& e = entries[order_[i]];
      string(e.key());
      lit(":");
      value(e.value);
    }
    order_.resize(from);
    lit("}");
  }

  // The keys in order: data, dtype, shape.
  void tensor(const TensorView& t) {
    lit("{\"tensor\":{\"data\":\"");
    char chunk[kBase64ChunkChars];
    for (uint64_t done = 0; done < t.byte_len;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(t.byte_len - done, kBase64ChunkBytes));
      put(chunk, base64_encode(std::span<const uint8_t>(t.data + done, n), chunk));
      done += n;
    }
    lit("\",\"dtype\":");
    string(dtype_name(t.dtype));
    lit(",\"shape\":[");
    for (uint64_t i = 0; i < t.rank; ++i) {
      if (i > 0) lit(",");
      char buf[kIntegerTextMax];
      put(buf, format_uint64(t.shape[i], buf));
    }
    lit("]}}");
  }

  void wrapped(std::string_view open, std::string_view text) {
    put(open.data(), open.size());
    string(text);
    lit("}");
  }
  void string(std::string_view s) { (void)put_json_string(out_, s.data(), s.size()); }
  void put(const char* p, size_t n) { out_.put(p, n); }
  template <size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }

  StringOut out_;
  KeptEntries kept_;
  std::vector<uint32_t> order_;  // the kept entries of the objects being written, innermost last
  StackWatch watch_;
};

}  // namespace

bool write_json(const ArenaValue& v, std::string& out) {
  // The most common result, without the writer's set-up.
  if (v.is_bool()) {
    if (v.as_bool())
      out.append("true", 4);
    else
      out.append("false", 5);
    return true;
  }
  DirectOut o(out);
  return DirectEmitter(o).value(v);
}

bool emit_owned_json_vec(const OwnedValue& v, std::string& out) {
  DirectOut o(out);
  return DirectEmitter(o).value(v);
}

bool write_json_array(const ArenaValue* const* values, size_t count, std::string& out) {
  DirectOut o(out);
  DirectEmitter e(o);
  o.put("[", 1);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) o.put(",", 1);
    if (!e.value(*values[i])) return false;
  }
  o.put("]", 1);
  return true;
}

bool write_tagged_json(const ArenaValue& v, std::string& out) { return TaggedWriter(out).value_of(v); }

bool write_json_end(const ArenaValue& v, size_t n, bool from_end, std::string& out) {
  if (n == 0) return true;
  if (!from_end) {
    HeadOut head{out, n};
    StackWatch watch;
    (void)Emitter<HeadOut>(head, watch).value(v);
    return !watch.hit();
  }
  std::string reversed;
  TailWriter tail(reversed, n);
  (void)tail.value(v);
  out.append(reversed.rbegin(), reversed.rend());
  return !tail.stack_hit();
}

bool value_fmt_json(const ArenaValue& v, TextSink& sink) {
  FmtBuffer b(sink);
  StackWatch watch;
  return Emitter<FmtBuffer>(b, watch).value(v) && b.finish() && !watch.hit();
}

std::string json_text(const ArenaValue& v) {
  std::string s;
  (void)write_json(v, s);
  return s;
}

std::string json_text(const OwnedValue& v) {
  std::string s;
  (void)emit_owned_json_vec(v, s);
  return s;
}

}  // namespace keldra

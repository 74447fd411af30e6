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

// Appends to a std::string through a raw cursor: the string grows ahead of
// the writes and is cut to the written length when the writer finishes.
class BufferOut {
 public:
  explicit BufferOut(std::string& s) : s_(s), len_(s.size()) {}
  ~BufferOut() { s_.resize(len_); }
  BufferOut(const BufferOut&) = delete;
  BufferOut& operator=(const BufferOut&) = delete;

  bool put(const char* p, size_t n) {
    if (n > s_.size() - len_) grow(n);
    std::memcpy(s_.data() + len_, p, n);
    len_ += n;
    return true;
  }

 private:
  void grow(size_t n) {
    size_t want = len_ + n;
    size_t next = s_.size() * 2;
    if (next < 64) next = 64;
    s_.resize(next < want ? want : next);
  }
  std::string& s_;
  size_t len_;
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

}  // namespace

void write_json(const ArenaValue& v, std::string& out) {
  BufferOut o(out);
  Emitter<BufferOut>(o).value(v);
}

void emit_owned_json_vec(const OwnedValue& v, std::string& out) {
  BufferOut o(out);
  Emitter<BufferOut>(o).value(v);
}

void write_json_array(const ArenaValue* const* values, size_t count, std::string& out) {
  BufferOut o(out);
  Emitter<BufferOut> e(o);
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

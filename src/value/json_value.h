// JsonValue: the general JSON value of the host boundary, held in owned
// memory. Numbers are exactly one of: a non-negative integer (u64), a
// negative integer (i64) or a finite float. Objects keep their keys unique and
// sorted in byte order; setting a key that exists replaces its value in place
// (last wins). Comes with its own compact writer, whose floats carry "+" on
// positive exponents ("1e+16"), and a reader for JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "value/expected.h"
#include "value/json_parse_error.h"

namespace keldra {

class JsonValue;
struct JsonMember;

// A JSON number in one of its three forms.
class JsonNumber {
 public:
  enum class Form : uint8_t { Unsigned, Negative, Float };

  constexpr JsonNumber() = default;
  static constexpr JsonNumber from_u64(uint64_t u) {
    JsonNumber n;
    n.form_ = Form::Unsigned;
    n.u_ = u;
    return n;
  }
  // A non-negative value takes the unsigned form.
  static constexpr JsonNumber from_i64(int64_t i) {
    if (i >= 0) return from_u64(static_cast<uint64_t>(i));
    JsonNumber n;
    n.form_ = Form::Negative;
    n.i_ = i;
    return n;
  }
  // `d` must be finite (JsonValue's double constructor maps the rest to null).
  static constexpr JsonNumber from_double(double d) {
    JsonNumber n;
    n.form_ = Form::Float;
    n.d_ = d;
    return n;
  }

  Form form() const { return form_; }
  bool is_unsigned() const { return form_ == Form::Unsigned; }
  bool is_negative() const { return form_ == Form::Negative; }
  bool is_float() const { return form_ == Form::Float; }
  uint64_t as_u64() const { return u_; }  // Unsigned form only
  int64_t as_i64() const { return i_; }   // Negative form only
  double as_double() const { return d_; } // Float form only
  // The value as a double, whatever the form (integers rounded to nearest).
  double to_double() const;

  // Same form and same value (floats by ==).
  bool operator==(const JsonNumber& o) const;

 private:
  Form form_ = Form::Unsigned;
  union {
    uint64_t u_ = 0;
    int64_t i_;
    double d_;
  };
};

using JsonArray = std::vector<JsonValue>;

// A map from string keys to values, sorted by key in byte order, keys unique.
class JsonObject {
 public:
  JsonObject();
  ~JsonObject();
  JsonObject(const JsonObject&);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(const JsonObject&);
  JsonObject& operator=(JsonObject&&) noexcept;
  // Builds from members in any order; of equal keys the last one is kept.
  static JsonObject from_members(std::vector<JsonMember> members);
  // Builds from members already in ascending key order, each key once.
  static JsonObject from_sorted_members(std::vector<JsonMember> members);

  // Inserts or replaces (last wins); returns the stored value.
  JsonValue& set(std::string key, JsonValue value);
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool erase(std::string_view key);

  size_t size() const;
  bool empty() const;
  const JsonMember& operator[](size_t i) const;
  const JsonMember* begin() const;
  const JsonMember* end() const;

  bool operator==(const JsonObject& o) const;

 private:
  size_t lower_bound(std::string_view key) const;
  std::vector<JsonMember> members_;
};

class JsonValue {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  // (Defined below JsonMember, which has to be complete first.)
  JsonValue();
  ~JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T i) : JsonValue(JsonNumber::from_i64(static_cast<int64_t>(i))) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonValue(T u) : JsonValue(JsonNumber::from_u64(static_cast<uint64_t>(u))) {}
  // A NaN or an infinity has no JSON number: it becomes null.
  JsonValue(double d);
  // A float JsonNumber that is not finite becomes null, as for doubles.
  JsonValue(JsonNumber n);
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors, each for its own kind only.
  bool as_bool() const noexcept { return *std::get_if<bool>(&v_); }
  const JsonNumber& as_number() const noexcept { return *std::get_if<JsonNumber>(&v_); }
  const std::string& as_string() const noexcept { return *std::get_if<std::string>(&v_); }
  std::string& as_string() noexcept { return *std::get_if<std::string>(&v_); }
  const JsonArray& as_array() const noexcept { return *std::get_if<JsonArray>(&v_); }
  JsonArray& as_array() noexcept { return *std::get_if<JsonArray>(&v_); }
  const JsonObject& as_object() const noexcept { return *std::get_if<JsonObject>(&v_); }
  JsonObject& as_object() noexcept { return *std::get_if<JsonObject>(&v_); }

  // Member of an object, or null when absent or not an object.
  const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue& o) const;

 private:
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> v_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

inline JsonObject::JsonObject() = default;
inline JsonObject::~JsonObject() = default;
inline JsonObject::JsonObject(const JsonObject&) = default;
inline JsonObject::JsonObject(JsonObject&&) noexcept = default;
inline JsonObject& JsonObject::operator=(const JsonObject&) = default;
inline JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
inline JsonValue::JsonValue() = default;
inline JsonValue::~JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
inline JsonValue::JsonValue(JsonNumber n) {
  if (!n.is_float() || std::isfinite(n.as_double())) v_ = n;
}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : v_(std::move(o)) {}
inline bool JsonValue::operator==(const JsonValue& o) const { return v_ == o.v_; }
inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }

// Receives a value as a sequence of primitive calls; each returns false to
// report a failure, which stops the walk. Containers announce their size.
class JsonSerializer {
 public:
  virtual ~JsonSerializer() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool b) = 0;
  virtual bool int64(int64_t i) = 0;
  virtual bool uint64(uint64_t u) = 0;
  virtual bool float64(double d) = 0;  // may be NaN or infinite; both serialisers write null
  virtual bool string(std::string_view s) = 0;
  virtual bool begin_array(size_t n) = 0;
  virtual bool end_array() = 0;
  virtual bool begin_object(size_t n) = 0;
  virtual bool key(std::string_view k) = 0;
  virtual bool end_object() = 0;
};

// Compact JSON text (no whitespace), members in the order given, strings
// escaped like the value writer, floats in the "1e+16" style.
class JsonTextSerializer final : public JsonSerializer {
 public:
  explicit JsonTextSerializer(std::string& out) : out_(out) {}
  bool null() override;
  bool boolean(bool b) override;
  bool int64(int64_t i) override;
  bool uint64(uint64_t u) override;
  bool float64(double d) override;
  bool string(std::string_view s) override;
  bool begin_array(size_t n) override;
  bool end_array() override;
  bool begin_object(size_t n) override;
  bool key(std::string_view k) override;
  bool end_object() override;

 private:
  void separate();
  std::string& out_;
  std::vector<bool> first_;  // one flag per open container: nothing written in it yet
  bool after_key_ = false;
};

// Builds a JsonValue: keys sorted, the last of equal keys kept; non-finite
// floats become null.
class JsonValueBuilder final : public JsonSerializer {
 public:
  bool null() override;
  bool boolean(bool b) override;
  bool int64(int64_t i) override;
  bool uint64(uint64_t u) override;
  bool float64(double d) override;
  bool string(std::string_view s) override;
  bool begin_array(size_t n) override;
  bool end_array() override;
  bool begin_object(size_t n) override;
  bool key(std::string_view k) override;
  bool end_object() override;

  // The finished value (valid after the walk of exactly one value).
  JsonValue take() { return std::move(result_); }

 private:
  struct Frame {
    bool is_object;
    JsonArray items;
    std::vector<JsonMember> members;
    std::string pending_key;
  };
  void put(JsonValue v);
  std::vector<Frame> frames_;
  JsonValue result_;
};

// Walks `v` into `s` (object members in their sorted order). False at the
// serialiser's first failure, and when the thread's stack is too small for
// the value's nesting: the levels it could not reach are then written as
// null, so that what the serialiser received is still whole.
bool serialize_json_value(const JsonValue& v, JsonSerializer& s);

// Appends the compact JSON text of `v`; false when the thread's stack is too
// small for the value's nesting (the text then holds null in place of the
// levels it could not reach).
[[nodiscard]] bool write_json_value(const JsonValue& v, std::string& out);
// The text, for values known to fit (tests, messages): cut to null otherwise.
std::string json_value_text(const JsonValue& v);

// Reads JSON text with the strict grammar of the value reader (same errors,
// same offsets, nesting limit 256). Integers stay integers while they fit 64
// bits (unsigned up to 18446744073709551615), wider ones become floats; a
// float literal beyond the double range ("1e400") is refused as an invalid
// number literal, since a JsonValue holds no infinity. Of duplicate keys the
// last wins.
Expected<JsonValue, JsonParseError> parse_json_value(std::string_view text);

}  // namespace keldra

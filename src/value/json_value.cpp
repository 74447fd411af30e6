/*
 * Implements the JSON value tree and the two routes around it: a recursive walk that feeds a value
 * to a JsonSerializer, and a parse that assembles one from text. The walk's calls become text in
 * JsonTextSerializer or a new tree in JsonValueBuilder; both keep a stack of open containers, so
 * begin, key, value and end calls must arrive properly nested. Objects are flat vectors sorted by
 * key, which lookups rely on for binary search. Both builders gather members in arrival order and
 * leave sorting and duplicates to JsonObject::from_members.
 */
#include "value/json_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "value/float_text.h"
#include "value/json_reader_core.h"
#include "value/json_text.h"
#include "value/stack_limit.h"

namespace keldra {

// ---- JsonNumber ----

double JsonNumber::to_double() const {
  switch (form_) {
    case Form::Unsigned: return static_cast<double>(u_);
    case Form::Negative: return static_cast<double>(i_);
    case Form::Float: return d_;
  }
  return 0;
}

// Forms are not converted for the comparison: unsigned 1 and float 1.0 are unequal, while floats
// 0.0 and -0.0 are equal.
bool JsonNumber::operator==(const JsonNumber& o) const {
  if (form_ != o.form_) return false;
  switch (form_) {
    case Form::Unsigned: return u_ == o.u_;
    case Form::Negative: return i_ == o.i_;
    case Form::Float: return d_ == o.d_;
  }
  return false;
}

// ---- JsonObject ----

JsonObject JsonObject::from_members(std::vector<JsonMember> members) {
  auto less = [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; };
  // The test is strict, so equal neighbours count as unsorted too; input already in order skips
  // the sort and the compaction.
  bool sorted_unique = true;
  for (size_t i = 1; i < members.size() && sorted_unique; ++i)
    sorted_unique = members[i - 1].key < members[i].key;
  if (!sorted_unique) {
    // Stability matters: it leaves equal keys in input order, which the pass below needs to pick
    // the last one.
    std::stable_sort(members.begin(), members.end(), less);
    // Of a run of equal keys keep the last, which came last in the input.
    size_t w = 0;
    // Compacts in place, with w never ahead of r. Keys a, a, b: r=0 is skipped because its
    // successor is equal, r=1 moves to slot 0, r=2 to slot 1, and the resize cuts to w=2.
    for (size_t r = 0; r < members.size(); ++r) {
      if (r + 1 < members.size() && members[r + 1].key == members[r].key) continue;
      // Skipped when the slots coincide, as moving a member onto itself could lose its contents.
      if (w != r) members[w] = std::move(members[r]);
      ++w;
    }
    members.resize(w);
  }
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

// The order is taken on trust; unsorted or repeated keys would make the binary search miss
// members.
JsonObject JsonObject::from_sorted_members(std::vector<JsonMember> members) {
  JsonObject o;
  o.members_ = std::move(members);
  return o;
}

// Index of the first member whose key is not less than `key`, or size() if there is none. It is a
// match only if the key there is equal; otherwise it is the place to insert.
size_t JsonObject::lower_bound(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key,
                             [](const JsonMember& m, std::string_view k) { return std::string_view(m.key) < k; });
  return static_cast<size_t>(it - members_.begin());
}

JsonValue& JsonObject::set(std::string key, JsonValue value) {
  size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) {
    members_[i].value = std::move(value);
  } else {
    // Inserting at the lower bound keeps the order. It shifts or reallocates members, so pointers
    // and references from earlier find() or set() calls may no longer hold.
    members_.insert(members_.begin() + static_cast<ptrdiff_t>(i), JsonMember{std::move(key), std::move(value)});
  }
  return members_[i].value;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) return &members_[i].value;
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  // Dropping const is sound here because the member found belongs to this non-const object.
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

bool JsonObject::erase(std::string_view key) {
  size_t i = lower_bound(key);
  if (i < members_.size() && members_[i].key == key) {
    members_.erase(members_.begin() + static_cast<ptrdiff_t>(i));
    return true;
  }
  return false;
}

const JsonMember& JsonObject::operator[](size_t i) const { return members_[i]; }
const JsonMember* JsonObject::begin() const { return members_.data(); }
const JsonMember* JsonObject::end() const { return members_.data() + members_.size(); }
bool JsonObject::operator==(const JsonObject& o) const { return members_ == o.members_; }

// ---- JsonValue ----

JsonValue::JsonValue(double d) {
  if (std::isfinite(d)) v_ = JsonNumber::from_double(d);
}

const JsonValue* JsonValue::find(std::string_view key) const {
  return is_object() ? as_object().find(key) : nullptr;
}

// ---- JsonTextSerializer ----

void JsonTextSerializer::separate() {
  // The key has already dealt with the comma, so its value must not write another.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  // In [1,2] the first element finds true and only clears it; the second finds false and writes
  // the comma.
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_.push_back(',');
  }
}

bool JsonTextSerializer::null() {
  separate();
  out_.append("null", 4);
  return true;
}

bool JsonTextSerializer::boolean(bool b) {
  separate();
  if (b) out_.append("true", 4);
  else out_.append("false", 5);
  return true;
}

bool JsonTextSerializer::int64(int64_t i) {
  separate();
  char buf[kIntegerTextMax];
  out_.append(buf, format_int64(i, buf));
  return true;
}

bool JsonTextSerializer::uint64(uint64_t u) {
  separate();
  char buf[kIntegerTextMax];
  out_.append(buf, format_uint64(u, buf));
  return true;
}

bool JsonTextSerializer::float64(double d) {
  separate();
  char buf[kJsonFloatTextMax];
  out_.append(buf, format_json_float(d, buf, /*plus_exponent=*/true));
  return true;
}

bool JsonTextSerializer::string(std::string_view s) {
  separate();
  StringOut o{out_};
  return put_json_string(o, s.data(), s.size());
}

bool JsonTextSerializer::begin_array(size_t) {
  // Runs before the new flag is pushed, so the comma is decided by the enclosing container.
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return true;
}

bool JsonTextSerializer::end_array() {
  // Needs an open container. The parent's flag was cleared when this one opened, so a following
  // sibling gets its comma.
  first_.pop_back();
  out_.push_back(']');
  return true;
}

bool JsonTextSerializer::begin_object(size_t) {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return true;
}

bool JsonTextSerializer::key(std::string_view k) {
  separate();
  StringOut o{out_};
  put_json_string(o, k.data(), k.size());
  out_.push_back(':');
  after_key_ = true;
  return true;
}

bool JsonTextSerializer::end_object() {
  first_.pop_back();
  out_.push_back('}');
  return true;
}

// ---- JsonValueBuilder ----

void JsonValueBuilder::put(JsonValue v) {
  // With no container open the value is the result itself; a second top-level value would replace
  // the first.
  if (frames_.empty()) {
    result_ = std::move(v);
    return;
  }
  Frame& f = frames_.back();
  if (f.is_object) {
    // The key is moved out, so each member needs its own key() call before its value.
    f.members.push_back(JsonMember{std::move(f.pending_key), std::move(v)});
  } else {
    f.items.push_back(std::move(v));
  }
}

bool JsonValueBuilder::null() {
  put(JsonValue());
  return true;
}
bool JsonValueBuilder::boolean(bool b) {
  put(JsonValue(b));
  return true;
}
bool JsonValueBuilder::int64(int64_t i) {
  put(JsonValue(i));
  return true;
}
bool JsonValueBuilder::uint64(uint64_t u) {
  put(JsonValue(u));
  return true;
}
bool JsonValueBuilder::float64(double d) {
  put(JsonValue(d));
  return true;
}
bool JsonValueBuilder::string(std::string_view s) {
  put(JsonValue(std::string(s)));
  return true;
}
bool JsonValueBuilder::begin_array(size_t n) {
  frames_.push_back(Frame{false, {}, {}, {}});
  // The announced size only reserves room; the contents come from the calls that follow.
  frames_.back().items.reserve(n);
  return true;
}
bool JsonValueBuilder::end_array() {
  // The items leave the frame before it is popped, and put() comes after the pop so that the array
  // lands in its parent.
  JsonArray items = std::move(frames_.back().items);
  frames_.pop_back();
  put(JsonValue(std::move(items)));
  return true;
}
bool JsonValueBuilder::begin_object(size_t n) {
  frames_.push_back(Frame{true, {}, {}, {}});
  frames_.back().members.reserve(n);
  return true;
}
bool JsonValueBuilder::key(std::string_view k) {
  // Held until the member's value is complete; containers nested in that value use frames of their
  // own.
  frames_.back().pending_key.assign(k.data(), k.size());
  return true;
}
bool JsonValueBuilder::end_object() {
  std::vector<JsonMember> members = std::move(frames_.back().members);
  frames_.pop_back();
  put(JsonValue(JsonObject::from_members(std::move(members))));
  return true;
}

// ---- walking, writing ----

namespace {

bool serialize_value(const JsonValue& v, JsonSerializer& s, StackWatch& watch) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return s.null();
    case JsonValue::Kind::Bool: return s.boolean(v.as_bool());
    case JsonValue::Kind::Number: {
      const JsonNumber& n = v.as_number();
      switch (n.form()) {
        case JsonNumber::Form::Unsigned: return s.uint64(n.as_u64());
        case JsonNumber::Form::Negative: return s.int64(n.as_i64());
        case JsonNumber::Form::Float: return s.float64(n.as_double());
      }
      return false;
    }
    case JsonValue::Kind::String: return s.string(v.as_string());
    case JsonValue::Kind::Array: {
      const JsonArray& a = v.as_array();
      // Tested before begin_array, so the null stands as a whole value and no container is left
      // open. The walk then goes on with the siblings.
      if (watch.exhausted()) return s.null();
      if (!s.begin_array(a.size())) return false;
      for (const JsonValue& e : a)
        if (!serialize_value(e, s, watch)) return false;
      return s.end_array();
    }
    case JsonValue::Kind::Object: {
      const JsonObject& o = v.as_object();
      if (watch.exhausted()) return s.null();
      if (!s.begin_object(o.size())) return false;
      for (const JsonMember& m : o) {
        if (!s.key(m.key) || !serialize_value(m.value, s, watch)) return false;
      }
      return s.end_object();
    }
  }
  return false;
}

}  // namespace

bool serialize_json_value(const JsonValue& v, JsonSerializer& s) {
  // One watch serves the whole walk, so a cut at any depth still turns the final result false.
  StackWatch watch;
  return serialize_value(v, s, watch) && !watch.hit();
}

bool write_json_value(const JsonValue& v, std::string& out) {
  JsonTextSerializer s(out);
  return serialize_json_value(v, s);
}

std::string json_value_text(const JsonValue& v) {
  std::string out;
  (void)write_json_value(v, out);
  return out;
}

// ---- reading ----

namespace {

// Builds JsonValues for the shared grammar: containers collect their
// children (and members their keys) on a stack each and move them out when
// they close.
struct JsonValueReadBuilder {
  // Stack heights taken when a container opens; what lies above them at its close belongs to it.
  struct Mark {
    size_t items, keys;
  };

  std::vector<JsonValue> items;
  std::vector<std::string> keys;

  Mark mark() { return {items.size(), keys.size()}; }
  void push_null() { items.emplace_back(); }
  void push_bool(bool b) { items.emplace_back(b); }
  void push_int(int64_t i) { items.emplace_back(i); }
  // A literal beyond the double range has no JsonValue number: refused.
  bool push_float(double d) {
    if (!std::isfinite(d)) return false;
    items.emplace_back(d);
    return true;
  }
  // Beyond int64: an unsigned integer while it fits 64 bits, else the nearest float.
  bool push_wide_integer(const char* first, const char* last) {
    // 18446744073709551615 still fits here, while 18446744073709551616 is out of range and becomes
    // a float. A minus sign does not parse as unsigned, so integers below the int64 range become
    // floats as well.
    uint64_t u;
    auto r = std::from_chars(first, last, u);
    if (r.ec == std::errc() && r.ptr == last) {
      items.emplace_back(u);
      return true;
    }
    double d;
    return parse_decimal_double(first, last, d) && push_float(d);
  }
  void push_string(const char* p, size_t n, bool) { items.emplace_back(std::string(p, n)); }
  void push_key(const char* p, size_t n, bool) { keys.emplace_back(p, n); }

  void end_array(Mark m) {
    JsonArray a(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(m.items)),
                std::make_move_iterator(items.end()));
    // Drops the moved-from elements so that the array takes their place: for [1,[2,3]] the inner
    // mark is 1, and the stack goes from 1, 2, 3 to 1, [2,3].
    items.resize(m.items);
    items.emplace_back(std::move(a));
  }

  void end_object(Mark m) {
    std::vector<JsonMember> members;
    members.reserve(keys.size() - m.keys);
    // Nested containers have already shrunk to one item each, so keys and items above the mark
    // pair up by distance: with marks items=2 and keys=1, keys[1] goes with items[2].
    for (size_t i = m.keys; i < keys.size(); ++i)
      members.push_back(JsonMember{std::move(keys[i]), std::move(items[m.items + (i - m.keys)])});
    items.resize(m.items);
    keys.resize(m.keys);
    items.emplace_back(JsonObject::from_members(std::move(members)));
  }
};

}  // namespace

Expected<JsonValue, JsonParseError> parse_json_value(std::string_view text) {
  std::string scratch;
  detail::JsonReader<JsonValueReadBuilder> r(text.data(), text.size(), scratch);
  if (!r.parse()) return unexpected(r.error());
  // After a successful parse the root is the bottom item. The explicit move is needed because an
  // element of the builder's vector would otherwise be copied.
  return std::move(r.builder().items[0]);
}

}  // namespace keldra

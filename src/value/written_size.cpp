#include "value/written_size.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "value/datetime.h"
#include "value/float_text.h"
#include "value/simd.h"
#include "value/stack_limit.h"
#include "value/storage_memo.h"
#include "value/tensor.h"
#include "value/value_access.h"

namespace keldra {
namespace {

uint64_t add(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// What a byte's escape adds to its own byte in a JSON string: one for the
// short escapes, five for \u00XX, none for bytes written as they are.
constexpr auto kEscapeExtra = [] {
  std::array<uint8_t, 256> extra{};
  for (int c = 0; c < 0x20; ++c) extra[c] = 5;
  for (const unsigned char c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[c] = 1;
  return extra;
}();

// The bytes of the quoted JSON string of a text of 32 bytes or more.
[[gnu::noinline]] uint64_t long_quoted_bytes(std::string_view s) noexcept {
  uint64_t bytes = s.size() + 2;
  const char* p = s.data();
  const char* end = p + s.size();
  for (;;) {
    p = scan_special(p, end);
    if (p == end) return bytes;
    bytes += kEscapeExtra[static_cast<unsigned char>(*p)];
    ++p;
  }
}

// The bytes of the quoted JSON string of `s`: two quotes, the bytes, and
// what their escapes add. Short texts byte by byte, longer ones by the
// block scan.
[[gnu::always_inline]] inline uint64_t quoted_bytes(std::string_view s) noexcept {
  if (s.size() >= 32) return long_quoted_bytes(s);
  uint64_t bytes = s.size() + 2;
  for (const char c : s) bytes += kEscapeExtra[static_cast<unsigned char>(c)];
  return bytes;
}

// The digits of `u` in decimal.
uint64_t decimal_digits(uint64_t u) noexcept { return u == 0 ? 1 : static_cast<uint64_t>(decimal_length(u)); }

// The byte order of two keys: negative, zero or positive.
int plain_key_order(std::string_view a, std::string_view b) noexcept { return a.compare(b); }

// Whether the keys are strictly ascending by `order` (a three-way comparison).
template <class Order>
bool keys_ascending_by(const ObjectEntry* entries, size_t n, Order&& order) {
  for (size_t i = 1; i < n; ++i)
    if (order(entries[i - 1].key(), entries[i].key()) >= 0) return false;
  return true;
}

// Appends the kept entries' indices in key order by `order`, the entries not
// being ascending already.
template <class Order>
void append_sorted_kept_entries(const ObjectEntry* entries, size_t n, std::vector<uint32_t>& order_out,
                                Order&& order) {
  const size_t from = order_out.size();
  for (size_t i = 0; i < n; ++i) order_out.push_back(static_cast<uint32_t>(i));
  const auto first = order_out.begin() + static_cast<ptrdiff_t>(from);
  std::stable_sort(first, order_out.end(),
                   [&](uint32_t a, uint32_t b) { return order(entries[a].key(), entries[b].key()) < 0; });
  // Of a run of equal keys the last, which came last in the object, stays.
  size_t w = from;
  for (size_t r = from; r < order_out.size(); ++r) {
    if (r + 1 < order_out.size() && order(entries[order_out[r + 1]].key(), entries[order_out[r]].key()) == 0) continue;
    order_out[w++] = order_out[r];
  }
  order_out.resize(w);
}

// Strings and keys this long are measured once per walk, however often they
// occur, and two keys that share this much are compared once per walk.
constexpr size_t kMemoStringBytes = 256;
// A walk starts without the memo and hands over to it after this much work:
// one for each element or member of the containers it walks, and one for
// each kBytesPerWork bytes of the texts it scans or the keys it compares. Small values, the common
// results, need no table; a value past the allowance is measured at most
// once more in its distinct parts, whatever their sizes.
constexpr uint64_t kPlainWork = uint64_t{1} << 16;
constexpr uint64_t kBytesPerWork = 64;
// The visits of containers after which the walk without the memo looks out
// for parts met again (at once for long texts).
constexpr size_t kUnwatchedVisits = 256;
// Room that bounds any JSON float text: the estimate of a float whose text
// is not formatted.
constexpr uint64_t kFloatBound = kJsonFloatTextMax;

// One measurement of form `kForm`. `kExact` formats every float; otherwise
// a float counts as the most any float's text takes, so the bytes are an
// upper bound (and exact for values without floats); values and nesting are
// always exact.
//
// The walk visits each part where it occurs until it has done kPlainWork
// work or meets a part again lately; from then on it keeps the size of every
// container and long text it measures by their storage, so each is walked
// once more at most. Sizes measured before the hand-over are exact too, and
// a container measured across it is kept as well.
template <WrittenForm kForm, bool kExact>
class Measure {
 public:
  WrittenSize run(const ArenaValue& v) { return of(v); }
  bool stack_hit() const noexcept { return watch_.hit(); }
  // Whether a float's text was bounded instead of formatted.
  bool estimated() const noexcept { return estimated_; }
  const MeasureWork& work() const noexcept { return work_; }

 private:
  static constexpr bool text() noexcept { return kForm != WrittenForm::Converted; }
  static constexpr bool sorted() noexcept { return kForm != WrittenForm::Text; }

  // A value of no parts: its bytes, one value, no nesting.
  static WrittenSize leaf(uint64_t bytes) noexcept { return WrittenSize{bytes, 1, 0}; }

  WrittenSize of(const ArenaValue& v) {
    switch (v.kind()) {
      case ValueKind::Null:
      case ValueKind::Bool:
      case ValueKind::Number:
      case ValueKind::String: return leaf(scalar_bytes(v));
      case ValueKind::Array: return array(v);
      case ValueKind::Object: return object(v);
      case ValueKind::DateTime: {
        char buf[kDateTimeTextMax];
        return temporal(datetime_fmt(v.as_datetime(), buf), sizeof "{\"datetime\":}" - 1);
      }
      case ValueKind::Duration: {
        char buf[kDurationTextMax];
        return temporal(duration_fmt(v.as_duration(), buf), sizeof "{\"timestamp\":}" - 1);
      }
      case ValueKind::Tensor: return tensor(v.as_tensor());
    }
    return leaf(0);
  }

  // The bytes of a null, boolean, number or string.
  uint64_t scalar_bytes(const ArenaValue& v) {
    switch (v.kind()) {
      case ValueKind::Null: return text() ? 4 : 0;
      case ValueKind::Bool: return text() ? (v.as_bool() ? 4 : 5) : 0;
      case ValueKind::Number: return text() ? number_bytes(v.as_number()) : 0;
      default: return text() ? quoted(v.as_string()) : v.string_size();
    }
  }

  uint64_t number_bytes(Number n) noexcept {
    if (n.is_int()) {
      const int64_t i = n.int_value();
      return i < 0 ? 1 + decimal_digits(0 - static_cast<uint64_t>(i)) : decimal_digits(static_cast<uint64_t>(i));
    }
    if constexpr (!kExact) {
      estimated_ = true;
      return kFloatBound;
    } else {
      char buf[kJsonFloatTextMax];
      return format_json_float(n.float_value(), buf, kForm == WrittenForm::Tagged);
    }
  }

  // A date-time's or duration's text of `len` bytes: a JSON string, or in
  // the tagged form the one-member object that wraps it.
  static WrittenSize temporal(size_t len, uint64_t wrapper) noexcept {
    switch (kForm) {
      case WrittenForm::Text: return leaf(len + 2);
      case WrittenForm::Converted: return leaf(len);
      case WrittenForm::Tagged: break;
    }
    return WrittenSize{wrapper + len + 2, 2, 1};
  }

  // The bytes of the quoted JSON string of a string or key; a long one is
  // scanned once per walk once the memo is on.
  uint64_t quoted(std::string_view s) {
    if (s.size() >= kMemoStringBytes) {
      if (!memo_) plain_visit(s.data(), 0, s.size());
      if (memo_) {
        if (const WrittenSize* known = table_.find(s.data(), s.size(), kStringTag)) return known->bytes;
      }
    }
    work_.bytes += s.size();
    const uint64_t bytes = quoted_bytes(s);
    if (memo_ && s.size() >= kMemoStringBytes) table_.insert(s.data(), s.size(), kStringTag, leaf(bytes));
    return bytes;
  }

  // The byte order of two keys of an object the sorted forms sort. Keys
  // that share a long prefix are read to its end: such a comparison counts
  // as work on the bytes it may read, and once the memo is on, each pair of
  // key storages is compared once per walk (objects a template makes hold
  // the template's keys, so they compare the same pairs again and again).
  int key_order(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    if (common < kMemoStringBytes) [[likely]]
      return plain_key_order(a, b);
    // A text and itself, or a prefix of it, share all of the shorter one.
    if (a.data() == b.data()) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    // Kept with the lower address first.
    const bool swapped = a.data() > b.data();
    if (swapped) std::swap(a, b);
    if (!memo_) plain_visit(a.data(), 0, common);
    if (memo_) {
      if (const int8_t* known = key_pairs_.find(a.data(), a.size(), b.data(), b.size()))
        return swapped ? -*known : *known;
    }
    work_.bytes += common;
    const int c = plain_key_order(a, b);
    const int8_t sign = static_cast<int8_t>(c < 0 ? -1 : (c > 0 ? 1 : 0));
    if (memo_) key_pairs_.insert(a.data(), a.size(), b.data(), b.size(), sign);
    return swapped ? -sign : sign;
  }

  // {"tensor":{"dtype":NAME,"shape":[DIMS],"data":BASE64}}, its inner keys
  // sorted outside the text form: the same bytes.
  static WrittenSize tensor(const TensorView& t) {
    const uint64_t name = dtype_name(t.dtype).size();
    const uint64_t base64 = (t.byte_len + 2) / 3 * 4;
    if constexpr (kForm == WrittenForm::Converted) {
      constexpr uint64_t kKeys = sizeof "tensor" + sizeof "dtype" + sizeof "shape" + sizeof "data" - 4;
      return WrittenSize{kKeys + name + base64, 5 + t.rank, 3};
    }
    constexpr uint64_t kFrame = sizeof R"({"tensor":{"dtype":"","shape":[],"data":""}})" - 1;
    uint64_t dims = t.rank > 0 ? t.rank - 1 : 0;
    for (uint64_t i = 0; i < t.rank; ++i) dims += decimal_digits(t.shape[i]);
    return WrittenSize{kFrame + name + base64 + dims, 5 + t.rank, 3};
  }

  // Before the walk without the memo walks the container of `elements` or
  // the long text of `bytes` stored at `storage`: turns the memo on when
  // that would take the walk past its allowance, or when the storage was
  // met lately (the value shares its parts).
  void plain_visit(const void* storage, uint64_t elements, uint64_t bytes) noexcept {
    if (work_.elements + elements + (work_.bytes + bytes) / kBytesPerWork > kPlainWork) {
      memo_ = true;
      return;
    }
    ++visits_;
    if (!watching_) {
      if (visits_ <= kUnwatchedVisits && bytes == 0) return;
      recent_.fill(nullptr);
      watching_ = true;
    }
    const size_t slot = static_cast<size_t>((reinterpret_cast<uintptr_t>(storage) * 0x9E3779B97F4A7C15ull) >> 58);
    if (recent_[slot] == storage) memo_ = true;
    recent_[slot] = storage;
  }

  // Adds a child's size into its container's, `size`, which starts as the
  // container's own frame.
  static void merge(WrittenSize& size, const WrittenSize& child) noexcept {
    size.bytes = add(size.bytes, child.bytes);
    size.values = add(size.values, child.values);
    size.nesting = std::max(size.nesting, add(child.nesting, 1));
  }

  // Adds element or member value `v` into its container's size: scalars
  // straight in, the rest measured on their own.
  void add_child(WrittenSize& size, const ArenaValue& v) {
    switch (v.kind()) {
      case ValueKind::Null:
      case ValueKind::Bool:
      case ValueKind::Number:
      case ValueKind::String:
        size.bytes = add(size.bytes, scalar_bytes(v));
        size.values = add(size.values, 1);
        return;
      default: return merge(size, of(v));
    }
  }

  static constexpr uint64_t kStringTag = 0;
  static constexpr uint64_t kArrayTag = 1;
  static constexpr uint64_t kObjectTag = 2;

  template <class Measured>
  WrittenSize container(const void* storage, uint64_t len, uint64_t kind, Measured measured) {
    if (!memo_) plain_visit(storage, len, 0);
    if (memo_) {
      if (const WrittenSize* known = table_.find(storage, len, kind)) return *known;
    }
    if (watch_.exhausted()) return {};
    work_.elements += len;
    const WrittenSize size = measured();
    // A container is never met inside itself, so one the memo turned on
    // within is not in the table yet.
    if (memo_ && !watch_.hit()) table_.insert(storage, len, kind, size);
    return size;
  }

  WrittenSize array(const ArenaValue& v) {
    const size_t n = v.array_size();
    if (n == 0) return WrittenSize{text() ? 2u : 0u, 1, 1};
    return container(v.array_data(), n, kArrayTag, [&] {
      // Brackets and the commas between the elements.
      WrittenSize size{text() ? n + 1 : 0, 1, 1};
      for (const ArenaValue& e : v.as_array()) add_child(size, e);
      return size;
    });
  }

  // Per member its key and a colon, and its value.
  void add_member(WrittenSize& size, const ObjectEntry& e) {
    size.bytes = add(size.bytes, text() ? quoted(e.key()) + 1 : e.key().size());
    add_child(size, e.value);
  }

  WrittenSize object(const ArenaValue& v) {
    const size_t n = v.object_size();
    if (n == 0) return WrittenSize{text() ? 2u : 0u, 1, 1};
    return container(v.object_data(), n, kObjectTag, [&] {
      // Braces and the commas between the members.
      const ObjectEntry* entries = v.object_data();
      const auto order = [this](std::string_view a, std::string_view b) { return key_order(a, b); };
      if (!sorted() || keys_ascending_by(entries, n, order)) {
        WrittenSize size{text() ? n + 1 : 0, 1, 1};
        for (size_t i = 0; i < n; ++i) add_member(size, entries[i]);
        return size;
      }
      const size_t from = order_.size();
      append_sorted_kept_entries(entries, n, order_, order);
      const size_t to = order_.size();
      WrittenSize size{text() ? to - from + 1 : 0, 1, 1};
      for (size_t i = from; i < to; ++i) add_member(size, entries[order_[i]]);
      order_.resize(from);
      return size;
    });
  }

  bool memo_ = false;
  bool watching_ = false;
  bool estimated_ = false;
  size_t visits_ = 0;
  MeasureWork work_;
  std::array<const void*, 64> recent_;  // storages met lately, by a hash of their address, once watching_
  StorageMemo<WrittenSize> table_;
  StoragePairMemo<int8_t> key_pairs_;  // the order of two long keys, once the memo is on
  std::vector<uint32_t> order_;  // the kept entries of the objects being measured, innermost last
  StackWatch watch_;
};

SizeVerdict judge(const WrittenSize& size, const SizeLimits& limits) noexcept {
  if (size.nesting > limits.nesting) return SizeVerdict::TooDeep;
  if (size.values > limits.values) return SizeVerdict::TooMany;
  if (size.bytes > limits.bytes) return SizeVerdict::TooLong;
  return SizeVerdict::Within;
}

}  // namespace

bool keys_strictly_ascending(const ObjectEntry* entries, size_t n) noexcept {
  return keys_ascending_by(entries, n, plain_key_order);
}

void KeptEntries::append_to(const ObjectEntry* entries, size_t n, std::vector<uint32_t>& order) {
  if (keys_strictly_ascending(entries, n)) {
    for (size_t i = 0; i < n; ++i) order.push_back(static_cast<uint32_t>(i));
    return;
  }
  if (n < kMemoisedEntries) return append_sorted_kept_entries(entries, n, order, plain_key_order);
  const Run* known = memo_.find(entries, n, 0);
  if (known == nullptr) {
    const size_t from = orders_.size();
    append_sorted_kept_entries(entries, n, orders_, plain_key_order);
    memo_.insert(entries, n, 0, Run{from, orders_.size() - from});
    known = memo_.find(entries, n, 0);
  }
  const auto first = orders_.begin() + static_cast<ptrdiff_t>(known->from);
  order.insert(order.end(), first, first + static_cast<ptrdiff_t>(known->count));
}

void append_kept_entries(const ObjectEntry* entries, size_t n, std::vector<uint32_t>& order) {
  if (keys_ascending_by(entries, n, plain_key_order)) {
    for (size_t i = 0; i < n; ++i) order.push_back(static_cast<uint32_t>(i));
    return;
  }
  append_sorted_kept_entries(entries, n, order, plain_key_order);
}

namespace {

// A measurement's size, whether it met the stack's end, and whether a
// float's text was bounded instead of formatted.
struct Measured {
  ExactSize exact;
  bool estimated = false;
};

template <WrittenForm kForm, bool kExact>
Measured measure_as(const ArenaValue& v, MeasureWork* work) {
  Measure<kForm, kExact> m;
  Measured out;
  out.exact.size = m.run(v);
  out.exact.stack_exhausted = m.stack_hit();
  out.estimated = m.estimated();
  if (work != nullptr) *work = m.work();
  return out;
}

template <bool kExact>
Measured measure(const ArenaValue& v, WrittenForm form, MeasureWork* work = nullptr) {
  switch (form) {
    case WrittenForm::Text: return measure_as<WrittenForm::Text, kExact>(v, work);
    case WrittenForm::Converted: return measure_as<WrittenForm::Converted, kExact>(v, work);
    case WrittenForm::Tagged: break;
  }
  return measure_as<WrittenForm::Tagged, kExact>(v, work);
}

}  // namespace

SizeVerdict check_written_size(const ArenaValue& v, WrittenForm form, const SizeLimits& limits) {
  // Floats are estimated first; their texts are formatted only when the
  // estimate passes the byte limit.
  const Measured estimate = measure<false>(v, form);
  if (estimate.exact.stack_exhausted) return SizeVerdict::StackExhausted;
  const SizeVerdict verdict = judge(estimate.exact.size, limits);
  if (verdict != SizeVerdict::TooLong || !estimate.estimated) return verdict;
  const ExactSize exact = measure<true>(v, form).exact;
  if (exact.stack_exhausted) return SizeVerdict::StackExhausted;
  return judge(exact.size, limits);
}

ExactSize exact_written_size(const ArenaValue& v, WrittenForm form, MeasureWork* work) {
  return measure<true>(v, form, work).exact;
}

}  // namespace keldra

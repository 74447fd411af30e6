#include "value/parser.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "value/json_reader_core.h"

namespace keldra {
namespace {

// A stack of trivially copyable records in plain heap memory.
template <class T>
class PodStack {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PodStack() = default;
  PodStack(const PodStack&) = delete;
  PodStack& operator=(const PodStack&) = delete;
  ~PodStack() { std::free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return cap_; }
  T* data() { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  void push(const T& v) {
    if (size_ == cap_) grow();
    ::new (static_cast<void*>(data_ + size_++)) T(v);
  }
  void truncate(size_t n) { size_ = n; }
  void release() {
    std::free(data_);
    data_ = nullptr;
    size_ = cap_ = 0;
  }

 private:
  void grow() {
    size_t next = cap_ ? cap_ * 2 : 256;
    void* p = std::realloc(static_cast<void*>(data_), next * sizeof(T));
    if (!p) throw OutOfMemory();
    data_ = static_cast<T*>(p);
    cap_ = next;
  }
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// Containers collect their children on scratch stacks (values, and the keys
// of object members) and are copied into exact-size arena runs when they
// close, so no arena space is lost to spare capacity. The stacks are kept
// per thread between calls.
struct Scratch {
  PodStack<ArenaValue> values;
  PodStack<std::string_view> keys;
  std::string text;
  bool busy = false;
};

struct ArenaBuilder {
  struct Mark {
    size_t values, keys;
  };

  Arena& arena;
  Scratch& s;

  Mark mark() { return {s.values.size(), s.keys.size()}; }
  void push_null() { s.values.push(ArenaValue::null()); }
  void push_bool(bool b) { s.values.push(ArenaValue::boolean(b)); }
  void push_int(int64_t i) { s.values.push(ArenaValue::integer(i)); }
  bool push_float(double d) {
    s.values.push(ArenaValue::float64(d));
    return true;
  }
  bool push_wide_integer(const char* first, const char* last) {
    double d;
    return parse_decimal_double(first, last, d) && push_float(d);
  }
  std::string_view text(const char* p, size_t n, bool borrowed) {
    return borrowed ? std::string_view(p, n) : arena.copy_text(std::string_view(p, n));
  }
  void push_string(const char* p, size_t n, bool borrowed) { s.values.push(ArenaValue::string(text(p, n, borrowed))); }
  void push_key(const char* p, size_t n, bool borrowed) { s.keys.push(text(p, n, borrowed)); }

  void end_array(Mark m) {
    const size_t n = s.values.size() - m.values;
    if (n == 0) {
      s.values.push(*static_empty_array());
      return;
    }
    ArenaValue* run = arena.alloc_array<ArenaValue>(n);
    std::memcpy(static_cast<void*>(run), s.values.data() + m.values, n * sizeof(ArenaValue));
    s.values.truncate(m.values);
    s.values.push(ArenaValue::array(run, n));
  }

  void end_object(Mark m) {
    const size_t n = s.keys.size() - m.keys;
    if (n == 0) {
      s.values.push(*static_empty_object());
      return;
    }
    ObjectEntry* run = arena.alloc_array<ObjectEntry>(n);
    const ArenaValue* values = s.values.data() + m.values;
    const std::string_view* keys = s.keys.data() + m.keys;
    for (size_t i = 0; i < n; ++i) ::new (static_cast<void*>(run + i)) ObjectEntry(keys[i], values[i]);
    s.values.truncate(m.values);
    s.keys.truncate(m.keys);
    s.values.push(ArenaValue::object(run, n));
  }
};

thread_local Scratch tls_scratch;

// Lends the thread's scratch stacks for one read and empties them on every
// exit (an allocation failure included); very large stacks are not kept.
class ScratchLease {
 public:
  ScratchLease() : s_(tls_scratch.busy ? own_ : tls_scratch) { s_.busy = true; }
  ~ScratchLease() {
    constexpr size_t kKeep = size_t{1} << 16;
    if (s_.values.capacity() > kKeep) s_.values.release();
    if (s_.keys.capacity() > kKeep) s_.keys.release();
    if (s_.text.capacity() > kKeep) std::string().swap(s_.text);
    s_.values.truncate(0);
    s_.keys.truncate(0);
    s_.busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return s_; }

 private:
  Scratch own_;
  Scratch& s_;
};

}  // namespace

Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena) {
  ScratchLease lease;
  ArenaBuilder b{arena, lease.get()};
  detail::JsonReader<ArenaBuilder> r(text.data(), text.size(), b, lease.get().text);
  if (!r.parse()) return unexpected(r.error());
  return lease.get().values[0];
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v);
}

}  // namespace keldra

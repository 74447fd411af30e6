#include "value/parser.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "value/json_reader_core.h"

namespace keldra {
namespace {

// A stack of trivially copyable records in plain heap memory; pushing hands
// out an uninitialised slot by index.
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
  size_t push() {
    if (size_ == cap_) grow();
    return size_++;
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

// Containers collect their children on two scratch stacks and are copied into
// exact-size arena runs when they close, so no arena space is lost to spare
// capacity. The stacks are kept per thread between calls.
struct Scratch {
  PodStack<ArenaValue> items;
  PodStack<ObjectEntry> entries;
  std::string text;
  bool busy = false;
};

struct ArenaBuilder {
  // An index into `items`, or into `entries` with the top bit set.
  using Slot = size_t;
  using Key = std::string_view;
  static constexpr Slot kEntry = size_t{1} << (sizeof(size_t) * 8 - 1);

  Arena& arena;
  Scratch& s;

  ArenaValue& at(Slot slot) { return slot & kEntry ? s.entries[slot & ~kEntry].value : s.items[slot]; }

  Slot root_slot() { return s.items.push(); }
  void make_null(Slot slot) { at(slot) = ArenaValue::null(); }
  void make_bool(Slot slot, bool b) { at(slot) = ArenaValue::boolean(b); }
  void make_int(Slot slot, int64_t i) { at(slot) = ArenaValue::integer(i); }
  bool make_float(Slot slot, double d) {
    at(slot) = ArenaValue::float64(d);
    return true;
  }
  bool make_wide_integer(Slot slot, const char* first, const char* last) {
    double d;
    if (!parse_decimal_double(first, last, d)) return false;
    at(slot) = ArenaValue::float64(d);
    return true;
  }
  std::string_view text(const char* p, size_t n, bool borrowed) {
    return borrowed ? std::string_view(p, n) : arena.copy_text(std::string_view(p, n));
  }
  void make_string(Slot slot, const char* p, size_t n, bool borrowed) {
    at(slot) = ArenaValue::string(text(p, n, borrowed));
  }
  Key make_key(const char* p, size_t n, bool borrowed) { return text(p, n, borrowed); }

  size_t array_mark() { return s.items.size(); }
  Slot array_push() { return s.items.push(); }
  // Moves the records above `mark` into an exact-size arena run.
  template <class T>
  const T* take_run(PodStack<T>& stack, size_t mark) {
    const size_t n = stack.size() - mark;
    T* run = arena.alloc_array<T>(n);
    std::memcpy(static_cast<void*>(run), stack.data() + mark, n * sizeof(T));
    stack.truncate(mark);
    return run;
  }

  void make_array(Slot slot, size_t mark) {
    const size_t n = s.items.size() - mark;
    at(slot) = n == 0 ? *static_empty_array() : ArenaValue::array(take_run(s.items, mark), n);
  }

  size_t object_mark() { return s.entries.size(); }
  Slot object_push(Key&& k) {
    size_t i = s.entries.push();
    s.entries[i].key_ptr = k.data();
    s.entries[i].key_len = k.size();
    return i | kEntry;
  }
  void make_object(Slot slot, size_t mark) {
    const size_t n = s.entries.size() - mark;
    at(slot) = n == 0 ? *static_empty_object() : ArenaValue::object(take_run(s.entries, mark), n);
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
    if (s_.items.capacity() > kKeep) s_.items.release();
    if (s_.entries.capacity() > kKeep) s_.entries.release();
    if (s_.text.capacity() > kKeep) std::string().swap(s_.text);
    s_.items.truncate(0);
    s_.entries.truncate(0);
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
  return lease.get().items[0];
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v);
}

}  // namespace keldra

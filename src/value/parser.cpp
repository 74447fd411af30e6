#include "value/parser.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "value/json_reader_core.h"

namespace keldra {
namespace {

// Heap storage for the reader's stack of 8-byte aligned records: every value
// finished and every key read, in text order, until their container closes.
// A key (pointer, length) followed by its value has the layout of an
// ObjectEntry, so an object's members lie on the stack exactly as the arena
// run will hold them, and an array's elements likewise.
class ScratchStack {
 public:
  ScratchStack() = default;
  ScratchStack(const ScratchStack&) = delete;
  ScratchStack& operator=(const ScratchStack&) = delete;
  ~ScratchStack() { std::free(data_); }

  char* data() const { return data_; }
  size_t capacity() const { return cap_; }
  // Doubles the room, keeping the contents.
  void grow() {
    size_t next = cap_ ? cap_ * 2 : 8192;
    void* p = std::realloc(data_, next);
    if (!p) throw OutOfMemory();
    data_ = static_cast<char*>(p);
    cap_ = next;
  }
  void release() {
    std::free(data_);
    data_ = nullptr;
    cap_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t cap_ = 0;
};

struct KeyRecord {
  const char* ptr;
  uint64_t len;
};
static_assert(sizeof(KeyRecord) + sizeof(ArenaValue) == sizeof(ObjectEntry) &&
              offsetof(ObjectEntry, key_ptr) == offsetof(KeyRecord, ptr) &&
              offsetof(ObjectEntry, key_len) == offsetof(KeyRecord, len) &&
              offsetof(ObjectEntry, value) == sizeof(KeyRecord));

// Containers are copied from the scratch stack into exact-size arena runs
// when they close, so no arena space is lost to spare capacity. The stack's
// storage is kept per thread between calls.
struct Scratch {
  ScratchStack stack;
  std::string text;
  bool busy = false;
};

class ArenaBuilder {
 public:
  using Mark = size_t;

  ArenaBuilder(Arena& arena, ScratchStack& storage, bool copy_strings)
      : arena_(arena),
        storage_(storage),
        base_(storage.data()),
        top_(base_),
        limit_(base_ + storage.capacity()),
        copy_strings_(copy_strings) {}

  Mark mark() const { return static_cast<size_t>(top_ - base_); }
  void push_null() { put(ArenaValue::null()); }
  void push_bool(bool b) { put(ArenaValue::boolean(b)); }
  void push_int(int64_t i) { put(ArenaValue::integer(i)); }
  bool push_float(double d) {
    put(ArenaValue::float64(d));
    return true;
  }
  bool push_wide_integer(const char* first, const char* last) {
    double d;
    return parse_decimal_double(first, last, d) && push_float(d);
  }
  void push_string(const char* p, size_t n, bool borrowed) { put(ArenaValue::string(text(p, n, borrowed))); }
  void push_key(const char* p, size_t n, bool borrowed) {
    const std::string_view k = text(p, n, borrowed);
    ::new (slot(sizeof(KeyRecord))) KeyRecord{k.data(), k.size()};
  }

  void end_array(Mark m) {
    const size_t n = (mark() - m) / sizeof(ArenaValue);
    put(n == 0 ? *static_empty_array() : ArenaValue::array(take_run<ArenaValue>(m, n), n));
  }
  void end_object(Mark m) {
    const size_t n = (mark() - m) / sizeof(ObjectEntry);
    put(n == 0 ? *static_empty_object() : ArenaValue::object(take_run<ObjectEntry>(m, n), n));
  }

  // The value read: the only record left once the text is read.
  const ArenaValue& result() const { return *std::launder(reinterpret_cast<const ArenaValue*>(base_)); }

 private:
  std::string_view text(const char* p, size_t n, bool borrowed) {
    return borrowed && !copy_strings_ ? std::string_view(p, n) : arena_.copy_text(std::string_view(p, n));
  }
  // Room for one record on top of the stack.
  void* slot(size_t size) {
    if (static_cast<size_t>(limit_ - top_) < size) grow();
    void* s = top_;
    top_ += size;
    return s;
  }
  void put(const ArenaValue& v) { ::new (slot(sizeof(ArenaValue))) ArenaValue(v); }
  [[gnu::noinline]] void grow() {
    const size_t used = mark();
    storage_.grow();
    base_ = storage_.data();
    top_ = base_ + used;
    limit_ = base_ + storage_.capacity();
  }
  // The records above `m` as an exact-size arena run of n T.
  template <class T>
  T* take_run(Mark m, size_t n) {
    T* run = arena_.alloc_array<T>(n);
    copy_records(run, base_ + m, n * sizeof(T));
    top_ = base_ + m;
    return run;
  }
  // Small runs (most containers) are copied in 16-byte moves, the last one
  // ending at the run's end; larger ones by memcpy.
  static void copy_records(void* dst, const char* src, size_t bytes) {
    char* d = static_cast<char*>(dst);
    if (bytes > 128) {
      std::memcpy(d, src, bytes);
      return;
    }
    // bytes >= 24: one record at least.
    char block[16];
    for (size_t i = 0; i + 16 < bytes; i += 16) {
      std::memcpy(block, src + i, 16);
      std::memcpy(d + i, block, 16);
    }
    std::memcpy(block, src + bytes - 16, 16);
    std::memcpy(d + bytes - 16, block, 16);
  }

  Arena& arena_;
  ScratchStack& storage_;
  char* base_;
  char* top_;
  char* limit_;
  bool copy_strings_;
};

thread_local Scratch tls_scratch;

// Lends the thread's scratch stacks for one read and empties them on every
// exit (an allocation failure included); very large stacks are not kept.
class ScratchLease {
 public:
  ScratchLease() : s_(tls_scratch.busy ? own_ : tls_scratch) { s_.busy = true; }
  ~ScratchLease() {
    constexpr size_t kKeepStack = size_t{1} << 20;  // some 40,000 pending values
    constexpr size_t kKeepText = size_t{1} << 16;
    if (s_.stack.capacity() > kKeepStack) s_.stack.release();
    if (s_.text.capacity() > kKeepText) std::string().swap(s_.text);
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

namespace {

Expected<ArenaValue, JsonParseError> parse_into(std::string_view text, Arena& arena, bool copy_strings) {
  ScratchLease lease;
  detail::JsonReader<ArenaBuilder> r(text.data(), text.size(), lease.get().text, arena, lease.get().stack,
                                     copy_strings);
  if (!r.parse()) return unexpected(r.error());
  return r.builder().result();
}

}  // namespace

Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena) {
  return parse_into(text, arena, false);
}

Expected<ArenaValue, JsonParseError> parse_json_arena_copying(std::string_view text, Arena& arena) {
  return parse_into(text, arena, true);
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text, WatchArg watch) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v, *watch);
}

}  // namespace keldra

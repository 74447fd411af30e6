#include "value/parser.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "value/json_reader_core.h"
#include "value/key_index.h"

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

// The copies of short strings made so far in one read, found by their bytes:
// documents repeat their keys (and many short values) thousands of times, and
// one copy in the arena serves every occurrence. Direct-mapped, so the work
// per string is fixed and a collision only costs a copy; an entry counts only
// in the read whose number it carries, so nothing is cleared between reads.
class ShortTexts {
 public:
  static constexpr size_t kMaxLen = 16;

  // Starts a read: the entries of earlier reads stop counting.
  void begin_read() noexcept {
    if (++read_ == 0) {
      for (Entry& e : entries_) e = Entry{};
      read_ = 1;
    }
  }

  // The n bytes at p (1 <= n <= kMaxLen) in `arena`: an earlier copy of the
  // same bytes in this read, or a new one.
  std::string_view copy(const char* p, size_t n, Arena& arena) {
    // Two words that hold every byte of the text (overlapping where it is
    // short), so with the length they tell two texts apart exactly.
    uint64_t lo;
    uint64_t hi = 0;
    if (n >= 8) {
      lo = load<uint64_t>(p);
      hi = load<uint64_t>(p + n - 8);
    } else if (n >= 4) {
      lo = load<uint32_t>(p) | uint64_t{load<uint32_t>(p + n - 4)} << 32;
    } else {
      lo = uint64_t{static_cast<unsigned char>(p[0])} | uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8 |
           uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    const uint64_t h = (lo * 0x9E3779B97F4A7C15ull) ^ ((hi + n) * 0xC2B2AE3D27D4EB4Full);
    Entry& e = entries_[h >> (64 - kBits)];
    if (e.read == read_ && e.len == n && e.lo == lo && e.hi == hi) return {e.ptr, n};
    char* d = static_cast<char*>(arena.alloc(n, 1));
    if (n >= 8) {
      std::memcpy(d, p, 8);
      std::memcpy(d + n - 8, p + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, p, 4);
      std::memcpy(d + n - 4, p + n - 4, 4);
    } else {
      d[0] = p[0];
      d[n >> 1] = p[n >> 1];
      d[n - 1] = p[n - 1];
    }
    e = Entry{lo, hi, d, static_cast<uint32_t>(n), read_};
    return {d, n};
  }

 private:
  static constexpr int kBits = 9;
  struct Entry {
    uint64_t lo = 0;
    uint64_t hi = 0;
    const char* ptr = nullptr;
    uint32_t len = 0;
    uint32_t read = 0;
  };
  template <class T>
  static T load(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  Entry entries_[size_t{1} << kBits];
  uint32_t read_ = 0;
};

// Containers are copied from the scratch stack into exact-size arena runs
// when they close, so no arena space is lost to spare capacity. The stack's
// storage is kept per thread between calls, and so is the table of short
// copies (made on the first read that copies its strings).
struct Scratch {
  ScratchStack stack;
  std::string text;
  std::unique_ptr<ShortTexts> short_texts;
  bool busy = false;
};

class ArenaBuilder {
 public:
  using Mark = size_t;

  // With `short_texts`, every string and key is copied into the arena, short
  // ones once per distinct text; without, only those decoded from escapes.
  ArenaBuilder(Arena& arena, ScratchStack& storage, ShortTexts* short_texts, KeyIndexing indexing)
      : arena_(arena),
        storage_(storage),
        base_(storage.data()),
        top_(base_),
        limit_(base_ + storage.capacity()),
        short_texts_(short_texts),
        indexing_(indexing) {}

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
    if (key_indexable(n)) [[unlikely]]
      return put(wide_object(m, n));
    put(n == 0 ? *static_empty_object() : ArenaValue::object(take_run<ObjectEntry>(m, n), n));
  }

  // The value read: the only record left once the text is read.
  const ArenaValue& result() const { return *std::launder(reinterpret_cast<const ArenaValue*>(base_)); }

 private:
  std::string_view text(const char* p, size_t n, bool borrowed) {
    if (short_texts_ == nullptr) return borrowed ? std::string_view(p, n) : arena_.copy_text(std::string_view(p, n));
    if (n - 1 < ShortTexts::kMaxLen) return short_texts_->copy(p, n, arena_);
    return arena_.copy_text(std::string_view(p, n));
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
  // A wide object's run, with its key index header in front.
  [[gnu::noinline]] ArenaValue wide_object(Mark m, size_t n) {
    ObjectEntry* entries = alloc_key_indexed_entries(arena_, n, indexing_);
    copy_records(entries, base_ + m, n * sizeof(ObjectEntry));
    top_ = base_ + m;
    if (indexing_ == KeyIndexing::Eager) build_key_index(arena_, entries, n);
    return ArenaValue::key_indexed_object(entries, n);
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
  ShortTexts* short_texts_;
  KeyIndexing indexing_;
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

Expected<ArenaValue, JsonParseError> parse_into(std::string_view text, Arena& arena, bool copy_strings,
                                                KeyIndexing indexing) {
  ScratchLease lease;
  Scratch& s = lease.get();
  ShortTexts* short_texts = nullptr;
  if (copy_strings) {
    if (!s.short_texts) s.short_texts = std::make_unique<ShortTexts>();
    short_texts = s.short_texts.get();
    short_texts->begin_read();
  }
  detail::JsonReader<ArenaBuilder> r(text.data(), text.size(), s.text, arena, s.stack, short_texts, indexing);
  if (!r.parse()) return unexpected(r.error());
  return r.builder().result();
}

}  // namespace

Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena, KeyIndexing indexing) {
  return parse_into(text, arena, false, indexing);
}

Expected<ArenaValue, JsonParseError> parse_json_arena_copying(std::string_view text, Arena& arena,
                                                              KeyIndexing indexing) {
  return parse_into(text, arena, true, indexing);
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text, WatchArg watch) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v, *watch);
}

}  // namespace keldra

#include "value/parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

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

  // The n bytes at p (1 <= n <= kMaxLen) in `room`: an earlier copy of the
  // same bytes in this read, or a new one (empty when the room is full).
  template <class Room>
  std::string_view copy(const char* p, size_t n, Room& room) {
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
    if (e.read == read_ && e.len == n && e.lo == lo && e.hi == hi) {
      if (Room::kCanFill && e.ptr == nullptr) return {};
      return {e.ptr, n};
    }
    char* d = room.text(n);
    if (Room::kCanFill && d == nullptr) {
      // Counted once, as where it fits, so that the read tells what it needs.
      e = Entry{lo, hi, nullptr, static_cast<uint32_t>(n), read_};
      return {};
    }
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

// Where a read puts its runs (8-byte records, in multiples of 8 bytes) and
// its copied strings: an arena, or the regions of parse_json_regions and
// parse_json_shared, filled from their starts (and the shared block's end).
// Regions may run out (`kCanFill`): `run` and `text` then answer null,
// nothing more is written, and the read's value is not to be used; the
// bytes asked for are still counted, so the read tells what it needs.
class ArenaRoom {
 public:
  static constexpr bool kCanFill = false;
  explicit ArenaRoom(Arena& arena) noexcept : arena_(arena) {}
  void* run(size_t bytes) { return arena_.alloc(bytes, 8); }
  char* text(size_t bytes) { return static_cast<char*>(arena_.alloc(bytes, 1)); }
  // A lazy index is built by the lookups, in this arena.
  Arena* lazy_index_arena(KeyIndexing indexing) noexcept { return indexing == KeyIndexing::Lazy ? &arena_ : nullptr; }
  void build_index(const ObjectEntry* entries, size_t n) { build_key_index(arena_, entries, n); }

 private:
  Arena& arena_;
};

// A region's object index, built in its own room: the bytes stay taken
// (and counted) where the build gives up on keys that collide, so a read
// takes the same bytes wherever its memory lies.
template <class Room>
void index_into(Room& room, const ObjectEntry* entries, size_t n) noexcept {
  const size_t bytes = key_index_bytes(n);
  if (void* memory = room.run(bytes)) (void)build_key_index_at(memory, entries, n);
}

class RegionsRoom {
 public:
  static constexpr bool kCanFill = true;
  explicit RegionsRoom(const JsonRegions& r) noexcept
      : runs_{r.runs, r.runs_bytes}, texts_{r.strings, r.strings_bytes} {}
  void* run(size_t bytes) noexcept { return take(runs_, bytes); }
  char* text(size_t bytes) noexcept { return take(texts_, bytes); }
  Arena* lazy_index_arena(KeyIndexing) noexcept { return nullptr; }
  void build_index(const ObjectEntry* entries, size_t n) noexcept { index_into(*this, entries, n); }
  RegionsFill fill() const noexcept { return {runs_.used, texts_.used, fit_}; }

 private:
  struct Region {
    char* begin;
    size_t bytes;
    size_t used = 0;
  };
  char* take(Region& r, size_t bytes) noexcept {
    const size_t at = r.used;
    r.used += bytes;
    if (!fit_ || r.used > r.bytes) {
      fit_ = false;
      return nullptr;
    }
    return r.begin + at;
  }

  Region runs_;
  Region texts_;
  bool fit_ = true;
};

// One block shared by the runs, from its start upward, and the copied
// strings, from its end downward, which run out of room where they meet.
class SharedRoom {
 public:
  static constexpr bool kCanFill = true;
  SharedRoom(char* block, size_t bytes) noexcept : begin_(block), bytes_(bytes) {}
  void* run(size_t bytes) noexcept {
    const size_t at = runs_;
    runs_ += bytes;
    return fits() ? begin_ + at : nullptr;
  }
  char* text(size_t bytes) noexcept {
    texts_ += bytes;
    return fits() ? begin_ + bytes_ - texts_ : nullptr;
  }
  Arena* lazy_index_arena(KeyIndexing) noexcept { return nullptr; }
  void build_index(const ObjectEntry* entries, size_t n) noexcept { index_into(*this, entries, n); }
  RegionsFill fill() const noexcept { return {runs_, texts_, fit_}; }

 private:
  bool fits() noexcept {
    fit_ = fit_ && runs_ + texts_ <= bytes_;
    return fit_;
  }

  char* begin_;
  size_t bytes_;
  size_t runs_ = 0;
  size_t texts_ = 0;
  bool fit_ = true;
};

// Containers are copied from the scratch stack into exact-size runs when
// they close, so no space is lost to spare capacity. The stack's storage is
// kept per thread between calls, and so is the table of short copies (made
// on the first read that copies its strings).
struct Scratch {
  ScratchStack stack;
  std::string text;
  std::unique_ptr<ShortTexts> short_texts;
  bool busy = false;
};

template <class Room>
class ArenaBuilder {
 public:
  using Mark = size_t;

  // With `short_texts`, every string and key is copied into the room, short
  // ones once per distinct text; without, only those decoded from escapes.
  ArenaBuilder(Room& room, ScratchStack& storage, ShortTexts* short_texts, KeyIndexing indexing)
      : room_(room),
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
    if (short_texts_ == nullptr && borrowed) return {p, n};
    if (n == 0) return {"", 0};
    if (short_texts_ != nullptr && n <= ShortTexts::kMaxLen) return short_texts_->copy(p, n, room_);
    char* d = room_.text(n);
    if (Room::kCanFill && d == nullptr) return {};
    std::memcpy(d, p, n);
    return {d, n};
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
  // The records above `m` as an exact-size run of n T.
  template <class T>
  T* take_run(Mark m, size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 8 && sizeof(T) % 8 == 0);
    T* run = static_cast<T*>(room_.run(n * sizeof(T)));
    if (!Room::kCanFill || run != nullptr) copy_records(run, base_ + m, n * sizeof(T));
    top_ = base_ + m;
    return run;
  }
  // A wide object's run, with its key index header in front, and the index
  // where it is built now.
  [[gnu::noinline]] ArenaValue wide_object(Mark m, size_t n) {
    void* block = room_.run(key_indexed_entries_bytes(n));
    top_ = base_ + m;
    if (Room::kCanFill && block == nullptr) {
      if (indexing_ == KeyIndexing::Eager) (void)room_.run(key_index_bytes(n));
      return *static_empty_object();
    }
    ObjectEntry* entries = key_indexed_entries_at(block, room_.lazy_index_arena(indexing_));
    copy_records(entries, base_ + m, n * sizeof(ObjectEntry));
    if (indexing_ == KeyIndexing::Eager) room_.build_index(entries, n);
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

  Room& room_;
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

template <class Room>
Expected<ArenaValue, JsonParseError> parse_into(std::string_view text, Room& room, bool copy_strings,
                                                KeyIndexing indexing) {
  ScratchLease lease;
  Scratch& s = lease.get();
  ShortTexts* short_texts = nullptr;
  if (copy_strings) {
    if (!s.short_texts) s.short_texts = std::make_unique<ShortTexts>();
    short_texts = s.short_texts.get();
    short_texts->begin_read();
  }
  detail::JsonReader<ArenaBuilder<Room>> r(text.data(), text.size(), s.text, room, s.stack, short_texts, indexing);
  if (!r.parse()) return unexpected(r.error());
  return r.builder().result();
}

}  // namespace

Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena, KeyIndexing indexing) {
  ArenaRoom room(arena);
  return parse_into(text, room, false, indexing);
}

Expected<ArenaValue, JsonParseError> parse_json_arena_copying(std::string_view text, Arena& arena,
                                                              KeyIndexing indexing) {
  ArenaRoom room(arena);
  return parse_into(text, room, true, indexing);
}

// Each byte of a run is charged to bytes of the text, no byte more than
// 12: an array's 24 bytes an element to the element's first byte and to the
// comma or bracket after it; an object's 40 bytes a member to its key's two
// quotes, its colon, its value's first byte and the comma or brace after it
// (8 a byte); a wide object's header and index, under 12 bytes a member and
// 56 more (key_index_bytes), to the same five bytes (under 10.6 a byte with
// 64 members or more). A copied string takes no more bytes than its text,
// as an escape never decodes longer than it is written.
size_t json_runs_bound(size_t length) noexcept {
  constexpr size_t kPerByte = 12;
  return length > SIZE_MAX / kPerByte ? SIZE_MAX : length * kPerByte;
}

Expected<ArenaValue, JsonParseError> parse_json_regions(std::string_view text, const JsonRegions& regions,
                                                        RegionsFill& fill) {
  RegionsRoom room(regions);
  auto v = parse_into(text, room, true, KeyIndexing::Eager);
  fill = room.fill();
  return v;
}

Expected<ArenaValue, JsonParseError> parse_json_shared(std::string_view text, char* block, size_t bytes,
                                                       RegionsFill& fill) {
  SharedRoom room(block, bytes);
  auto v = parse_into(text, room, true, KeyIndexing::Eager);
  fill = room.fill();
  return v;
}

namespace {

// Moves an address that lies in the range by the range's distance.
class Move {
 public:
  explicit Move(const RegionMove& m) noexcept
      : from_(reinterpret_cast<uintptr_t>(m.from)),
        bytes_(m.bytes),
        by_(reinterpret_cast<uintptr_t>(m.to) - reinterpret_cast<uintptr_t>(m.from)) {}
  template <class T>
  T* operator()(T* p) const noexcept {
    const auto a = reinterpret_cast<uintptr_t>(p);
    return a - from_ < bytes_ ? reinterpret_cast<T*>(a + by_) : p;
  }

 private:
  uintptr_t from_;
  size_t bytes_;
  uintptr_t by_;  // modulo 2^64
};

}  // namespace

void relocate_json_value(ArenaValue& value, const RegionMove& runs, const RegionMove& strings) {
  const Move run(runs);
  const Move text(strings);
  // The open runs, each after its own address moved, with the next item to
  // visit: a stack as deep as the value is nested, on the heap only past
  // what most values need.
  struct Open {
    ArenaValue* items;  // null for an object's entries
    ObjectEntry* entries;
    size_t n;
    size_t next;
  };
  constexpr size_t kInline = 32;
  Open inline_open[kInline];
  std::vector<Open> deeper;
  size_t depth = 0;
  // Moves the value's own address; a non-empty container is opened.
  auto enter = [&](ArenaValue& v) {
    Open o;
    if (v.is_string()) {
      v = ArenaValue::string(text(v.string_data()), v.string_size());
      return;
    }
    if (v.is_array() && v.array_size() != 0) {
      v = ArenaValue::array(run(v.array_data()), v.array_size());
      o = {const_cast<ArenaValue*>(v.array_data()), nullptr, v.array_size(), 0};
    } else if (v.is_object() && v.object_size() != 0) {
      const ObjectEntry* entries = run(v.object_data());
      if (v.object_has_key_index()) {
        // The index lies in the runs too; its slots hold positions, not addresses.
        KeyIndexHeader& header = key_index_header(entries);
        header.index = run(header.index);
        v = ArenaValue::key_indexed_object(entries, v.object_size());
      } else {
        v = ArenaValue::object(entries, v.object_size());
      }
      o = {nullptr, const_cast<ObjectEntry*>(entries), v.object_size(), 0};
    } else {
      return;
    }
    if (depth < kInline) {
      inline_open[depth] = o;
    } else {
      deeper.push_back(o);
    }
    ++depth;
  };
  enter(value);
  while (depth != 0) {
    Open& o = depth > kInline ? deeper.back() : inline_open[depth - 1];
    if (o.next == o.n) {
      if (depth-- > kInline) deeper.pop_back();
      continue;
    }
    const size_t i = o.next++;
    if (o.items != nullptr) {
      enter(o.items[i]);
    } else {
      ObjectEntry& e = o.entries[i];
      e.key_ptr = text(e.key_ptr);
      enter(e.value);
    }
  }
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text, WatchArg watch) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v, *watch);
}

}  // namespace keldra

// The bump arena that evaluation allocates from, and growable buffers on it.
//
// Memory comes in chunks, newest first; the cursor of the newest chunk moves
// downward. Nothing is freed one by one: `rewind` empties the arena at once.
// A request that cannot be satisfied throws `OutOfMemory` (the one exception
// the engine uses); the arena is unchanged by a failed request and stays
// usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

namespace keldra {

// Allocation failure of an arena (or of a request no arena may serve).
// Derived from std::bad_alloc so one handler serves heap and arena failures.
class OutOfMemory : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "out of memory"; }
};

class Arena {
 public:
  // Largest single request; anything above fails at once without asking the
  // system, so an absurd size from rules or data fails the same way everywhere.
  static constexpr size_t kMaxRequest = size_t{1} << 40;
  // Smallest usable size of a chunk.
  static constexpr size_t kMinChunk = 448;

  Arena() noexcept;
  // An arena whose first chunk holds at least `capacity` usable bytes
  // (none when `capacity` is 0).
  explicit Arena(size_t capacity);
  // An arena whose first chunk holds `capacity` usable bytes rounded up to
  // 16, however few (none when `capacity` is 0): storage sized ahead.
  static Arena exactly(size_t capacity);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& other) noexcept;
  Arena& operator=(Arena&& other) noexcept;

  // `size` bytes aligned to `align` (a power of two). A zero-size request
  // returns a valid, aligned, non-null pointer and reserves nothing.
  void* alloc(size_t size, size_t align) {
    const uintptr_t cur = cur_;
    if (size <= cur - start_) {
      const uintptr_t p = (cur - size) & ~static_cast<uintptr_t>(align - 1);
      if (p >= start_) {
        cur_ = p;
        return reinterpret_cast<void*>(p);
      }
    }
    return alloc_slow(size, align);
  }

  // Uninitialised room for `n` objects of T (trivial types only).
  template <class T>
  T* alloc_array(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>, "arena memory is never destroyed");
    if (n > kMaxRequest / sizeof(T)) throw OutOfMemory();
    return static_cast<T*>(alloc(n * sizeof(T), alignof(T)));
  }

  // One object of T constructed from `args`.
  template <class T, class... Args>
  T* make(Args&&... args) {
    static_assert(std::is_trivially_destructible_v<T>, "arena memory is never destroyed");
    return ::new (alloc(sizeof(T), alignof(T))) T(static_cast<Args&&>(args)...);
  }

  // A copy of `text` in the arena (alignment 1).
  std::string_view copy_text(std::string_view text) {
    char* p = static_cast<char*>(alloc(text.size(), 1));
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }

  // Gives the block [ptr, ptr + size) back when it is the newest allocation;
  // returns whether it did.
  bool try_release_last(const void* ptr, size_t size) noexcept;

  // Makes the block at `ptr` (old_size bytes, newest or not) at least
  // `new_size` bytes, keeping its first `keep` bytes. When the block is the
  // newest and the chunk has room it grows in place (the cursor moves down and
  // the kept bytes move with it); otherwise a new block is taken and the kept
  // bytes copied. Returns the block's new address.
  void* grow(void* ptr, size_t old_size, size_t new_size, size_t align, size_t keep);

  // Releases every chunk but the newest and empties the newest; every value
  // allocated so far becomes invalid.
  void rewind() noexcept;

  // A chunk built in place: a reader that bounds its output ahead writes it
  // into a block of `block_bytes` from std::malloc, and this arena takes the
  // block over: its first `usable` bytes (a multiple of 16) become the
  // arena's newest chunk, full, and the rest beyond the chunk's bookkeeping
  // is given back with std::realloc, so memory never touched is never
  // faulted in. The block must hold at least usable + kBlockBookkeeping
  // bytes. Returns the chunk's address, which differs from `block` where the
  // allocator moved the bytes: they are kept, but addresses into the block
  // are then stale.
  static constexpr size_t kBlockBookkeeping = 40;
  void* adopt_block(void* block, size_t block_bytes, size_t usable) noexcept;

  // Sum of the usable sizes of the chunks held (capacity, not bytes in use).
  size_t allocated_bytes() const noexcept { return allocated_; }
  // Number of chunks held.
  size_t chunk_count() const noexcept;

  // Usable size of the chunk added for a request of `size` bytes at `align`
  // when the newest chunk has `newest_usable` usable bytes (0 without chunk).
  static size_t next_chunk_size(size_t newest_usable, size_t size, size_t align) noexcept;

 private:
  struct Footer;

  void* alloc_slow(size_t size, size_t align);
  void add_chunk(size_t usable, size_t align);
  void release_chunks(Footer* keep) noexcept;

  uintptr_t cur_;    // cursor in the newest chunk; allocations lie above it
  uintptr_t start_;  // lowest usable address of the newest chunk
  Footer* head_ = nullptr;
  size_t allocated_ = 0;
};

// A copy of `len` bytes aligned to `align`; no allocation when `len` is 0.
uint8_t* arena_copy_aligned(Arena& arena, const void* bytes, size_t len, size_t align);
// `len` zero bytes aligned to `align`; no allocation when `len` is 0.
uint8_t* arena_zeroed_aligned(Arena& arena, size_t len, size_t align);

// A growable array in an arena for trivially copyable T. Growth doubles the
// capacity and happens in place while the buffer is the arena's newest block.
// The buffer lives until the arena is rewound; the vector frees nothing.
template <class T>
class ArenaVec {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  explicit ArenaVec(Arena& arena) noexcept : arena_(&arena) {}
  ArenaVec(Arena& arena, size_t capacity) : arena_(&arena) { reserve(capacity); }

  size_t size() const noexcept { return len_; }
  size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return len_ == 0; }
  T* data() noexcept { return ptr_; }
  const T* data() const noexcept { return ptr_; }
  T* begin() noexcept { return ptr_; }
  T* end() noexcept { return ptr_ + len_; }
  const T* begin() const noexcept { return ptr_; }
  const T* end() const noexcept { return ptr_ + len_; }
  T& operator[](size_t i) noexcept { return ptr_[i]; }
  const T& operator[](size_t i) const noexcept { return ptr_[i]; }
  T& back() noexcept { return ptr_[len_ - 1]; }
  std::span<T> span() noexcept { return {ptr_, len_}; }
  std::span<const T> span() const noexcept { return {ptr_, len_}; }
  Arena& arena() const noexcept { return *arena_; }

  void push_back(const T& v) {
    if (len_ == cap_) grow_to(len_ + 1);
    ptr_[len_++] = v;
  }
  void append(const T* items, size_t n) {
    if (n == 0) return;
    if (n > cap_ - len_) grow_to(len_ + n);
    std::memcpy(static_cast<void*>(ptr_ + len_), items, n * sizeof(T));
    len_ += n;
  }
  // Extends the vector by `n` uninitialised items; returns the first of them.
  T* extend(size_t n) {
    if (n > cap_ - len_) {
      if (n > Arena::kMaxRequest / sizeof(T)) throw OutOfMemory();
      grow_to(len_ + n);
    }
    T* p = ptr_ + len_;
    len_ += n;
    return p;
  }
  // Gives the unused capacity back when the buffer is the arena's newest
  // block: the items move to the top of the block and the room below them is
  // released. Otherwise nothing changes.
  void shrink_to_fit() noexcept {
    const size_t spare = cap_ - len_;
    if (spare == 0 || !arena_->try_release_last(ptr_, spare * sizeof(T))) return;
    if (len_ != 0) std::memmove(static_cast<void*>(ptr_ + spare), ptr_, len_ * sizeof(T));
    ptr_ += spare;
    cap_ = len_;
  }
  void pop_back() noexcept { --len_; }
  void truncate(size_t n) noexcept {
    if (n < len_) len_ = n;
  }
  void clear() noexcept { len_ = 0; }
  void reserve(size_t n) {
    if (n > cap_) grow_exact(n);
  }

 private:
  void grow_to(size_t needed) {
    size_t next = cap_ < 4 ? 4 : cap_ * 2;
    if (next < needed) next = needed;
    grow_exact(next);
  }
  void grow_exact(size_t n) {
    if (n > Arena::kMaxRequest / sizeof(T)) throw OutOfMemory();
    void* p = cap_ == 0 ? arena_->alloc(n * sizeof(T), alignof(T))
                        : arena_->grow(ptr_, cap_ * sizeof(T), n * sizeof(T), alignof(T), len_ * sizeof(T));
    ptr_ = static_cast<T*>(p);
    cap_ = n;
  }

  Arena* arena_;
  T* ptr_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
};

// A growable byte buffer in an arena, for texts built piece by piece.
class ArenaText {
 public:
  explicit ArenaText(Arena& arena) noexcept : bytes_(arena) {}
  ArenaText(Arena& arena, size_t capacity) : bytes_(arena, capacity) {}

  size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  const char* data() const noexcept { return bytes_.data(); }
  std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  void reserve(size_t n) { bytes_.reserve(n); }
  void clear() noexcept { bytes_.clear(); }
  void push_back(char c) { bytes_.push_back(c); }
  void append(std::string_view s) { bytes_.append(s.data(), s.size()); }
  // Extends the text by `n` bytes for the caller to write; returns the first.
  char* append_uninitialized(size_t n) { return bytes_.extend(n); }
  void truncate(size_t n) noexcept { bytes_.truncate(n); }
  // See ArenaVec::shrink_to_fit: a finished text keeps no spare room.
  void shrink_to_fit() noexcept { bytes_.shrink_to_fit(); }
  ArenaText& operator+=(std::string_view s) {
    append(s);
    return *this;
  }

 private:
  ArenaVec<char> bytes_;
};

}  // namespace keldra

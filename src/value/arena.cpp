#include "value/arena.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDRA_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KELDRA_ARENA_ASAN)
#define KELDRA_ARENA_ASAN 1
#endif
#ifdef KELDRA_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace keldra {

// Bookkeeping right above each chunk's usable bytes.
struct Arena::Footer {
  Footer* prev;         // next older chunk
  unsigned char* base;  // start of the chunk's memory (lowest usable byte)
  size_t usable;        // usable bytes below this footer
  size_t align;         // alignment the memory was obtained with; 0 for a block from std::malloc
  size_t block;         // bytes obtained (usable + footer, or more in a kept block)
};

namespace {

constexpr size_t kMallocBlock = 0;

void free_block(void* base, size_t align) noexcept {
  if (align == kMallocBlock) {
    std::free(base);
  } else {
    ::operator delete(base, std::align_val_t(align));
  }
}

// A kept block is out of bounds for the address sanitizer until it is taken
// again, so a value read after its arena went is still caught.
void mark_kept(void* base, size_t block, bool kept) noexcept {
#ifdef KELDRA_ARENA_ASAN
  if (kept) {
    ASAN_POISON_MEMORY_REGION(base, block);
  } else {
    ASAN_UNPOISON_MEMORY_REGION(base, block);
  }
#else
  (void)base;
  (void)block;
  (void)kept;
#endif
}

// Large blocks given back on a thread are kept for the thread's next chunk
// of about the same size: a data handle or a spilled evaluation that lets
// its chunk go and the next one that takes it use pages already faulted in,
// instead of the system unmapping them and faulting fresh ones in. Smaller
// blocks come from the allocator's own free lists anyway. A few blocks of
// bounded total size are kept; the oldest go first, and all go when the
// thread ends.
class KeptBlocks {
 public:
  static constexpr size_t kMinBlock = size_t{128} << 10;
  static constexpr size_t kMaxBytes = size_t{8} << 20;
  static constexpr size_t kMaxBlocks = 4;

  KeptBlocks() = default;
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;
  ~KeptBlocks();

  // A kept block of `align` holding from `bytes` to an eighth more (its size
  // in `block`); null when there is none.
  void* take(size_t bytes, size_t align, size_t& block) noexcept;
  // Keeps a block of at least kMinBlock bytes, or frees it when it is larger
  // than all that may be kept.
  void give(void* base, size_t block, size_t align) noexcept;

 private:
  struct Entry {
    void* base;
    size_t block;
    size_t align;
  };
  void drop_oldest() noexcept;

  Entry kept_[kMaxBlocks] = {};  // oldest first
  size_t count_ = 0;
  size_t bytes_ = 0;
};

enum class KeptState : unsigned char { Uninit, Alive, Destroyed };
// Trivially destructible, so it stays readable while the thread's other
// thread_local objects (which may hold arenas) are destroyed.
thread_local KeptState t_kept_state = KeptState::Uninit;

// The calling thread's kept blocks; null once they went with the thread.
KeptBlocks* kept_blocks() noexcept {
  if (t_kept_state == KeptState::Destroyed) return nullptr;
  thread_local KeptBlocks kept;
  t_kept_state = KeptState::Alive;
  return &kept;
}

KeptBlocks::~KeptBlocks() {
  while (count_ != 0) drop_oldest();
  t_kept_state = KeptState::Destroyed;
}

void KeptBlocks::drop_oldest() noexcept {
  mark_kept(kept_[0].base, kept_[0].block, false);
  free_block(kept_[0].base, kept_[0].align);
  bytes_ -= kept_[0].block;
  --count_;
  for (size_t i = 0; i < count_; ++i) kept_[i] = kept_[i + 1];
}

void* KeptBlocks::take(size_t bytes, size_t align, size_t& block) noexcept {
  for (size_t i = count_; i-- > 0;) {
    const Entry e = kept_[i];
    if (e.align != align || e.block < bytes || e.block - bytes > bytes / 8) continue;
    for (size_t j = i + 1; j < count_; ++j) kept_[j - 1] = kept_[j];
    --count_;
    bytes_ -= e.block;
    mark_kept(e.base, e.block, false);
    block = e.block;
    return e.base;
  }
  return nullptr;
}

void KeptBlocks::give(void* base, size_t block, size_t align) noexcept {
  if (block > kMaxBytes) {
    free_block(base, align);
    return;
  }
  while (count_ == kMaxBlocks || bytes_ + block > kMaxBytes) drop_oldest();
  mark_kept(base, block, true);
  kept_[count_++] = Entry{base, block, align};
  bytes_ += block;
}

// Where the cursor of an arena without chunks points: zero-size requests
// (alignment up to 64) are served here without taking a chunk.
alignas(64) unsigned char empty_slot[1];

uintptr_t empty_address() noexcept { return reinterpret_cast<uintptr_t>(&empty_slot[0]); }

}  // namespace

Arena::Arena() noexcept : cur_(empty_address()), start_(empty_address()) {}

Arena::Arena(size_t capacity) : Arena() {
  if (capacity == 0) return;
  if (capacity > kMaxRequest) throw OutOfMemory();
  add_chunk(next_chunk_size(0, capacity, 16), 16);
}

Arena Arena::exactly(size_t capacity) {
  Arena a;
  if (capacity == 0) return a;
  if (capacity > kMaxRequest) throw OutOfMemory();
  a.add_chunk((capacity + 15) & ~size_t{15}, 16);
  return a;
}

Arena::~Arena() { release_chunks(nullptr); }

Arena::Arena(Arena&& other) noexcept
    : cur_(other.cur_), start_(other.start_), head_(other.head_), allocated_(other.allocated_) {
  other.cur_ = other.start_ = empty_address();
  other.head_ = nullptr;
  other.allocated_ = 0;
}

Arena& Arena::operator=(Arena&& other) noexcept {
  if (this != &other) {
    release_chunks(nullptr);
    cur_ = other.cur_;
    start_ = other.start_;
    head_ = other.head_;
    allocated_ = other.allocated_;
    other.cur_ = other.start_ = empty_address();
    other.head_ = nullptr;
    other.allocated_ = 0;
  }
  return *this;
}

size_t Arena::next_chunk_size(size_t newest_usable, size_t size, size_t align) noexcept {
  const size_t unit = std::max<size_t>(align, 16);
  const size_t rounded = (size + unit - 1) & ~(unit - 1);
  const size_t want = std::max({newest_usable * 2, kMinChunk, rounded});
  // Below a page: 2^k - 64; from a page on: whole pages less 64.
  if (want <= 4096 - 64) {
    size_t pow = 512;
    while (pow - 64 < want) pow *= 2;
    return pow - 64;
  }
  return (want + 64 + 4095) / 4096 * 4096 - 64;
}

void Arena::add_chunk(size_t usable, size_t align) {
  const size_t chunk_align = std::max<size_t>(align, 16);
  // The chunk holds `usable` bytes even in a larger kept block, so that what
  // it reports does not depend on the blocks the thread let go before.
  size_t block = usable + sizeof(Footer);
  void* mem = nullptr;
  if (block >= KeptBlocks::kMinBlock) {
    if (KeptBlocks* kept = kept_blocks()) mem = kept->take(block, chunk_align, block);
  }
  if (mem == nullptr) mem = ::operator new(block, std::align_val_t(chunk_align), std::nothrow);
  if (mem == nullptr) throw OutOfMemory();
  auto* base = static_cast<unsigned char*>(mem);
  head_ = ::new (base + usable) Footer{head_, base, usable, chunk_align, block};
  start_ = reinterpret_cast<uintptr_t>(base);
  cur_ = start_ + usable;
  allocated_ += usable;
}

void Arena::release_chunks(Footer* keep) noexcept {
  Footer* f = keep != nullptr ? keep->prev : head_;
  KeptBlocks* kept = nullptr;
  bool asked = false;
  while (f != nullptr) {
    Footer* prev = f->prev;
    // A block from std::malloc goes back there; only the arena's own are kept.
    const bool large = f->block >= KeptBlocks::kMinBlock && f->align != kMallocBlock;
    if (large && !asked) {
      kept = kept_blocks();
      asked = true;
    }
    if (large && kept != nullptr) {
      kept->give(f->base, f->block, f->align);
    } else {
      free_block(f->base, f->align);
    }
    f = prev;
  }
  if (keep != nullptr) keep->prev = nullptr;
}

void* Arena::alloc_slow(size_t size, size_t align) {
  assert(align != 0 && (align & (align - 1)) == 0);
  if (size > kMaxRequest) throw OutOfMemory();
  // No room to align the cursor: any aligned non-null address serves,
  // since nothing is ever read or written through it.
  if (size == 0) return reinterpret_cast<void*>(align);
  add_chunk(next_chunk_size(head_ != nullptr ? head_->usable : 0, size, align), align);
  // The new chunk is aligned to `align` and holds at least `size` rounded up to it.
  cur_ = (cur_ - size) & ~static_cast<uintptr_t>(align - 1);
  return reinterpret_cast<void*>(cur_);
}

bool Arena::try_release_last(const void* ptr, size_t size) noexcept {
  const auto p = reinterpret_cast<uintptr_t>(ptr);
  if (head_ == nullptr || p != cur_ || size > reinterpret_cast<uintptr_t>(head_) - cur_) return false;
  cur_ += size;
  return true;
}

void* Arena::grow(void* ptr, size_t old_size, size_t new_size, size_t align, size_t keep) {
  assert(old_size <= new_size && keep <= old_size);
  const auto p = reinterpret_cast<uintptr_t>(ptr);
  const size_t extra = new_size - old_size;
  if (head_ != nullptr && p == cur_ && extra <= cur_ - start_) {
    const uintptr_t q = (cur_ - extra) & ~static_cast<uintptr_t>(align - 1);
    if (q >= start_) {
      if (keep != 0) std::memmove(reinterpret_cast<void*>(q), ptr, keep);
      cur_ = q;
      return reinterpret_cast<void*>(q);
    }
  }
  void* fresh = alloc(new_size, align);
  if (keep != 0) std::memcpy(fresh, ptr, keep);
  return fresh;
}

void Arena::rewind() noexcept {
  if (head_ == nullptr) return;
  // An arena of one chunk, the steady state of a session, has nothing to give back.
  if (head_->prev != nullptr) release_chunks(head_);
  start_ = reinterpret_cast<uintptr_t>(head_->base);
  cur_ = start_ + head_->usable;
  allocated_ = head_->usable;
}

void* Arena::adopt_block(void* block, size_t block_bytes, size_t usable) noexcept {
  static_assert(sizeof(Footer) == kBlockBookkeeping && alignof(Footer) == 8);
  assert(usable % 16 == 0 && block_bytes >= usable + sizeof(Footer) &&
         reinterpret_cast<uintptr_t>(block) % alignof(Footer) == 0);
  const size_t bytes = usable + sizeof(Footer);
  auto* base = static_cast<unsigned char*>(block);
  if (block_bytes != bytes) {
    // Shrinking fails only in theory; the block as it is holds the chunk too.
    if (void* kept = std::realloc(block, bytes)) base = static_cast<unsigned char*>(kept);
  }
  head_ = ::new (base + usable) Footer{head_, base, usable, kMallocBlock, bytes};
  start_ = cur_ = reinterpret_cast<uintptr_t>(base);
  allocated_ += usable;
  return base;
}

size_t Arena::chunk_count() const noexcept {
  size_t n = 0;
  for (const Footer* f = head_; f != nullptr; f = f->prev) ++n;
  return n;
}

uint8_t* arena_copy_aligned(Arena& arena, const void* bytes, size_t len, size_t align) {
  auto* p = static_cast<uint8_t*>(arena.alloc(len, align));
  if (len != 0) std::memcpy(p, bytes, len);
  return p;
}

uint8_t* arena_zeroed_aligned(Arena& arena, size_t len, size_t align) {
  auto* p = static_cast<uint8_t*>(arena.alloc(len, align));
  if (len != 0) std::memset(p, 0, len);
  return p;
}

}  // namespace keldra

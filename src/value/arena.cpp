#include "value/arena.h"

#include <algorithm>
#include <cassert>

namespace keldra {

// Bookkeeping at the top end of each chunk, right above its usable bytes.
struct Arena::Footer {
  Footer* prev;         // next older chunk
  unsigned char* base;  // start of the chunk's memory (lowest usable byte)
  size_t usable;        // usable bytes below this footer
  size_t align;         // alignment the memory was obtained with
};

namespace {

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
  void* mem = ::operator new(usable + sizeof(Footer), std::align_val_t(chunk_align), std::nothrow);
  if (mem == nullptr) throw OutOfMemory();
  auto* base = static_cast<unsigned char*>(mem);
  head_ = ::new (base + usable) Footer{head_, base, usable, chunk_align};
  start_ = reinterpret_cast<uintptr_t>(base);
  cur_ = start_ + usable;
  allocated_ += usable;
}

void Arena::release_chunks(Footer* keep) noexcept {
  Footer* f = keep != nullptr ? keep->prev : head_;
  while (f != nullptr) {
    Footer* prev = f->prev;
    ::operator delete(f->base, std::align_val_t(f->align));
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
  release_chunks(head_);
  start_ = reinterpret_cast<uintptr_t>(head_->base);
  cur_ = start_ + head_->usable;
  allocated_ = head_->usable;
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

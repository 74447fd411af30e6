// The native stack of the calling thread, for the recursive walks.
//
// Every walk whose depth follows its input (the compiler, the passes, the
// checker, the evaluator, the serialisers, the conversions of values) asks
// `stack_below(limit)` before it descends one more level, and fails cleanly
// when the answer is yes, instead of running off the end of the stack. The
// caller decides how much stack is left: a Worker's thread can be small
// (`resourceLimits.stackSizeMb`), and JavaScript may call in when it has
// used almost all of it itself. The bound is the thread's real stack, found
// once per thread, not V8's limit for JavaScript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#ifndef __has_feature
#define __has_feature(x) 0
#endif

namespace keldra {

// What the failures say, for a walk over a rule and over a value.
inline constexpr std::string_view kRuleTooDeepForStack = "the thread's stack is too small for the rule's nesting";
inline constexpr std::string_view kDataTooDeepForStack = "the thread's stack is too small for the data's nesting";

// Bytes kept free below the deepest point a walk may descend to: room for
// the stretch of stack a walk uses between two of its checks, then for its
// failure (an error built, its box allocated) and for the library and
// Node-API calls made on the way. Measured by running every walk to its
// failure on a thread whose unused stack was painted, then finding the
// deepest byte written: with g++ 12 -O3 no walk reached more than 2.2 KiB
// below the limit (the traced run; compile 1.7 KiB, evaluation 1.5 KiB,
// value writers and conversions under 0.5 KiB, malloc included), and the
// call graph (-fstack-usage, -fcallgraph-info) puts the largest stretch
// between two checks at about 6 KiB. 64 KiB covers that tenfold and leaves
// the rest to V8, whose stack use behind a Node-API call cannot be measured
// here. With AddressSanitizer frames grow about threefold and the
// sanitizer's allocator, on a failure's first allocation, went 81 KiB below
// the limit: 256 KiB there.
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
inline constexpr size_t kStackMargin = size_t{256} << 10;
#else
inline constexpr size_t kStackMargin = size_t{64} << 10;
#endif

// The current position on the stack (which grows downwards), as an address.
[[gnu::always_inline]] inline uintptr_t stack_position() noexcept {
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

// Whether the stack has come below `limit`: the walk must not descend further.
[[gnu::always_inline]] inline bool stack_below(uintptr_t limit) noexcept { return stack_position() < limit; }

namespace stack_detail {

// The calling thread's stack: its lowest usable address (above the guard
// page) and its size; the size is 0 until the bounds are found, and stays 0
// when they cannot be.
struct ThreadStack {
  uintptr_t low = 0;
  uintptr_t size = 0;
  bool looked = false;
};
extern constinit thread_local ThreadStack t_stack;

// Finds the thread's bounds on its first call; answers for callers off them.
uintptr_t stack_limit_slow() noexcept;

}  // namespace stack_detail

// The lowest stack address at which a walk of this thread may still descend:
// the low end of the thread's stack plus kStackMargin. 0 (nothing stops)
// when the bounds cannot be found or the caller runs on another stack than
// the thread's own (a coroutine's, a signal stack). The bounds are found on
// the thread's first call and kept; each call also tests that the caller is
// on them.
inline uintptr_t thread_stack_limit() noexcept {
  const stack_detail::ThreadStack& t = stack_detail::t_stack;
  if (stack_position() - t.low < t.size) [[likely]]
    return t.low + kStackMargin;
  return stack_detail::stack_limit_slow();
}

// The check of a walk that cannot fail on its own: it asks `exhausted()`
// before each descent, stops descending once the answer is yes, and its
// owner reports the failure after the walk (`hit()`).
class StackWatch {
 public:
  StackWatch() noexcept : limit_(thread_stack_limit()) {}

  [[nodiscard]] bool exhausted() noexcept {
    if (stack_below(limit_)) [[unlikely]]
      hit_ = true;
    return hit_;
  }
  bool hit() const noexcept { return hit_; }
  // For a part of the walk that has a check of its own and failed.
  void mark() noexcept { hit_ = true; }

 private:
  uintptr_t limit_;
  bool hit_ = false;
};

// The watch a conversion marks: the caller's, or, when the caller passes
// none, one of the argument's own that nobody reads. The conversions take it
// as their last parameter, defaulted; callers that meet values of any depth
// pass their own and fail when it is marked, while tests and callers that
// only convert scalars pass none.
class WatchArg {
 public:
  WatchArg() noexcept : watch_(&own_.emplace()) {}
  WatchArg(StackWatch& watch) noexcept : watch_(&watch) {}  // NOLINT(google-explicit-constructor)
  WatchArg(const WatchArg&) = delete;
  WatchArg& operator=(const WatchArg&) = delete;

  StackWatch& operator*() const noexcept { return *watch_; }

 private:
  std::optional<StackWatch> own_;
  StackWatch* watch_;
};

}  // namespace keldra

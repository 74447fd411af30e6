/*
 * Checks that recursive walks over deeply nested values stop before the thread's stack runs out
 * and report that they were cut short. Two builders make values thousands of levels deep; each
 * walk then runs on the main thread, where it must finish, and again through run_on_stack on
 * kSmallStack bytes, where it must give up. Other tests look at the bound itself, at the text a
 * cut writer leaves and at the error a tensor conversion returns.
 */
#include "value/stack_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "small_stack.h"
#include "value/emit.h"
#include "value/equality.h"
#include "value/json_bridge.h"
#include "value/tensor_convert.h"
#include "value/text_sink.h"

namespace keldra {
namespace {

using testing_stack::kSmallStack;
using testing_stack::run_on_stack;

TEST(StackLimit, TheBoundLiesBelowTheCallerOnItsOwnStack) {
  const auto expect_bound = [](size_t room) {
    const uintptr_t limit = thread_stack_limit();
    ASSERT_NE(limit, 0u);
    EXPECT_GT(stack_position(), limit);
    EXPECT_LT(stack_position() - limit, room);
  };
  expect_bound(size_t{64} << 20);  // the main thread's stack
  // The distance must stay under the stack size less kStackMargin, so the bound has to keep that
  // margin free at the far end of the stack.
  run_on_stack(kSmallStack, [&] { expect_bound(kSmallStack - kStackMargin); });
}

// Far deeper than a small stack holds, shallow enough for the main thread's
// stack to build and drop the owned forms (whose destructors recurse).
constexpr int kDeep = 2000;

// Wraps the value in [{"k": v}] on each pass, so 2000 passes give 4000 nested containers. The loop
// works from the inside out and needs no recursion; the items and entries live in the arena, which
// has to outlive the result.
ArenaValue deep_arena_value(Arena& arena) {
  ArenaValue v = ArenaValue::integer(1);
  for (int i = 0; i < kDeep; ++i) {
    ObjectEntry* entry = arena.alloc_array<ObjectEntry>(1);
    entry[0] = ObjectEntry(std::string_view("k"), v);
    ArenaValue* item = arena.alloc_array<ArenaValue>(1);
    item[0] = ArenaValue::object(entry, 1);
    v = ArenaValue::array(item, 1);
  }
  return v;
}

JsonValue deep_json_value() {
  JsonValue v(JsonNumber::from_u64(1));
  for (int i = 0; i < kDeep; ++i) {
    JsonArray items;
    items.push_back(std::move(v));
    v = JsonValue(std::move(items));
  }
  return v;
}

TEST(StackLimit, WalksOverDeepValuesStopWhereTheStackEnds) {
  Arena arena;
  const ArenaValue deep = deep_arena_value(arena);
  const JsonValue json = deep_json_value();
  const OwnedValue owned = arena_to_owned(deep);
  // A tensor of rank 256 whose levels nest as deep as a rank can.
  const std::vector<uint64_t> ones(kMaxTensorRank, 1);
  // A shape of 256 ones has a single element, so one U8 byte is the whole payload.
  const uint8_t byte = 1;
  const TensorView tensor{ones.data(), ones.size(), &byte, 1, DType::U8};

  // Each walk answers whether it went through.
  const std::pair<const char*, std::function<bool(Arena&)>> walks[] = {
      {"write_json", [&](Arena&) {
         std::string out;
         return write_json(deep, out);
       }},
      {"value_fmt_json", [&](Arena&) {
         std::string out;
         StringSink sink(out);
         return value_fmt_json(deep, sink);
       }},
      {"write_json_value", [&](Arena&) {
         std::string out;
         return write_json_value(json, out);
       }},
      {"arena_to_json_value", [&](Arena&) {
         // The converted value is dropped; whether the walk was cut is read from the watch.
         StackWatch watch;
         (void)arena_to_json_value(deep, watch);
         return !watch.hit();
       }},
      {"json_value_to_arena", [&](Arena& a) {
         StackWatch watch;
         (void)json_value_to_arena(json, a, watch);
         return !watch.hit();
       }},
      {"owned_to_arena", [&](Arena& a) {
         StackWatch watch;
         (void)owned_to_arena(owned, a, watch);
         return !watch.hit();
       }},
      {"value_equals", [&](Arena&) { return value_equals(deep, deep); }},
      {"owned_equals", [&](Arena&) { return owned_equals(owned, owned); }},
      {"owned_value_depth", [&](Arena&) { return owned_value_depth(owned).has_value(); }},
      {"tensor_to_nested", [&](Arena& a) { return tensor_to_nested(tensor, a).has_value(); }},
  };
  for (const auto& named : walks) {
    const char* name = named.first;
    const auto& walk = named.second;
    Arena scratch;
    // Passing with ample stack shows that the value itself is no obstacle, so the failure below
    // must come from the smaller stack. The equality walks compare a value with itself for the
    // same reason.
    EXPECT_TRUE(walk(scratch)) << name << " on the main thread's stack";
    // Starts true, so a walk that never ran would fail the check below instead of passing it.
    bool through = true;
    run_on_stack(kSmallStack, [&] {
      Arena small;
      through = walk(small);
    });
    EXPECT_FALSE(through) << name << " on a small stack";
  }
}

TEST(StackLimit, ACutValueStaysWellFormed) {
  Arena arena;
  const ArenaValue deep = deep_arena_value(arena);
  std::string text;
  run_on_stack(kSmallStack, [&] { EXPECT_FALSE(write_json(deep, text)); });
  // The levels out of reach are null, and every level above is closed.
  ASSERT_NE(text.find("null"), std::string::npos);
  // Counting brackets is enough because the only string in the value is the key k, which holds
  // none.
  const size_t opened = static_cast<size_t>(std::count(text.begin(), text.end(), '['));
  EXPECT_EQ(opened, static_cast<size_t>(std::count(text.begin(), text.end(), ']')));
  EXPECT_EQ(text.substr(0, 8), R"([{"k":[{)");

}

TEST(StackLimit, ATensorTooDeepForTheStackSaysSo) {
  const std::vector<uint64_t> ones(kMaxTensorRank, 1);
  const uint8_t byte = 1;
  run_on_stack(kSmallStack, [&] {
    Arena arena;
    auto nested = tensor_to_nested(TensorView{ones.data(), ones.size(), &byte, 1, DType::U8}, arena);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(tensor_error_fmt(nested.error()), kDataTooDeepForStack);
  });
}

}  // namespace
}  // namespace keldra

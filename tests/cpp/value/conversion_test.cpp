// Conversions between owned and arena values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "value/value.h"

namespace keldra {
namespace {

// Structural sameness of an arena value and an owned value, markers, entry
// order and duplicate keys included.
bool same(const ArenaValue& a, const OwnedValue& o) {
  // Equal kinds are what allow the accessors of both values to be used together in the switch
  // below.
  if (a.kind() != o.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == o.as_bool();
    // Compares the marker and the raw bits, not the numeric value, so integer 3 and float 3.0
    // count as different.
    case ValueKind::Number:
      return a.as_number().marker == o.as_number().marker && a.as_number().bits == o.as_number().bits;
    case ValueKind::String: return a.as_string() == o.as_string();
    case ValueKind::Array: {
      if (a.array_size() != o.as_array().size()) return false;
      for (size_t i = 0; i < a.array_size(); ++i)
        if (!same(a.as_array()[i], o.as_array()[i])) return false;
      return true;
    }
    case ValueKind::Object: {
      if (a.object_size() != o.as_object().size()) return false;
      for (size_t i = 0; i < a.object_size(); ++i) {
        // Entries are paired by index and not looked up by key, so a reordered or merged entry
        // fails here.
        if (a.as_object()[i].key() != o.as_object()[i].key) return false;
        if (!same(a.as_object()[i].value, o.as_object()[i].value)) return false;
      }
      return true;
    }
    case ValueKind::DateTime: {
      // The kind and offset take part too, so two values for the same instant with different
      // offsets are not the same.
      const DateTimeValue x = a.as_datetime(), y = o.as_datetime();
      return x.kind == y.kind && x.offset == y.offset && x.date == y.date && x.secs == y.secs && x.nanos == y.nanos;
    }
    case ValueKind::Duration:
      return a.as_duration().secs == o.as_duration().secs && a.as_duration().nanos == o.as_duration().nanos;
    case ValueKind::Tensor: {
      const TensorView& v = a.as_tensor();
      const OwnedTensor& t = *o.as_tensor();
      // The order of the tests matters: the rank must match before std::equal reads that many
      // entries from v.shape, and the byte lengths must match before memcmp reads both buffers.
      return v.dtype == t.dtype && v.rank == t.shape.size() &&
             std::equal(t.shape.begin(), t.shape.end(), v.shape) && v.byte_len == t.byte_len &&
             std::memcmp(v.data, t.data(), v.byte_len) == 0;
    }
  }
  return false;
}

// Packs three 16-bit values into one word: read from the low end, 0x0000000300020001 holds 1, 2, 3
// and two bytes of padding. Hence byte_len is 6, not 8.
OwnedTensor small_tensor() {
  OwnedTensor t;
  t.dtype = DType::I16;
  t.shape = {3};
  t.byte_len = 6;
  t.words = {0x0000000300020001ull};
  return t;
}

// One value of every kind, nested, with a duplicate key and both number markers.
OwnedValue sample() {
  OwnedArray inner;
  inner.push_back(OwnedValue::integer(3));
  inner.push_back(OwnedValue::float64(3.0));
  inner.push_back(OwnedValue::string(""));
  inner.push_back(OwnedValue::array({}));
  // The tests below reach entries by position: 1 is the nested array, 2 the second "a", 5 the
  // tensor and 9 the long text. Inserting or moving an entry means updating those indexes.
  OwnedObject obj;
  obj.push_back({"a", OwnedValue::integer(1)});
  obj.push_back({"b", OwnedValue::array(std::move(inner))});
  obj.push_back({"a", OwnedValue::integer(2)});
  obj.push_back({"when", OwnedValue::datetime({1, -3600, 19723, 45296, 5})});
  obj.push_back({"span", OwnedValue::duration({-2, 500000000})});
  obj.push_back({"t", OwnedValue::tensor(small_tensor())});
  obj.push_back({"empty", OwnedValue::object({})});
  obj.push_back({"flag", OwnedValue::boolean(false)});
  obj.push_back({"nothing", OwnedValue::null()});
  obj.push_back({"text", OwnedValue::string("a longer string that is not stored inline")});
  return OwnedValue::object(std::move(obj));
}

TEST(Conversion, EveryConversionKeepsTheValue) {
  const OwnedValue source = sample();
  // same() takes one arena value and one owned value, so the clone is checked through its
  // conversion to the arena.
  const OwnedValue clone = owned_value_clone(source);
  Arena arena;
  const struct {
    const char* name;
    std::function<ArenaValue()> convert;
  } cases[] = {
      {"owned_to_arena", [&] { return owned_to_arena(source, arena); }},
      {"owned_to_arena_copied", [&] { return owned_to_arena_copied(source, arena); }},
      {"owned_to_arena_ref", [&] { return *owned_to_arena_ref(source, arena); }},
      {"clone then owned_to_arena", [&] { return owned_to_arena(clone, arena); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArenaValue a = c.convert();
    EXPECT_TRUE(same(a, source));
    const OwnedValue back = arena_to_owned(a);
    EXPECT_TRUE(same(a, back)) << "arena_to_owned";
    // Index 2 holds the second "a" with value 2. A conversion that merged equal keys would leave
    // "when" at this index.
    const ArenaValue& dup = a.as_object()[2].value;
    EXPECT_EQ(a.as_object()[2].key(), "a") << "duplicate keys stay separate entries";
    EXPECT_EQ(dup.as_number().int_value(), 2);
    const ArenaValue& three = a.as_object()[1].value.as_array()[0];
    const ArenaValue& three_f = a.as_object()[1].value.as_array()[1];
    EXPECT_TRUE(three.as_number().is_int());
    EXPECT_TRUE(three_f.as_number().is_float());
    EXPECT_TRUE(back.as_object()[1].value.as_array()[1].as_number().is_float());
  }
}

TEST(Conversion, BorrowingAndCopying) {
  auto source = std::make_unique<OwnedValue>(sample());
  const std::string& text = source->as_object()[9].value.as_string();
  const OwnedTensor& tensor = *source->as_object()[5].value.as_tensor();
  Arena arena;

  // Equal pointers show that text, keys, tensor data and tensor shape are borrowed from the
  // source, which must therefore outlive this value.
  const ArenaValue borrowed = owned_to_arena(*source, arena);
  EXPECT_EQ(borrowed.as_object()[9].value.string_data(), text.data());
  EXPECT_EQ(borrowed.as_object()[0].key_ptr, source->as_object()[0].key.data());
  EXPECT_EQ(borrowed.as_object()[5].value.as_tensor().data, tensor.data());
  EXPECT_EQ(borrowed.as_object()[5].value.as_tensor().shape, tensor.shape.data());

  const ArenaValue copied = owned_to_arena_copied(*source, arena);
  EXPECT_NE(copied.as_object()[9].value.string_data(), text.data());
  EXPECT_NE(copied.as_object()[0].key_ptr, source->as_object()[0].key.data());
  EXPECT_NE(copied.as_object()[5].value.as_tensor().data, tensor.data());

  // Taken while the source is alive, since there is nothing left to compare the copy with
  // afterwards.
  const OwnedValue expected = arena_to_owned(copied);
  // From here on `text`, `tensor` and `borrowed` refer to freed memory; only `copied` and
  // `expected` may still be read.
  source.reset();
  EXPECT_TRUE(same(copied, expected)) << "the copy outlives its source";
}

TEST(Conversion, RefReturnsStaticsWhereTheyFit) {
  Arena arena;
  const struct {
    OwnedValue value;
    const ArenaValue* expected;
  } statics[] = {
      {OwnedValue::null(), static_null()},
      {OwnedValue::boolean(true), static_true()},
      {OwnedValue::boolean(false), static_false()},
      {OwnedValue::string(""), static_empty_string()},
      {OwnedValue::array({}), static_empty_array()},
      {OwnedValue::object({}), static_empty_object()},
  };
  for (const auto& c : statics) {
    EXPECT_EQ(owned_to_arena_ref(c.value, arena), c.expected) << value_kind_name(c.value.kind());
    EXPECT_EQ(owned_to_arena_ref(c.value, arena), c.expected) << "same pointer on every call";
  }
  EXPECT_EQ(arena.allocated_bytes(), 0u);

  // Unlike the values above, a number takes a new arena cell on each call, so two calls for the
  // same 0 return different pointers.
  const OwnedValue zero = OwnedValue::integer(0);
  const ArenaValue* cell = owned_to_arena_ref(zero, arena);
  EXPECT_NE(cell, &static_small_integers()[0]) << "numbers get a new cell";
  EXPECT_EQ(cell->as_number().int_value(), 0);
  EXPECT_NE(owned_to_arena_ref(zero, arena), cell);
}

TEST(Conversion, TensorSharingAndCopies) {
  const OwnedValue a = OwnedValue::tensor(small_tensor());
  const long before = a.as_tensor().use_count();
  // Cloning shares the tensor instead of copying its words, which shows as one more owner. Counts
  // are compared with `before`, so the test doesn't depend on how many owners there were at first.
  const OwnedValue b = owned_value_clone(a);
  EXPECT_EQ(b.as_tensor().get(), a.as_tensor().get());
  EXPECT_EQ(a.as_tensor().use_count(), before + 1);

  Arena arena;
  // The arena value in the middle borrows the tensor without becoming an owner, so the count of
  // `a` stays at before + 1. The way back builds a tensor of its own with equal words and a single
  // owner.
  const OwnedValue c = arena_to_owned(owned_to_arena(a, arena));
  EXPECT_NE(c.as_tensor().get(), a.as_tensor().get()) << "a second, independent tensor";
  EXPECT_EQ(a.as_tensor().use_count(), before + 1);
  EXPECT_EQ(c.as_tensor().use_count(), 1);
  EXPECT_EQ(c.as_tensor()->words, a.as_tensor()->words);
}

TEST(Conversion, EmptyTensorDataIsNonNull) {
  OwnedTensor t;
  t.dtype = DType::F64;
  // A zero dimension means no elements, so the byte length and words stay empty while the shape
  // must survive. The data pointer still has to be non-null, because functions such as memcmp
  // require valid pointers even for a length of zero.
  t.shape = {0, 5};
  const OwnedValue v = OwnedValue::tensor(std::move(t));
  Arena arena;
  for (const ArenaValue& a : {owned_to_arena(v, arena), owned_to_arena_copied(v, arena)}) {
    EXPECT_NE(a.as_tensor().data, nullptr);
    EXPECT_EQ(a.as_tensor().byte_len, 0u);
    EXPECT_EQ(a.as_tensor().rank, 2u);
    EXPECT_EQ(a.as_tensor().dims()[1], 5u);
  }
  const OwnedValue back = arena_to_owned(owned_to_arena(v, arena));
  EXPECT_TRUE(back.as_tensor()->words.empty());
}

TEST(Conversion, ArenaToOwnedPadsTensorWords) {
  alignas(8) static const uint8_t bytes[5] = {1, 0, 1, 1, 1};
  static const uint64_t shape[1] = {5};
  const TensorView view{shape, 1, bytes, 5, DType::Bool};
  const OwnedValue owned = arena_to_owned(ArenaValue::tensor(&view));
  const OwnedTensor& t = *owned.as_tensor();
  ASSERT_EQ(t.words.size(), 1u);
  // Bytes 1, 0, 1, 1, 1 fill the word from its low end and the upper three bytes become zero.
  // Defined padding is what lets tensors be compared by whole words, as TensorSharingAndCopies
  // does.
  EXPECT_EQ(t.words[0], 0x0000000101010001ull) << "zero padded past the byte length";
  EXPECT_EQ(t.byte_len, 5u);
  EXPECT_EQ(t.shape, std::vector<uint64_t>{5});
}

}  // namespace
}  // namespace keldra

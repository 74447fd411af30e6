/*
 * Checks the sizes of the value records, that values read back what they were made from, and the
 * contents of the shared static values. Several checks compare addresses instead of contents,
 * because they are about which object is handed out: a static one, a borrowed one or one from the
 * arena. The arena's byte count backs this up for small integers.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <type_traits>

namespace keldra {
namespace {

TEST(ValueRecords, Sizes) {
  struct Case {
    const char* name;
    size_t size;
    size_t expected;
  };
  const Case cases[] = {
      {"ArenaValue", sizeof(ArenaValue), 24}, {"ObjectEntry", sizeof(ObjectEntry), 40},
      {"TensorView", sizeof(TensorView), 40}, {"Number", sizeof(Number), 16},
      {"DateTimeValue", sizeof(DateTimeValue), 20},
  };
  for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
  EXPECT_EQ(alignof(ArenaValue), 8u);
  // Records of such types can be copied as raw bytes and dropped without running a destructor.
  EXPECT_TRUE(std::is_trivially_copyable_v<ArenaValue>);
  EXPECT_TRUE(std::is_trivially_copyable_v<ObjectEntry>);
}

TEST(ArenaValue, EachKindReadsBackThroughItsAccessors) {
  static const ArenaValue items[2] = {ArenaValue::integer(1), ArenaValue::null()};
  static const ObjectEntry entries[1] = {ObjectEntry("k", ArenaValue::boolean(true))};
  static const uint64_t dims[1] = {0};
  // The one dimension is 0, so the tensor has no elements and the address of dims can serve as its
  // data pointer.
  static const TensorView view{dims, 1, reinterpret_cast<const uint8_t*>(dims), 0, DType::F32};
  // Values near the edges of their fields: a negative day number, the last second of a day, and
  // nanos above 999999999, which must come back unreduced and not carried into secs.
  const DateTimeValue dt{1, 3600, -719468, 86399, 1999999999};
  const Duration dur{-5, 250};

  EXPECT_EQ(ArenaValue().kind(), ValueKind::Null);
  EXPECT_TRUE(ArenaValue::null().is_null());
  EXPECT_TRUE(ArenaValue::boolean(true).as_bool());
  EXPECT_FALSE(ArenaValue::boolean(false).as_bool());
  EXPECT_EQ(ArenaValue::integer(INT64_MIN).as_number().int_value(), INT64_MIN);
  EXPECT_TRUE(ArenaValue::integer(3).as_number().is_int());
  EXPECT_TRUE(ArenaValue::float64(3.0).as_number().is_float());
  EXPECT_TRUE(std::isnan(ArenaValue::float64(NAN).as_number().float_value()));
  EXPECT_EQ(ArenaValue::string("héllo").as_string(), "héllo");
  EXPECT_EQ(ArenaValue::array(items, 2).as_array().size(), 2u);
  EXPECT_EQ(ArenaValue::array(items, 2).as_array()[0].as_number().int_value(), 1);
  EXPECT_EQ(ArenaValue::object(entries, 1).as_object()[0].key(), "k");
  const DateTimeValue back = ArenaValue::datetime(dt).as_datetime();
  EXPECT_EQ(back.kind, 1u);
  EXPECT_EQ(back.offset, 3600);
  EXPECT_EQ(back.date, -719468);
  EXPECT_EQ(back.secs, 86399u);
  EXPECT_EQ(back.nanos, 1999999999u);
  // Kind 0 has no offset, so the 7200 given here is dropped and such values don't differ in a
  // field without meaning.
  EXPECT_EQ(ArenaValue::datetime({0, 7200, 1, 2, 3}).as_datetime().offset, 0) << "no offset is written 0";
  EXPECT_EQ(ArenaValue::duration(dur).as_duration().secs, -5);
  EXPECT_EQ(ArenaValue::duration(dur).as_duration().nanos, 250);
  // The same address comes back, so the value refers to the view instead of copying it, and the
  // view has to outlive it.
  EXPECT_EQ(&ArenaValue::tensor(&view).as_tensor(), &view);

  const ArenaValue all[] = {ArenaValue::null(),           ArenaValue::boolean(true), ArenaValue::integer(1),
                            ArenaValue::string("s"),      ArenaValue::array(items, 2), ArenaValue::object(entries, 1),
                            ArenaValue::datetime(dt),     ArenaValue::duration(dur), ArenaValue::tensor(&view)};
  const ValueKind kinds[] = {ValueKind::Null,   ValueKind::Bool,     ValueKind::Number,
                             ValueKind::String, ValueKind::Array,    ValueKind::Object,
                             ValueKind::DateTime, ValueKind::Duration, ValueKind::Tensor};
  // Pairs the two arrays by position. The 9 is the length of both and has to change along with
  // them.
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(all[i].kind(), kinds[i]) << i;
}

TEST(StaticValues, Contents) {
  EXPECT_TRUE(static_null()->is_null());
  EXPECT_TRUE(static_true()->as_bool());
  EXPECT_FALSE(static_false()->as_bool());
  EXPECT_EQ(static_bool(true), static_true());
  // The bound is inclusive: the table has one entry more than kSmallIntegerMax, and entry i holds
  // the integer i.
  for (int64_t i = 0; i <= kSmallIntegerMax; ++i) {
    const Number n = static_small_integers()[i].as_number();
    EXPECT_TRUE(n.is_int());
    EXPECT_EQ(n.int_value(), i);
  }
  EXPECT_EQ(static_empty_string()->string_size(), 0u);
  // Empty values still have a data address, since functions such as memcpy want a valid pointer
  // even for a length of zero.
  EXPECT_NE(static_empty_string()->string_data(), nullptr);
  EXPECT_TRUE(static_empty_array()->is_array());
  EXPECT_EQ(static_empty_array()->array_size(), 0u);
  EXPECT_NE(static_empty_array()->array_data(), nullptr);
  EXPECT_TRUE(static_empty_object()->is_object());
  EXPECT_EQ(static_empty_object()->object_size(), 0u);
  EXPECT_NE(static_empty_object()->object_data(), nullptr);

  const ArenaValue* nan = static_nan_object();
  ASSERT_EQ(nan->object_size(), 1u);
  EXPECT_EQ(nan->as_object()[0].key(), "type");
  EXPECT_EQ(nan->as_object()[0].value.as_string(), "NaN");

  // Listed in the numeric order of ValueKind, because the loop casts its index to a kind. It needs
  // kValueKindCount entries, or the loop would read past its end.
  const char* names[] = {"null", "boolean", "number", "string", "array", "object", "datetime", "duration", "tensor"};
  for (size_t k = 0; k < kValueKindCount; ++k) {
    EXPECT_EQ(static_type_name(static_cast<ValueKind>(k))->as_string(), names[k]);
    EXPECT_EQ(value_kind_name(static_cast<ValueKind>(k)), names[k]);
  }
  // The text of null and the type name of null are one object, so their addresses are equal.
  EXPECT_EQ(static_null_text(), static_type_name(ValueKind::Null));
}

TEST(StaticValues, ArenaIntegerUsesTheTableOnlyForZeroToThirtyTwo) {
  Arena arena;
  EXPECT_EQ(arena_integer(arena, 0), &static_small_integers()[0]);
  EXPECT_EQ(arena_integer(arena, 32), &static_small_integers()[32]);
  // Has to come before the loop, whose integers take memory from the same arena.
  EXPECT_EQ(arena.allocated_bytes(), 0u);
  // -1 and 33 are the nearest integers on either side of the table.
  for (int64_t i : {int64_t{-1}, int64_t{33}, INT64_MAX}) {
    const ArenaValue* v = arena_integer(arena, i);
    EXPECT_EQ(v->as_number().int_value(), i);
  }
  EXPECT_GT(arena.allocated_bytes(), 0u);
}

}  // namespace
}  // namespace keldra

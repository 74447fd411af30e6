// The ways of reading a text into a data handle's arena against one another:
// the same value, exact memory, nothing left pointing into the memory kept
// per thread between reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rules/error/eval_error.h"
#include "rules/parsed_data.h"
#include "value/emit.h"
#include "value/json_generator.h"
#include "value/key_index.h"

namespace keldra {
namespace {

struct Read {
  std::string text;
  std::unique_ptr<ParsedData> data;
};

// Random documents, short and long (past the texts read through the regions
// kept per thread), and many of them again: each way gives the arena that
// grows' value, holds at least twice the text, and never more than that
// arena; the values read first still read the same after all the others.
TEST(ParsedData, EveryWayReadsTheSameValue) {
  JsonGenerator gen(42);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    OwnedArray items;
    const size_t n = i % 4 == 0 ? 100 + static_cast<size_t>(i) : 1 + static_cast<size_t>(i % 5);
    for (size_t k = 0; k < n; ++k) items.push_back(gen.value(3));
    texts.push_back(json_text(OwnedValue::array(std::move(items))));
  }
  texts.push_back("  {\"a\" : [ 1 , \"x\" ] }  ");
  texts.push_back("1");
  texts.push_back("\"\"");
  std::vector<Read> kept;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& text : texts) {
      auto growing = parsed_data_from_text_by(text, TextRead::Growing);
      ASSERT_TRUE(growing.has_value()) << text;
      const std::string expected = json_text((*growing)->value);
      for (TextRead way : {TextRead::Scratch, TextRead::Chunk, TextRead::InPlace}) {
        auto d = parsed_data_from_text_by(text, way);
        ASSERT_TRUE(d.has_value()) << text;
        ASSERT_EQ(json_text((*d)->value), expected);
        const size_t held = (*d)->arena.allocated_bytes();
        EXPECT_GE(held, 2 * text.size());
        EXPECT_LE(held, (*growing)->arena.allocated_bytes()) << text.size();
        if (way == TextRead::Scratch && text.size() <= 4096) {
          EXPECT_EQ((*d)->arena.chunk_count(), 1u);
        }
        kept.push_back({expected, std::move(d).value()});
      }
    }
  }
  for (const Read& r : kept) ASSERT_EQ(json_text(r.data->value), r.text);
}

// Texts of a few hundred kilobytes, whose values fit the first chunk of the
// arena that grows and whose values do not: held in one chunk either way,
// at least twice the text, no more than that arena holds them in.
TEST(ParsedData, MidSizedTextsTakeOneChunk) {
  std::string records = "[";
  std::string numbers = "[";
  for (int i = 0; i < 6000; ++i) {
    const std::string id = std::to_string(i);
    records.append(i ? "," : "").append("{\"id\":").append(id).append(",\"name\":\"user ").append(id);
    records.append(" of the records\",\"ok\":true}");
  }
  for (int i = 0; i < 150000; ++i) numbers.append(i ? "," : "").push_back(static_cast<char>('0' + i % 10));
  records += "]";
  numbers += "]";
  for (const std::string& text : {records, numbers}) {
    ASSERT_GT(text.size(), size_t{256} << 10);
    auto growing = parsed_data_from_text_by(text, TextRead::Growing);
    auto d = parsed_data_from_text(text);
    ASSERT_TRUE(growing.has_value() && d.has_value());
    EXPECT_EQ(json_text((*d)->value), json_text((*growing)->value));
    EXPECT_EQ((*d)->arena.chunk_count(), 1u);
    EXPECT_GE((*d)->arena.allocated_bytes(), 2 * text.size());
    EXPECT_LE((*d)->arena.allocated_bytes(), (*growing)->arena.allocated_bytes());
  }
}

// A wide object comes with its key index in every way, which finds each
// key's first entry wherever the way put the object.
TEST(ParsedData, WideObjectsKeepTheirIndex) {
  std::string text = "[{";
  for (int i = 0; i < 100; ++i) {
    text.append(i ? ",\"k" : "\"k").append(std::to_string(i % 90)).append("\":").append(std::to_string(i));
  }
  text += "},\"tail\"]";
  const std::string padded = std::string(text).append(8000, ' ');
  for (const std::string& t : {text, padded}) {
    for (TextRead way : {TextRead::Scratch, TextRead::Chunk, TextRead::InPlace, TextRead::Growing}) {
      auto d = parsed_data_from_text_by(t, way);
      ASSERT_TRUE(d.has_value());
      const ArenaValue& object = (*d)->value.as_array()[0];
      ASSERT_TRUE(object.object_has_key_index()) << static_cast<int>(way);
      const KeyIndex* index = key_index_header(object.object_data()).index;
      ASSERT_NE(index, nullptr);
      for (int k = 0; k < 90; ++k) {
        const std::string key = std::string("k").append(std::to_string(k));
        EXPECT_EQ(key_index_find(*index, object.object_data(), object.object_size(), key), static_cast<size_t>(k));
      }
      EXPECT_EQ(key_index_find(*index, object.object_data(), object.object_size(), "k90"), object.object_size());
    }
  }
}

// A copy keeps its objects' entries in their order, so objects whose keys
// are unique and sorted (host values) stay marked so; others stay unmarked.
TEST(ParsedData, CopiesKeepTheMarkOfUniqueKeys) {
  const ObjectEntry inner[] = {{"a", ArenaValue::integer(1)}, {"b", ArenaValue::integer(2)}};
  const ObjectEntry outer[] = {{"x", ArenaValue::sorted_object(inner, 2)}, {"y", ArenaValue::object(inner, 2)}};
  auto copy = parsed_data_copied(ArenaValue::object(outer, 2), 0);
  ASSERT_TRUE(copy.has_value());
  const ArenaValue& root = (*copy)->value;
  EXPECT_FALSE(root.object_keys_sorted());
  EXPECT_TRUE(root.object_data()[0].value.object_keys_sorted());
  EXPECT_FALSE(root.object_data()[1].value.object_keys_sorted());
  EXPECT_EQ(json_text(root), R"({"x":{"a":1,"b":2},"y":{"a":1,"b":2}})");
}

TEST(ParsedData, EveryWayFailsTheSame) {
  const std::string_view bad[] = {"", "{", "[1,]", "{\"a\":\"\\x\"}", "[1] 2", std::string_view("\"a\0\"", 4)};
  for (std::string_view text : bad) {
    auto growing = parsed_data_from_text_by(text, TextRead::Growing);
    ASSERT_FALSE(growing.has_value()) << text;
    for (TextRead way : {TextRead::Scratch, TextRead::Chunk, TextRead::InPlace}) {
      auto d = parsed_data_from_text_by(text, way);
      ASSERT_FALSE(d.has_value()) << text;
      EXPECT_EQ(eval_error_text(d.error()), eval_error_text(growing.error()));
    }
  }
  // A long text fails as a short one does.
  const std::string long_text = "[" + std::string(10000, ' ') + "1,";
  EXPECT_EQ(eval_error_text(parsed_data_from_text(long_text).error()),
            eval_error_text(parsed_data_from_text_by(long_text, TextRead::Growing).error()));
}

}  // namespace
}  // namespace keldra

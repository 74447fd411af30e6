/*
 * Tests base64 encoding to a buffer or in chunks to a sink, and decoding and checking against an
 * element type. RecordingSink logs the encoder's writes, so the tests see both the text and how it
 * was split. Decoding takes two steps: base64_decoded_len gives the output size, then
 * base64_decode fills a buffer of exactly that size. base64_check needs no buffer and is held to
 * the same verdict and error kind as the decode.
 */
#include "value/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A literal passed here ends at its first NUL, so inputs with zero bytes are written as byte lists
// instead.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Collects what the encoder writes; can be told to fail at the n-th write.
struct RecordingSink final : TextSink {
  std::string text;
  std::vector<size_t> writes;
  size_t fail_at = SIZE_MAX;  // index of the write that fails
  bool write(const char* p, size_t n) override {
    // A failed write is logged but adds no text, so writes.size() counts attempts. Later writes
    // would succeed again, so an encoder that ignored the failure would show up as extra entries.
    if (writes.size() == fail_at) {
      writes.push_back(n);
      return false;
    }
    writes.push_back(n);
    text.append(p, n);
    return true;
  }
};

std::string encode(std::span<const uint8_t> in) {
  RecordingSink sink;
  EXPECT_TRUE(base64_encode_fmt(in, sink));
  return sink.text;
}

TEST(Base64Encode, Table) {
  struct Case {
    std::vector<uint8_t> in;
    const char* text;
  };
  // The rows cover all three remainders modulo 3. For "foob", the last byte 0x62 splits into
  // 011000 and 10 padded to 100000, which are 'Y' and 'g', then "==" fills the group. The last two
  // rows reach '/' and '+', the values 63 and 62.
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "AA=="},
      {{0x00, 0x00}, "AAA="},
      {{0x00, 0x00, 0x00}, "AAAA"},
      {bytes("f"), "Zg=="},
      {bytes("fo"), "Zm8="},
      {bytes("foo"), "Zm9v"},
      {bytes("foob"), "Zm9vYg=="},
      {bytes("fooba"), "Zm9vYmE="},
      {bytes("foobar"), "Zm9vYmFy"},
      {{0xFF, 0xFE, 0xFD}, "//79"},
      {{0xFB, 0xEF, 0xBE}, "++++"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.in), c.text);
    char buf[kBase64ChunkChars];
    // The returned count sets the string's length; no terminator is relied on.
    EXPECT_EQ(std::string(buf, base64_encode(c.in, buf)), c.text);
  }
}

TEST(Base64Encode, ChunksConcatenateToTheWholeEncoding) {
  std::vector<uint8_t> zeros(3073, 0);
  RecordingSink sink;
  ASSERT_TRUE(base64_encode_fmt(zeros, sink));
  // 3072 bytes are 1024 whole groups, hence 4096 characters without padding; the one byte left
  // over becomes "AA==". A chunk size that is not a multiple of 3 would put padding in the middle
  // of the text.
  EXPECT_EQ(sink.writes, (std::vector<size_t>{4096, 4}));
  std::string want;
  for (int i = 0; i < 1024; ++i) want += "AAAA";
  want += "AA==";
  EXPECT_EQ(sink.text, want);

  // Across several chunks the text decodes back to the input.
  std::vector<uint8_t> data(10000);
  // The values vary along the input, so a lost, repeated or swapped chunk changes the result,
  // which zeros would hide.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 7);
  const std::string text = encode(data);
  EXPECT_EQ(text.size(), (data.size() + 2) / 3 * 4);
  std::vector<uint8_t> back(base64_decoded_len(text).value());
  ASSERT_TRUE(base64_decode(text, DType::U8, back).has_value());
  EXPECT_EQ(back, data);
}

TEST(Base64Encode, SinkFailureStopsTheEncoding) {
  std::vector<uint8_t> data(3072 * 3, 7);
  for (size_t fail_at : {0, 1, 2}) {
    RecordingSink sink;
    sink.fail_at = fail_at;
    EXPECT_FALSE(base64_encode_fmt(data, sink));
    // Three full chunks mean three writes, so failing at index 1 must leave exactly two attempts.
    EXPECT_EQ(sink.writes.size(), fail_at + 1);
  }
  RecordingSink silent;
  silent.fail_at = 0;
  EXPECT_TRUE(base64_encode_fmt(std::span<const uint8_t>(), silent));  // nothing to write
  EXPECT_TRUE(silent.writes.empty());
}

TEST(Base64Encode, RefusesAnOversizedChunk) {
  // One byte too many for the fixed buffer must end the process rather than return an error; the
  // empty pattern accepts whatever message is printed.
  std::vector<uint8_t> data(kBase64ChunkBytes + 1);
  char buf[kBase64ChunkChars];
  EXPECT_DEATH((void)base64_encode(data, buf), "");
}

TEST(Base64DecodedLen, Table) {
  struct Case {
    const char* text;
    std::optional<size_t> len;
  };
  // The length is three bytes per group of four, less one for each '=' among the last two
  // characters: "AAAAAA==" gives 6 - 2 = 4. Other characters are not examined, so "====" has a
  // length here although decoding rejects it.
  const Case cases[] = {
      {"", 0},        {"abc", std::nullopt}, {"A", std::nullopt}, {"AAAAA", std::nullopt},
      {"AA==", 1},    {"AAA=", 2},           {"AAAA", 3},         {"AAAAAA==", 4},
      {"====", 1},    {"A=A=", 2},  // only the last two characters count here
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decoded_len(c.text), c.len) << c.text;
}

TEST(Base64Decode, Table) {
  struct Case {
    const char* text;
    DType dtype;
    std::optional<std::vector<uint8_t>> out;  // none: expect `error`
    // Compared only when `out` is nullopt; in the other rows its value does not matter.
    TensorErrorKind error;
  };
  constexpr auto kBad = TensorErrorKind::InvalidBase64;
  constexpr auto kNotBool = TensorErrorKind::InvalidBool;
  // In "AAI=", 'I' is 8, or 001000, so the second byte is 0x02: accepted as U8, refused as Bool.
  // The longer Bool rows put the 2 at byte 3 or byte 8, inside and after the first eight bytes.
  const Case cases[] = {
      {"", DType::U8, std::vector<uint8_t>{}, kBad},
      {"", DType::Bool, std::vector<uint8_t>{}, kBad},
      {"AA==", DType::U8, std::vector<uint8_t>{0x00}, kBad},
      {"AB==", DType::U8, std::vector<uint8_t>{0x00}, kBad},  // unused low bits are not checked
      {"AAA=", DType::U8, std::vector<uint8_t>{0x00, 0x00}, kBad},
      {"AAB=", DType::U8, std::vector<uint8_t>{0x00, 0x00}, kBad},
      {"Zm9vYmFy", DType::I8, bytes("foobar"), kBad},
      {"Zm9vYg==", DType::U8, bytes("foob"), kBad},
      {"//79", DType::U8, std::vector<uint8_t>{0xFF, 0xFE, 0xFD}, kBad},
      {"AAE=", DType::Bool, std::vector<uint8_t>{0x00, 0x01}, kBad},
      {"AQEBAQEBAQEB", DType::Bool, std::vector<uint8_t>(9, 0x01), kBad},
      {"AAI=", DType::U8, std::vector<uint8_t>{0x00, 0x02}, kBad},
      {"AAI=", DType::Bool, std::nullopt, kNotBool},
      {"AQEBAQEBAQEC", DType::Bool, std::nullopt, kNotBool},  // 2 in the byte tail
      {"AQEBAgEBAQEB", DType::Bool, std::nullopt, kNotBool},  // 2 in an 8-byte word
      {"gAAAAAAAAAAA", DType::Bool, std::nullopt, kNotBool},  // 0x80 first
      {"A===", DType::U8, std::nullopt, kBad},
      {"=AAA", DType::U8, std::nullopt, kBad},
      {"AA=A", DType::U8, std::nullopt, kBad},
      {"====", DType::U8, std::nullopt, kBad},
      {"AA==AAAA", DType::U8, std::nullopt, kBad},  // padding before the last group
      {"AAAAAA=A", DType::U8, std::nullopt, kBad},
      {"AA-_", DType::U8, std::nullopt, kBad},      // URL-safe alphabet
      {"AA A", DType::U8, std::nullopt, kBad},
      {"AAAA\nAAA", DType::U8, std::nullopt, kBad},
      {"AA\xC3\xA9", DType::U8, std::nullopt, kBad},
      {"abc", DType::U8, std::nullopt, kBad},
      {"AAIAAAAA", DType::Bool, std::nullopt, kNotBool},  // every group valid, then the bool check
      {"AAIAAA*A", DType::Bool, std::nullopt, kBad},      // bad characters win over bad bool bytes
  };
  for (const auto& c : cases) {
    // A text whose length is invalid, such as "abc", gets an empty buffer, and the decode must
    // still report InvalidBase64.
    std::vector<uint8_t> out(base64_decoded_len(c.text).value_or(0));
    const auto r = base64_decode(c.text, c.dtype, out);
    const auto checked = base64_check(c.text, c.dtype);
    if (c.out) {
      ASSERT_TRUE(r.has_value()) << c.text;
      EXPECT_EQ(out, *c.out) << c.text;
      EXPECT_TRUE(checked.has_value()) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().kind, c.error) << c.text;
      ASSERT_FALSE(checked.has_value()) << c.text;
      EXPECT_EQ(checked.error().kind, c.error) << c.text;
    }
  }
}

// The check decodes a chunk at a time: on texts around the chunks' borders,
// with a character changed (padding, a byte outside the alphabet, another
// letter) or a bool byte of 2 somewhere, it reports what decoding the whole
// text reports.
TEST(Base64Check, AgreesWithTheWholeDecodeAcrossChunks) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937_64 rng(49);
  const char replacements[] = {'=', '*', '-', 'A', 'C', '\0'};
  for (int round = 0; round < 3000; ++round) {
    const size_t groups = std::uniform_int_distribution<size_t>(1, 3 * kBase64ChunkChars / 4 + 2)(rng);
    // Dropping up to two bytes keeps the number of groups and varies the padding. At least one
    // byte remains, so the modulo by data.size() below never divides by zero.
    std::vector<uint8_t> data(groups * 3 - std::uniform_int_distribution<size_t>(0, 2)(rng));
    // Only 0 and 1, so the data is valid as Bool until a 2 is planted.
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng() % 2);
    const DType dtype = rng() % 2 ? DType::Bool : DType::U8;
    if (rng() % 3 == 0) data[rng() % data.size()] = 2;
    std::string text = encode(data);
    for (int k = static_cast<int>(rng() % 3); k > 0; --k) {
      // Near a chunk's end, or anywhere.
      size_t at = rng() % 2 ? rng() % text.size() : (kBase64ChunkChars * (1 + rng() % 2) - 1 - rng() % 3);
      // A position near a chunk's end can lie beyond a short text; that change is then skipped.
      if (at < text.size()) text[at] = replacements[rng() % (sizeof replacements)];
    }
    // Measured after the changes, because replacing a final '=' or adding one alters the size the
    // decode insists on.
    std::vector<uint8_t> out(base64_decoded_len(text).value_or(0));
    const auto whole = base64_decode(text, dtype, out);
    const auto checked = base64_check(text, dtype);
    // Which outcome is right is not worked out here, only that both agree. This must stop the test
    // on a mismatch, since the error is read from both results below.
    ASSERT_EQ(checked.has_value(), whole.has_value()) << round;
    if (!whole) {
      ASSERT_EQ(checked.error().kind, whole.error().kind) << round;
    }
  }
}

// "AAAA" holds three bytes, so both two and four are refused, with the same error kind as
// malformed text.
TEST(Base64Decode, RefusesAnOutputOfAnotherSize) {
  std::vector<uint8_t> small(2), large(4);
  EXPECT_EQ(base64_decode("AAAA", DType::U8, small).error().kind, TensorErrorKind::InvalidBase64);
  EXPECT_EQ(base64_decode("AAAA", DType::U8, large).error().kind, TensorErrorKind::InvalidBase64);
}

// Every byte value in every position of the last group survives the round trip.
TEST(Base64Decode, RoundTripsEveryLength) {
  // Lengths 0 to 8 cover the empty input and each padding form after zero, one and two whole
  // groups.
  for (size_t n = 0; n <= 8; ++n) {
    for (int v = 0; v < 256; ++v) {
      std::vector<uint8_t> data;
      // The step of 37 makes neighbouring bytes differ, so swapped positions are noticed; sums
      // above 255 wrap, as 255 + 37 becomes 36.
      for (size_t i = 0; i < n; ++i) data.push_back(static_cast<uint8_t>(v + 37 * i));
      const std::string text = encode(data);
      std::vector<uint8_t> back(base64_decoded_len(text).value());
      ASSERT_TRUE(base64_decode(text, DType::U8, back).has_value()) << text;
      ASSERT_EQ(back, data) << text;
    }
  }
}

}  // namespace
}  // namespace keldra

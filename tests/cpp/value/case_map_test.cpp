#include "value/case_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "value/utf8.h"

namespace keldra {
namespace {

using L = LetterCase;

std::string utf8(std::initializer_list<uint32_t> cps) {
  std::string s;
  char buf[4];
  for (uint32_t cp : cps) s.append(buf, encode_utf8(cp, buf));
  return s;
}

std::string mapped(std::string_view text, L to) {
  Arena arena;
  return std::string(change_case(text, to, arena));
}

// JavaScript's toUpperCase/toLowerCase on a Node.js with Unicode 17.0
// (tools/gen_case_oracle.mjs) agree with the mapping on every scalar value,
// alone and on both sides of a capital sigma: per plane, one hash per form.
TEST(CaseMap, AgreesWithTheOracleOnEveryScalarValue) {
  const uint32_t expected[17][4] = {
#include "value/case_oracle.inc"
  };
  const std::string a = "A";
  const std::string sigma = utf8({0x3A3});
  Arena arena;
  for (uint32_t plane = 0; plane <= 16; ++plane) {
    uint32_t hashes[4] = {0x811c9dc5, 0x811c9dc5, 0x811c9dc5, 0x811c9dc5};
    for (uint32_t cp = plane << 16; cp < (plane + 1) << 16; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      const std::string c = utf8({cp});
      const std::string_view results[4] = {
          change_case(c, L::Upper, arena),
          change_case(c, L::Lower, arena),
          change_case(a + c + sigma, L::Lower, arena),
          change_case(a + sigma + c, L::Lower, arena),
      };
      for (int f = 0; f < 4; ++f) {
        uint32_t h = hashes[f];
        for (char byte : results[f]) h = (h ^ static_cast<unsigned char>(byte)) * 0x01000193u;
        h = (h ^ 0xFFu) * 0x01000193u;
        hashes[f] = h ^ (h >> 16);
      }
      if ((cp & 0xFFF) == 0) arena.rewind();
    }
    for (int f = 0; f < 4; ++f) EXPECT_EQ(hashes[f], expected[plane][f]) << "plane " << plane << " form " << f;
  }
}

TEST(CaseMap, FullMappings) {
  struct Case {
    std::string in;
    L to;
    std::string out;
  };
  const Case cases[] = {
      {"a1_b~z", L::Upper, "A1_B~Z"},
      {"A1_B~Z", L::Lower, "a1_b~z"},
      {"[1,true,\"x\\n\"]", L::Upper, "[1,TRUE,\"X\\N\"]"},
      {"stra\xC3\x9F" "e", L::Upper, "STRASSE"},          // ß: one character becomes two
      {utf8({0xFB00}), L::Upper, "FF"},                    // 3 bytes become 2
      {utf8({0x390}), L::Upper, utf8({0x399, 0x308, 0x301})},
      {utf8({0x1F80}), L::Upper, utf8({0x1F08, 0x399})},
      {utf8({0x130}), L::Lower, utf8({0x69, 0x307})},      // the one special lower mapping that changes
      {utf8({0x23A}), L::Lower, utf8({0x2C65})},           // 2 bytes become 3
      {utf8({0x2C6F}), L::Lower, utf8({0x250})},           // 3 bytes become 2
      {"i", L::Upper, "I"},                                // no tailoring
      {"I", L::Lower, "i"},
      {utf8({0x131}), L::Upper, "I"},
      {utf8({0x1C5}), L::Upper, utf8({0x1C4})},
      {utf8({0x1C5}), L::Lower, utf8({0x1C6})},
      {utf8({0x3C2}), L::Upper, utf8({0x3A3})},
      {utf8({0x3C3}), L::Upper, utf8({0x3A3})},
      {utf8({0xA7D3}), L::Upper, utf8({0xA7D2})},          // pairs completed in Unicode 17.0
      {utf8({0xA7D4}), L::Lower, utf8({0xA7D5})},
      {utf8({0x212A}), L::Lower, "k"},                     // Kelvin sign: non-ASCII to ASCII
      {utf8({0x10400}), L::Lower, utf8({0x10428})},        // four-byte characters
      {utf8({0x4E2D, 0x1F600}), L::Upper, utf8({0x4E2D, 0x1F600})},
      {std::string(63, 'a') + "\xC3\xA9", L::Upper, std::string(63, 'A') + "\xC3\x89"},
      // Bytes that are not UTF-8 are copied; a cut-off sequence at the end too.
      {"a\xFF" "b\xC3", L::Upper, "A\xFF" "B\xC3"},
      {"\xCE\xA3\x80", L::Lower, "\xCF\x83\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mapped(c.in, c.to), c.out);
    Arena arena;
    EXPECT_EQ(change_case_general(c.in, c.to, arena), c.out);
  }
}

TEST(CaseMap, FinalSigma) {
  const uint32_t S = 0x3A3, s = 0x3C3, f = 0x3C2;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {utf8({S}), utf8({s})},                                         // alone
      {utf8({S, 0x391, S}), utf8({s, 0x3B1, f})},                     // ΣΑΣ: start, then end
      {utf8({0x391, S, ' ', 0x392}), utf8({0x3B1, f, ' ', 0x3B2})},   // a space is no case-ignorable
      {utf8({0x391, S, '.', 0x392}), utf8({0x3B1, s, '.', 0x3B2})},   // the full stop is passed over
      {utf8({0x391, S, '.'}), utf8({0x3B1, f, '.'})},
      {utf8({'.', S}), utf8({'.', s})},                               // only case-ignorable before
      {utf8({'a', '\'', ':', S, '^', '`'}), utf8({'a', '\'', ':', f, '^', '`'})},
      {utf8({'a', S, S}), utf8({'a', s, f})},                         // a sigma is cased itself
      {utf8({'a', S, 0x301, 'b'}), utf8({'a', s, 0x301, 'b'})},       // a combining mark is passed over
      {utf8({'a', 0x301, S}), utf8({'a', 0x301, f})},
      {utf8({'1', S}), utf8({'1', s})},                               // a digit is not cased
      {utf8({'a', S, '1'}), utf8({'a', f, '1'})},
      // U+02B0 is cased and case-ignorable: passed over, never the cased one.
      {utf8({0x2B0, S}), utf8({0x2B0, s})},
      {utf8({'a', 0x2B0, S}), utf8({'a', 0x2B0, f})},
      {utf8({'a', S, 0x2B0}), utf8({'a', f, 0x2B0})},
      {utf8({'a', S, 0x2B0, 'b'}), utf8({'a', s, 0x2B0, 'b'})},
      {utf8({0x10400, S}), utf8({0x10428, f})},                       // four-byte cased letter
      {utf8({'a', S, 0xE0001, 0xE0061}), utf8({'a', f, 0xE0001, 0xE0061})},  // tags are case-ignorable
      {std::string("a") + utf8({S}) + "\xFF", std::string("a") + utf8({f}) + "\xFF"},  // an invalid byte is not cased
      {std::string("\x80") + utf8({S}), std::string("\x80") + utf8({s})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(mapped(c.in, L::Lower), c.out);
  }
}

// Every flip path gives the byte rule's answer for every byte value, at
// offsets that put it in a 32-byte step, an 8-byte word and the tail, both
// into another buffer and in place.
TEST(CaseMap, AsciiFlipPathsAgree) {
  using Flip = void (*)(const char*, size_t, char*, L);
  std::vector<Flip> paths = {ascii_change_case_swar, ascii_change_case};
#ifdef KELDRA_HAVE_SSE2
  paths.push_back(ascii_change_case_sse2);
#endif
  std::mt19937 rng(5);
  for (L to : {L::Upper, L::Lower}) {
    for (size_t len = 0; len <= 75; ++len) {
      for (int round = 0; round < 8; ++round) {
        std::string in(len, 'x');
        for (char& c : in) c = static_cast<char>(rng());
        std::string expect(len, '\0');
        for (size_t i = 0; i < len; ++i) {
          const auto b = static_cast<unsigned char>(in[i]);
          const bool flips = to == L::Upper ? (b >= 'a' && b <= 'z') : (b >= 'A' && b <= 'Z');
          expect[i] = static_cast<char>(flips ? b ^ 0x20 : b);
        }
        std::string bytes(len, '#');
        ascii_change_case_bytes(in.data(), len, bytes.data(), to);
        ASSERT_EQ(bytes, expect);
        for (Flip flip : paths) {
          std::string out(len + 4, '#');
          flip(in.data(), len, out.data(), to);
          ASSERT_EQ(out, expect + "####") << len;
          std::string here = in;
          flip(here.data(), len, here.data(), to);
          ASSERT_EQ(here, expect) << len;
        }
      }
    }
    for (int b = 0; b < 256; ++b) {
      for (size_t at : {size_t{3}, size_t{20}, size_t{37}, size_t{42}}) {
        std::string in(43, '0');
        in[at] = static_cast<char>(b);
        std::string expect = in;
        ascii_change_case_bytes(in.data(), in.size(), expect.data(), to);
        for (Flip flip : paths) {
          std::string out(in.size(), '#');
          flip(in.data(), in.size(), out.data(), to);
          ASSERT_EQ(out, expect) << b << " at " << at;
        }
      }
    }
  }
}

// The ASCII path and the general path give the same text for ASCII input,
// and a mixed text maps as the concatenation of its characters' mappings
// (runs of ASCII, of unchanged and of changed characters alike).
TEST(CaseMap, PathsAgreeOnTheSameText) {
  std::mt19937 rng(9);
  const uint32_t pool[] = {'a', 'Z', '5', ' ', '.', 0xDF, 0xE9, 0xC9, 0x130, 0x390, 0x3B1, 0x4E2D,
                           0x1F80, 0xFB00, 0x10400, 0x1F600, 0x2C6F, 0x301, 0x2B0, 0x212A};
  for (L to : {L::Upper, L::Lower}) {
    for (int round = 0; round < 400; ++round) {
      const size_t len = rng() % 150;
      std::string ascii(len, 'x');
      for (char& c : ascii) c = static_cast<char>(rng() % 128);
      Arena arena;
      ASSERT_EQ(change_case(ascii, to, arena), change_case_general(ascii, to, arena));

      std::string mixed;
      std::string expect;
      for (size_t i = 0; i < len; ++i) {
        const uint32_t cp = rng() % 3 == 0 ? static_cast<uint32_t>('a' + rng() % 26) : pool[rng() % std::size(pool)];
        const std::string c = utf8({cp});
        mixed += c;
        expect += change_case(c, to, arena);
      }
      ASSERT_EQ(change_case(mixed, to, arena), expect) << mixed;
    }
  }
}

// The result is new bytes holding exactly the text: the next block of the
// arena lies right below it, also after the general path grew its buffer.
TEST(CaseMap, ResultIsExactNewBytes) {
  const std::string texts[] = {"hello world", "h\xC3\xA9llo", std::string(300, 'a') + utf8({0x390, 0x390, 0x390})};
  for (const std::string& text : texts) {
    for (L to : {L::Upper, L::Lower}) {
      Arena arena(64);
      const std::string_view out = change_case(text, to, arena);
      EXPECT_NE(out.data(), text.data());
      const auto* next = static_cast<const char*>(arena.alloc(1, 1));
      EXPECT_EQ(next + 1, out.data()) << text;
    }
  }
  Arena arena;
  EXPECT_TRUE(change_case("", L::Upper, arena).empty());
  EXPECT_EQ(arena.allocated_bytes(), 0u);
}

}  // namespace
}  // namespace keldra

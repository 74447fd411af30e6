#include "value/simd.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

// Every scan path finds the same first special byte, wherever it sits
// relative to the block and word boundaries, and never flags bytes >= 0x80.
TEST(Simd, PathsAgree) {
  std::mt19937 rng(11);
  const unsigned char specials[] = {'"', '\\', 0x00, 0x1f, 0x0a};
  const unsigned char harmless[] = {'a', ' ', 0x7f, 0x80, 0xa2, 0xdc, 0x9f, 0xff, '/', 0x20, 0x21, 0x5b};
  for (int len = 0; len <= 80; ++len) {
    for (int at = -1; at < len; ++at) {
      std::string s(static_cast<size_t>(len), 'x');
      for (char& c : s) c = static_cast<char>(harmless[rng() % sizeof harmless]);
      if (at >= 0) s[static_cast<size_t>(at)] = static_cast<char>(specials[rng() % sizeof specials]);
      const char* b = s.data();
      const char* e = b + s.size();
      const char* expect = at >= 0 ? b + at : e;
      ASSERT_EQ(scan_special_bytes(b, e), expect) << len << " " << at;
      ASSERT_EQ(scan_special_swar(b, e), expect) << len << " " << at;
#ifdef KELDRA_HAVE_SSE2
      ASSERT_EQ(scan_special_sse2(b, e), expect) << len << " " << at;
#endif
      ASSERT_EQ(scan_special(b, e), expect);
    }
  }
}

// The copying scans stop where the plain scan stops, copy exactly the bytes
// before that point, write nothing past the input's length and read nothing
// outside it (the input sits at the very end of its buffer).
TEST(Simd, CopyingPathsAgree) {
  std::mt19937 rng(12);
  const unsigned char specials[] = {'"', '\\', 0x00, 0x1f, 0x0a};
  const unsigned char harmless[] = {'a', ' ', 0x7f, 0x80, 0xa2, 0xdc, 0x9f, 0xff, '/', 0x20, 0x21, 0x5b};
  using Copy = const char* (*)(const char*, const char*, char*&);
  std::vector<Copy> paths = {copy_until_special_swar, copy_until_special};
#ifdef KELDRA_HAVE_SSE2
  paths.push_back(copy_until_special_sse2);
#endif
  for (int len = 0; len <= 80; ++len) {
    for (int at = -1; at < len; ++at) {
      auto input = std::make_unique<char[]>(static_cast<size_t>(len) + 1);
      char* b = input.get() + 1;  // a byte before the input; none after it
      for (int i = 0; i < len; ++i) b[i] = static_cast<char>(harmless[rng() % sizeof harmless]);
      if (at >= 0) b[at] = static_cast<char>(specials[rng() % sizeof specials]);
      const char* e = b + len;
      const char* expect = scan_special_bytes(b, e);
      for (Copy copy : paths) {
        std::string out(static_cast<size_t>(len) + 8, '#');
        char* o = out.data();
        ASSERT_EQ(copy(b, e, o), expect) << len << " " << at;
        ASSERT_EQ(o - out.data(), expect - b) << len << " " << at;
        ASSERT_EQ(out.compare(0, static_cast<size_t>(expect - b), b, static_cast<size_t>(expect - b)), 0);
        ASSERT_EQ(out.substr(static_cast<size_t>(len)), std::string(8, '#')) << len << " " << at;
      }
    }
  }
}

// Every byte value, at a place inside a block and in the word tail, is
// flagged by the block paths exactly when the single-byte test flags it.
TEST(Simd, EveryByteValueAgrees) {
  using Copy = const char* (*)(const char*, const char*, char*&);
  std::vector<Copy> paths = {copy_until_special_swar, copy_until_special};
#ifdef KELDRA_HAVE_SSE2
  paths.push_back(copy_until_special_sse2);
#endif
  for (int b = 0; b < 256; ++b) {
    for (size_t at : {size_t{5}, size_t{20}, size_t{38}}) {
      std::string s(40, 'k');
      s[at] = static_cast<char>(b);
      const char* first = s.data();
      const char* end = first + s.size();
      const char* expect = scan_special_bytes(first, end);
      ASSERT_EQ(scan_special(first, end), expect) << b << " " << at;
#ifdef KELDRA_HAVE_SSE2
      ASSERT_EQ(scan_special_sse2(first, end), expect) << b << " " << at;
#endif
      for (Copy copy : paths) {
        std::string out(s.size(), '#');
        char* o = out.data();
        ASSERT_EQ(copy(first, end, o), expect) << b << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace keldra

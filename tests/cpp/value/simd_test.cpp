#include "value/simd.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

}  // namespace
}  // namespace keldra

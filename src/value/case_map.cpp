#include "value/case_map.h"

#include <algorithm>
#include <cstring>

#include "value/utf8.h"

namespace keldra {

namespace {

// A mapping to two or three code points, unused places 0.
struct CaseSequence {
  uint32_t cps[3];
};

// Mapping values at and above this select an entry of kCaseSequences; below
// it a value is the one code point mapped to.
constexpr uint32_t kSequence = 0x80000000u;

#include "value/case_tables.inc"

constexpr uint32_t kCapitalSigma = 0x3A3;
constexpr uint32_t kSmallSigma = 0x3C3;
constexpr uint32_t kFinalSigma = 0x3C2;

// A search in a table sorted by code point reads only the entries of the
// code point's block of 128: start[b] is the first entry whose key lies in
// block b or later. The entries above the Basic Multilingual Plane form one
// last window. Built at compile time from the generated tables.
constexpr uint32_t kBlockShift = 7;
constexpr size_t kBmpBlocks = 0x10000 >> kBlockShift;

struct BlockIndex {
  uint16_t start[kBmpBlocks + 2];

  // The window [first, last) of entries for `cp`.
  struct Window {
    size_t first, last;
  };
  constexpr Window window(uint32_t cp) const {
    const size_t b = std::min<size_t>(cp >> kBlockShift, kBmpBlocks);
    return {start[b], start[b + 1]};
  }
};

template <class Entry, size_t N, class Key>
constexpr BlockIndex index_blocks(const Entry (&entries)[N], Key key) {
  static_assert(N < 0x10000);
  BlockIndex index{};
  size_t i = 0;
  for (size_t b = 0; b <= kBmpBlocks; ++b) {
    while (i < N && (key(entries[i]) >> kBlockShift) < b) ++i;
    index.start[b] = static_cast<uint16_t>(i);
  }
  index.start[kBmpBlocks + 1] = N;
  return index;
}

constexpr auto kKeyItself = [](uint32_t key) { return key; };
constexpr auto kRangeFirst = [](const CodePointRange& r) { return r.first; };
constexpr BlockIndex kUpperIndex = index_blocks(kUpperKeys, kKeyItself);
constexpr BlockIndex kLowerIndex = index_blocks(kLowerKeys, kKeyItself);
constexpr BlockIndex kCasedIndex = index_blocks(kCasedRanges, kRangeFirst);
constexpr BlockIndex kCaseIgnorableIndex = index_blocks(kCaseIgnorableRanges, kRangeFirst);

// The mapping value of `cp` in a table of ascending keys, or 0 when `cp`
// maps to itself.
uint32_t find_mapping(const uint32_t* keys, const uint32_t* values, const BlockIndex& index, uint32_t cp) {
  const auto [first, last] = index.window(cp);
  if (first == last) return 0;
  // Branch-free search for the last key of the window not above cp.
  const uint32_t* base = keys + first;
  for (size_t n = last - first; n > 1;) {
    const size_t half = n / 2;
    base = base[half] <= cp ? base + half : base;
    n -= half;
  }
  return *base == cp ? values[base - keys] : 0;
}

uint32_t mapping_value(uint32_t cp, LetterCase to) {
  return to == LetterCase::Upper ? find_mapping(kUpperKeys, kUpperValues, kUpperIndex, cp)
                                 : find_mapping(kLowerKeys, kLowerValues, kLowerIndex, cp);
}

// Whether `cp` lies in one of the ranges; the range holding it may begin in
// an earlier block, so the window starts one entry early.
bool in_indexed_ranges(const CodePointRange* ranges, const BlockIndex& index, uint32_t cp) {
  auto [first, last] = index.window(cp);
  if (first > 0) --first;
  return in_code_point_ranges(ranges + first, last - first, cp);
}

bool is_ascii_letter(uint32_t cp) { return (cp | 0x20) - 'a' <= 'z' - 'a'; }

// The letter range that `to` flips: its first byte.
unsigned char flipped_first(LetterCase to) { return to == LetterCase::Upper ? 'a' : 'A'; }

unsigned char flip_byte(unsigned char b, unsigned char first) {
  return static_cast<unsigned char>(b - first) <= 25 ? b ^ 0x20 : b;
}

uint64_t flip_word(uint64_t w, unsigned char first) {
  using simd_detail::kHighs;
  using simd_detail::kOnes;
  // On the low seven bits of each byte (no carry leaves a byte), bit 7 of
  // `from` is set where the byte is at least `first`, bit 7 of `past` where
  // it is above first + 25; bytes of 0x80 and above are masked out.
  const uint64_t low7 = w & ~kHighs;
  const uint64_t from = low7 + kOnes * (0x80 - first);
  const uint64_t past = low7 + kOnes * (0x80 - first - 26);
  return w ^ ((from & ~past & ~w & kHighs) >> 2);
}

// Whether the first character before `end` that is not case-ignorable
// exists and is cased. Bytes that are not valid UTF-8 end the scan as a
// character that is neither.
bool cased_before(std::string_view text, size_t end) {
  while (end > 0) {
    uint32_t cp;
    const size_t n = decode_utf8_before(text, end, cp);
    if (n == 0) return false;
    if (!is_case_ignorable(cp)) return is_cased(cp);
    end -= n;
  }
  return false;
}

// The same, forwards from `begin`.
bool cased_after(std::string_view text, size_t begin) {
  while (begin < text.size()) {
    uint32_t cp;
    const size_t n = decode_utf8(text, begin, cp);
    if (n == 0) return false;
    if (!is_case_ignorable(cp)) return is_cased(cp);
    begin += n;
  }
  return false;
}

// Final_Sigma for the sigma at text[at, at + len): a cased character comes
// before it and none after it, case-ignorable characters passed over. Each
// scan stops at the first character that is not case-ignorable, and a sigma
// is one, so the scans of all the sigmas of a text read each byte at most
// twice.
bool is_final_sigma(std::string_view text, size_t at, size_t len) {
  return cased_before(text, at) && !cased_after(text, at + len);
}

}  // namespace

void ascii_change_case_bytes(const char* src, size_t n, char* dst, LetterCase to) {
  const unsigned char first = flipped_first(to);
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(flip_byte(static_cast<unsigned char>(src[i]), first));
}

void ascii_change_case_swar(const char* src, size_t n, char* dst, LetterCase to) {
  const unsigned char first = flipped_first(to);
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    w = flip_word(w, first);
    std::memcpy(dst + i, &w, 8);
  }
  ascii_change_case_bytes(src + i, n - i, dst + i, to);
}

#ifdef KELDRA_HAVE_SSE2
void ascii_change_case_sse2(const char* src, size_t n, char* dst, LetterCase to) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(flipped_first(to)));
  const __m128i span = _mm_set1_epi8(25);
  const __m128i bit = _mm_set1_epi8(0x20);
  const auto flip = [&](__m128i v) {
    const __m128i offset = _mm_sub_epi8(v, first);
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
    return _mm_xor_si128(v, _mm_and_si128(letter, bit));
  };
  size_t i = 0;
  for (; n - i >= 32; i += 32) {
    const auto* in = reinterpret_cast<const __m128i*>(src + i);
    const __m128i a = flip(_mm_loadu_si128(in));
    const __m128i b = flip(_mm_loadu_si128(in + 1));
    auto* out = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(out, a);
    _mm_storeu_si128(out + 1, b);
  }
  ascii_change_case_swar(src + i, n - i, dst + i, to);
}
#endif

void ascii_change_case(const char* src, size_t n, char* dst, LetterCase to) {
#ifdef KELDRA_HAVE_SSE2
  ascii_change_case_sse2(src, n, dst, to);
#else
  ascii_change_case_swar(src, n, dst, to);
#endif
}

bool is_cased(uint32_t cp) {
  if (cp < 0x80) return is_ascii_letter(cp);
  return in_indexed_ranges(kCasedRanges, kCasedIndex, cp);
}

bool is_case_ignorable(uint32_t cp) {
  if (cp < 0x80) return cp == '\'' || cp == '.' || cp == ':' || cp == '^' || cp == '`';
  return in_indexed_ranges(kCaseIgnorableRanges, kCaseIgnorableIndex, cp);
}

CaseMapping full_case_mapping(uint32_t cp, LetterCase to) {
  if (cp < 0x80) return {{flip_byte(static_cast<unsigned char>(cp), flipped_first(to)), 0, 0}, 1};
  const uint32_t value = mapping_value(cp, to);
  if (value == 0) return {{cp, 0, 0}, 1};
  if (value < kSequence) return {{value, 0, 0}, 1};
  const CaseSequence& s = kCaseSequences[value - kSequence];
  return {{s.cps[0], s.cps[1], s.cps[2]}, static_cast<uint8_t>(s.cps[2] != 0 ? 3 : 2)};
}

std::string_view change_case_general(std::string_view text, LetterCase to, Arena& arena) {
  const char* s = text.data();
  const size_t n = text.size();
  // Each character is written into room for the longest mapping, which is
  // then cut to what was written.
  constexpr size_t kRoom = 12;  // three code points of up to four bytes
  ArenaText out(arena, n + kRoom);
  size_t i = 0;
  while (i < n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      const size_t run = static_cast<size_t>(find_non_ascii(s + i, s + n) - (s + i));
      ascii_change_case(s + i, run, out.append_uninitialized(run), to);
      i += run;
      continue;
    }
    const size_t size = out.size();
    char* w = out.append_uninitialized(kRoom);
    uint32_t cp;
    size_t len = decode_utf8(text, i, cp);
    size_t written = 0;
    if (len == 0) {  // not a character: copied as it is
      len = 1;
      w[written++] = s[i];
    } else {
      uint32_t value = mapping_value(cp, to);
      if (cp == kCapitalSigma && to == LetterCase::Lower) {
        value = is_final_sigma(text, i, len) ? kFinalSigma : kSmallSigma;
      }
      if (value == 0) {
        for (; written < len; ++written) w[written] = s[i + written];
      } else if (value < kSequence) {
        written = encode_utf8(value, w);
      } else {
        for (uint32_t c : kCaseSequences[value - kSequence].cps)
          if (c != 0) written += encode_utf8(c, w + written);
      }
    }
    out.truncate(size + written);
    i += len;
  }
  out.shrink_to_fit();
  return out.view();
}

std::string_view change_case(std::string_view text, LetterCase to, Arena& arena) {
  if (text.empty()) return {};
  if (!is_ascii(text)) return change_case_general(text, to, arena);
  char* out = static_cast<char*>(arena.alloc(text.size(), 1));
  ascii_change_case(text.data(), text.size(), out, to);
  return {out, text.size()};
}

}  // namespace keldra

// The text layer the string operators stand on, on any bytes: substring
// search, UTF-8 walks, case mapping and white space trimming. The first
// byte of the input gives the needle's length n (modulo what is left); the
// next n bytes are the needle and the rest is the text.
//
// The search answers as std::string_view::find does; the byte, word and SSE2
// paths of each block scan answer alike; the case mapping of a whole text
// answers as its general path, keeps valid UTF-8 valid; a trimmed text is a
// part of the text with no white space at either end; walks stay inside
// the text and a valid text decodes backwards as it decodes forwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "value/arena.h"
#include "value/byte_search.h"
#include "value/case_map.h"
#include "value/utf8.h"
#include "value/white_space.h"

namespace keldra::fuzz {
namespace {

void check_search(std::string_view needle, std::string_view text) {
  const ByteSearch search(needle);
  for (size_t from : {size_t{0}, size_t{1}, text.size() / 3, text.size() / 2, text.size()}) {
    if (from > text.size()) continue;
    check(search.find(text, from) == text.find(needle, from), "a search finds what std::string_view::find finds",
          needle, text);
  }
  size_t expected = 0;
  if (!needle.empty())
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
      ++expected;
  check(search.count(text) == expected, "a search counts the occurrences a split cuts at", needle, text);
  check(contains_bytes(text, needle) == (text.find(needle) != std::string_view::npos),
        "contains_bytes says whether find finds", needle, text);
}

void check_block_scans(std::string_view text) {
  const size_t count = count_code_points_bytes(text);
  check(count_code_points_swar(text) == count, "code points counted by words as by bytes", text);
  check(count_code_points(text) == count, "code points counted as by bytes", text);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // Every start, so that each path meets every alignment and tail length.
  for (const char* p = begin; p <= end && p < begin + 64; ++p) {
    const char* first = find_non_ascii_bytes(p, end);
    check(find_non_ascii_swar(p, end) == first, "the first non-ASCII byte found by words as by bytes", text);
    check(find_non_ascii(p, end) == first, "the first non-ASCII byte found as by bytes", text);
#ifdef KELDRA_HAVE_SSE2
    check(find_non_ascii_sse2(p, end) == first, "the first non-ASCII byte found by SSE2 as by bytes", text);
#endif
  }
#ifdef KELDRA_HAVE_SSE2
  check(count_code_points_sse2(text) == count, "code points counted by SSE2 as by bytes", text);
#endif
  for (LetterCase to : {LetterCase::Upper, LetterCase::Lower}) {
    std::string bytes(text.size(), '\0'), words(text.size(), '\0'), any(text.size(), '\0');
    ascii_change_case_bytes(text.data(), text.size(), bytes.data(), to);
    ascii_change_case_swar(text.data(), text.size(), words.data(), to);
    ascii_change_case(text.data(), text.size(), any.data(), to);
    check(words == bytes && any == bytes, "ASCII case changed by every path alike", text);
#ifdef KELDRA_HAVE_SSE2
    std::string vector(text.size(), '\0');
    ascii_change_case_sse2(text.data(), text.size(), vector.data(), to);
    check(vector == bytes, "ASCII case changed by SSE2 as by bytes", text);
#endif
    std::string in_place(text);
    ascii_change_case(in_place.data(), in_place.size(), in_place.data(), to);
    check(in_place == bytes, "ASCII case changed in place as into a copy", text);
  }
}

// The scalar values of a valid text, or none.
std::optional<std::vector<uint32_t>> decode_all(std::string_view text) {
  std::vector<uint32_t> cps;
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = decode_utf8(text, i, cp);
    if (n == 0) return std::nullopt;
    cps.push_back(cp);
    i += n;
  }
  return cps;
}

void check_utf8(std::string_view text) {
  const auto cps = decode_all(text);
  if (cps) {
    check(count_code_points(text) == cps->size(), "a valid text has as many characters as scalar values", text);
    std::vector<uint32_t> backwards;
    for (size_t end = text.size(); end > 0;) {
      uint32_t cp = 0;
      const size_t n = decode_utf8_before(text, end, cp);
      check(n != 0, "a valid text decodes backwards", text);
      backwards.push_back(cp);
      end -= n;
    }
    check(std::equal(cps->begin(), cps->end(), backwards.rbegin(), backwards.rend()),
          "a valid text decodes backwards as forwards", text);
    std::string encoded;
    for (uint32_t cp : *cps) {
      char buf[4];
      encoded.append(buf, encode_utf8(cp, buf));
    }
    check(encoded == text, "scalar values encode to the text they decode from", text);
  } else {
    // Whatever the bytes, a backward decode reads only inside them.
    for (size_t end = text.size(); end > 0; --end) {
      uint32_t cp = 0;
      (void)decode_utf8_before(text, end, cp);
    }
  }
  for (uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{7}, uint64_t{1} << 40})
    for (size_t from : {size_t{0}, text.size() / 2, text.size()})
      check(advance_code_points(text, from, count) <= text.size(), "a walk stays inside the text", text);
}

void check_case_and_trim(std::string_view text) {
  Arena arena;
  const bool valid = decode_all(text).has_value();
  for (LetterCase to : {LetterCase::Upper, LetterCase::Lower}) {
    const std::string_view fast = change_case(text, to, arena);
    const std::string_view general = change_case_general(text, to, arena);
    check(fast == general, "a text changes case as its general path changes it", text, fast);
    check(!valid || decode_all(fast).has_value(), "a valid text stays valid in another case", text, fast);
  }
  const std::string_view trimmed = trim_white_space(text);
  check(trimmed.empty() || (trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size()),
        "a trimmed text is a part of the text", text);
  if (valid && !trimmed.empty()) {
    const auto kept = decode_all(trimmed);
    check(kept.has_value() && !is_white_space(kept->front()) && !is_white_space(kept->back()),
          "a trimmed text has no white space at either end", text, trimmed);
  }
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = keldra::fuzz::input_text(data + 1, size - 1);
  const size_t n = data[0] % (rest.size() + 1);
  const std::string_view needle = rest.substr(0, n);
  const std::string_view text = rest.substr(n);
  keldra::fuzz::check_search(needle, text);
  keldra::fuzz::check_block_scans(text);
  keldra::fuzz::check_utf8(text);
  keldra::fuzz::check_case_and_trim(text);
  return 0;
}

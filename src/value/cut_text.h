// The part of a text that a message quotes.
//
// Messages name texts that come from the data or are computed (a path, a
// zone name, a unit, a dtype, a thrown exception's text), and an error's
// message is copied wherever the error goes: into a `try` handler's arena
// once per failing item, into the host's error. So a message quotes a
// bounded prefix: a text longer than kMaxQuotedTextBytes is cut at the last
// character boundary within them and followed by kCutMark. Shorter texts are
// quoted whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldra {

inline constexpr size_t kMaxQuotedTextBytes = 4096;
inline constexpr std::string_view kCutMark = "...";

struct QuotedPart {
  std::string_view kept;  // the bytes quoted: all of the text, or its cut prefix
  bool cut = false;       // whether bytes were left out (kCutMark follows)
};

// Reads at most kMaxQuotedTextBytes + 1 bytes of `text`; a caller that only
// has a prefix of a longer text may pass any prefix of more than
// kMaxQuotedTextBytes bytes.
inline QuotedPart quoted_part(std::string_view text) noexcept {
  if (text.size() <= kMaxQuotedTextBytes) return {text, false};
  size_t n = kMaxQuotedTextBytes;
  // Back over continuation bytes: the cut lands before the character that
  // crosses the bound (at most 3 bytes back in UTF-8).
  for (size_t back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) --n;
  return {text.substr(0, n), true};
}

// Appends `text` as a message quotes it.
inline void append_cut_text(std::string& out, std::string_view text) {
  const QuotedPart part = quoted_part(text);
  out.append(part.kept);
  if (part.cut) out.append(kCutMark);
}

inline std::string cut_text(std::string_view text) {
  std::string out;
  append_cut_text(out, text);
  return out;
}

}  // namespace keldra

#include "value/white_space.h"

#include "value/utf8.h"

namespace keldra {

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    uint32_t cp;
    const size_t n = decode_utf8(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) break;
    begin += n;
  }
  if (begin == text.size()) return {};
  // text[begin] starts a character that is not white space, so the backward
  // scan stops before reaching it (the bound only guards invalid bytes).
  size_t end = text.size();
  while (end > begin) {
    uint32_t cp;
    const size_t n = decode_utf8_before(text, end, cp);
    if (n == 0 || n > end - begin || !is_white_space(cp)) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

}  // namespace keldra

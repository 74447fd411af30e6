#include "value/base64.h"

#include <array>
#include <cstdlib>

namespace keldra {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 255;

// Byte -> 6-bit value; kInvalid for every byte outside the alphabet, '=' included.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}();

uint8_t sextet(char c) { return kDecode[static_cast<uint8_t>(c)]; }

}  // namespace

size_t base64_encode(std::span<const uint8_t> in, char (&out)[kBase64ChunkChars]) {
  if (in.size() > kBase64ChunkBytes) std::abort();
  const uint8_t* p = in.data();
  size_t n = in.size();
  char* o = out;
  for (; n >= 3; n -= 3, p += 3) {
    o[0] = kAlphabet[p[0] >> 2];
    o[1] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    o[2] = kAlphabet[((p[1] & 15) << 2) | (p[2] >> 6)];
    o[3] = kAlphabet[p[2] & 63];
    o += 4;
  }
  if (n == 1) {
    o[0] = kAlphabet[p[0] >> 2];
    o[1] = kAlphabet[(p[0] & 3) << 4];
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (n == 2) {
    o[0] = kAlphabet[p[0] >> 2];
    o[1] = kAlphabet[((p[0] & 3) << 4) | (p[1] >> 4)];
    o[2] = kAlphabet[(p[1] & 15) << 2];
    o[3] = '=';
    o += 4;
  }
  return static_cast<size_t>(o - out);
}

bool base64_encode_fmt(std::span<const uint8_t> in, TextSink& sink) {
  char buf[kBase64ChunkChars];
  while (!in.empty()) {
    const size_t take = in.size() < kBase64ChunkBytes ? in.size() : kBase64ChunkBytes;
    if (!sink.write(buf, base64_encode(in.first(take), buf))) return false;
    in = in.subspan(take);
  }
  return true;
}

std::optional<size_t> base64_decoded_len(std::string_view text) {
  const size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return 0;
  size_t len = n / 4 * 3;
  if (text[n - 1] == '=') len -= text[n - 2] == '=' ? 2 : 1;
  return len;
}

Expected<void, TensorError> base64_decode(std::string_view text, DType dtype, std::span<uint8_t> out) {
  // The caller sizes `out` from base64_decoded_len; refusing any other size
  // keeps a wrong caller from writing past it.
  const auto len = base64_decoded_len(text);
  if (!len || *len != out.size()) return unexpected(TensorError::invalid_base64());
  if (text.empty()) return {};
  const char* s = text.data();
  uint8_t* o = out.data();
  const size_t groups = text.size() / 4;
  for (size_t g = 0; g + 1 < groups; ++g, s += 4, o += 3) {
    const uint8_t a = sextet(s[0]), b = sextet(s[1]), c = sextet(s[2]), d = sextet(s[3]);
    if ((a | b | c | d) & 0xC0) return unexpected(TensorError::invalid_base64());
    o[0] = static_cast<uint8_t>(a << 2 | b >> 4);
    o[1] = static_cast<uint8_t>(b << 4 | c >> 2);
    o[2] = static_cast<uint8_t>(c << 6 | d);
  }
  // The last group may end in "=" or "=="; the unused low bits before the
  // padding are not checked.
  const uint8_t a = sextet(s[0]), b = sextet(s[1]);
  if ((a | b) & 0xC0) return unexpected(TensorError::invalid_base64());
  o[0] = static_cast<uint8_t>(a << 2 | b >> 4);
  if (s[2] == '=') {
    if (s[3] != '=') return unexpected(TensorError::invalid_base64());
  } else {
    const uint8_t c = sextet(s[2]);
    if (c & 0xC0) return unexpected(TensorError::invalid_base64());
    o[1] = static_cast<uint8_t>(b << 4 | c >> 2);
    if (s[3] != '=') {
      const uint8_t d = sextet(s[3]);
      if (d & 0xC0) return unexpected(TensorError::invalid_base64());
      o[2] = static_cast<uint8_t>(c << 6 | d);
    }
  }
  if (dtype == DType::Bool && !bool_payload_ok(out.data(), out.size())) return unexpected(TensorError::invalid_bool());
  return {};
}

Expected<void, TensorError> base64_check(std::string_view text, DType dtype) {
  if (!base64_decoded_len(text)) return unexpected(TensorError::invalid_base64());
  // Every chunk but the last is whole groups without padding: decoded on
  // its own into exactly kBase64ChunkBytes bytes, a "=" anywhere in it
  // fails as it does inside the whole text. The last chunk holds the text's
  // last group, padding included.
  uint8_t buf[kBase64ChunkBytes];
  bool bools_ok = true;
  while (!text.empty()) {
    const std::string_view chunk = text.substr(0, kBase64ChunkChars);
    const size_t len = chunk.size() == text.size() ? *base64_decoded_len(chunk) : kBase64ChunkBytes;
    Expected<void, TensorError> decoded = base64_decode(chunk, DType::U8, std::span<uint8_t>(buf, len));
    if (!decoded) return decoded;
    if (dtype == DType::Bool && bools_ok) bools_ok = bool_payload_ok(buf, len);
    text.remove_prefix(chunk.size());
  }
  if (!bools_ok) return unexpected(TensorError::invalid_bool());
  return {};
}

}  // namespace keldra

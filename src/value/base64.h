// Base64 for tensor element bytes: the standard alphabet with '=' padding
// only (no URL-safe variant, no line breaks, no whitespace).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "value/expected.h"
#include "value/tensor.h"
#include "value/text_sink.h"

namespace keldra {

// One encoding chunk: a multiple of 3 input bytes, so only the last chunk of
// an input pads and the chunks' texts concatenate to the whole encoding.
inline constexpr size_t kBase64ChunkBytes = 3072;
inline constexpr size_t kBase64ChunkChars = 4096;

// Encodes at most kBase64ChunkBytes bytes into `out`; returns the characters
// written. A longer input is a caller bug and aborts rather than overrun `out`.
size_t base64_encode(std::span<const uint8_t> in, char (&out)[kBase64ChunkChars]);

// Encodes any input to `sink` chunk by chunk through a stack buffer: one
// write per chunk, no heap. Stops at the first failed write and returns false.
bool base64_encode_fmt(std::span<const uint8_t> in, TextSink& sink);

// The byte count `text` decodes to, judged from its length and final
// padding only; none when the length is not a multiple of 4.
std::optional<size_t> base64_decoded_len(std::string_view text);

// Decodes `text` straight into `out`, which must hold exactly
// base64_decoded_len(text) bytes. Fails with InvalidBase64 on any byte
// outside the alphabet or misplaced padding, and for a bool dtype with
// InvalidBool when a decoded byte is neither 0 nor 1. On failure `out` may
// hold a partly decoded prefix.
Expected<void, TensorError> base64_decode(std::string_view text, DType dtype, std::span<uint8_t> out);

// What base64_decode of `text` for `dtype` reports, found without storing
// the bytes: every character is checked (InvalidBase64 first, wherever it
// is) and, for bool, every decoded byte (InvalidBool). The text is decoded
// a chunk at a time into a buffer on the stack.
Expected<void, TensorError> base64_check(std::string_view text, DType dtype);

}  // namespace keldra

// The failure of reading JSON text: where reading stopped and why.
#pragma once

#include <cstdint>
#include <string>

#include "value/text_sink.h"

namespace keldra {

enum class JsonParseErrorKind : uint8_t {
  UnexpectedEnd = 0,       // "unexpected end of input"
  UnexpectedByte = 1,      // "unexpected byte 0x.. ('.')"
  InvalidEscape = 2,       // "invalid string escape"
  InvalidUnicodeEscape = 3,// "invalid \u escape"
  InvalidNumber = 4,       // "invalid number literal"
  TrailingData = 5,        // "unexpected data after JSON value"
  DepthLimit = 6,          // "nesting depth limit exceeded"
};

struct JsonParseError {
  uint64_t offset = 0;  // byte offset into the input
  JsonParseErrorKind kind = JsonParseErrorKind::UnexpectedEnd;
  uint8_t byte = 0;  // the offending byte, for UnexpectedByte only

  bool operator==(const JsonParseError&) const = default;
};

// Writes "json parse error at byte {offset}: {kind text}".
bool json_parse_error_fmt(const JsonParseError& e, TextSink& sink);
// The same text as a string.
std::string json_parse_error_text(const JsonParseError& e);
// The kind text alone ("unexpected end of input", ...).
std::string json_parse_error_kind_text(const JsonParseError& e);

}  // namespace keldra

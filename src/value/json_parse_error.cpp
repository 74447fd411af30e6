/*
 * Turns a JsonParseError into readable text in layers. json_parse_error_fmt sends a sink the
 * string from json_parse_error_text, which puts the byte offset before the wording from
 * json_parse_error_kind_text; for an unexpected byte that wording includes the character form
 * built by append_char_form.
 */
#include "value/json_parse_error.h"

#include "value/float_text.h"

namespace keldra {
namespace {

// The byte as a character literal in debug form: '\n', '\'', '\u{1}', 'x', 'ï'.
void append_char_form(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('\'');
  switch (c) {
    case 0: out.append("\\0"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\r': out.append("\\r"); break;
    case '\'': out.append("\\'"); break;
    case '\\': out.append("\\\\"); break;
    default:
      if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        // Control characters (C0, DEL, C1) by their code point.
        out.append("\\u{");
        if (c >= 0x10) out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        out.push_back('}');
      } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        // The Latin-1 character of that code, in UTF-8.
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
  }
  out.push_back('\'');
}

}  // namespace

std::string json_parse_error_kind_text(const JsonParseError& e) {
  switch (e.kind) {
    case JsonParseErrorKind::UnexpectedEnd: return "unexpected end of input";
    case JsonParseErrorKind::UnexpectedByte: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string s = "unexpected byte 0x";
      // Both digits are written here, so a newline reads as 0x0a ('\n').
      s.push_back(kHex[e.byte >> 4]);
      s.push_back(kHex[e.byte & 15]);
      s.append(" (");
      append_char_form(s, e.byte);
      s.push_back(')');
      return s;
    }
    case JsonParseErrorKind::InvalidEscape: return "invalid string escape";
    case JsonParseErrorKind::InvalidUnicodeEscape: return "invalid \\u escape";
    case JsonParseErrorKind::InvalidNumber: return "invalid number literal";
    case JsonParseErrorKind::TrailingData: return "unexpected data after JSON value";
    case JsonParseErrorKind::DepthLimit: return "nesting depth limit exceeded";
  }
  return "unknown error";
}

std::string json_parse_error_text(const JsonParseError& e) {
  std::string s = "json parse error at byte ";
  char buf[kIntegerTextMax];
  // The text in buf has no terminator that append could rely on, so the returned length bounds it.
  s.append(buf, format_uint64(e.offset, buf));
  s.append(": ");
  s.append(json_parse_error_kind_text(e));
  return s;
}

bool json_parse_error_fmt(const JsonParseError& e, TextSink& sink) {
  return sink.write(json_parse_error_text(e));
}

}  // namespace keldra

// Reader failures shared by every JSON reader test: input, offset, full text.
#pragma once

#include <string>
#include <vector>

namespace keldra::test {

// One malformed input with the failure expected for it. The input is a std::string and not a C
// string, so it can carry zero bytes.
struct JsonErrorCase {
  std::string input;
  // Counted in bytes from 0. Where a value or key should start, it is the position of the bad
  // byte: 3 for "[1,]". Where a comma, colon or closing bracket should follow, it is one past that
  // byte: 4 for "[1 2]", whose 2 sits at 3.
  uint64_t offset;
  std::string text;  // the kind text
};

// Wraps `inner` in `depth` arrays, so nested(2, "1") is "[[1]]"; an empty `inner` leaves the
// innermost array empty.
inline std::string nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

// Inputs holding a zero byte are built with an explicit length, as a plain literal would end
// there. A reported byte is shown as the character with that code, so 0xef appears as the two
// UTF-8 bytes of U+00EF. The depth cases allow 256 levels and place the error where the first
// value inside level 257 would start, after blanks, key and colon: "[ x" behind 256 brackets fails
// at 258, not at the bracket. An earlier syntax error wins, and an empty object at level 257 is
// accepted, so that input fails only for its missing closing brackets.
inline std::vector<JsonErrorCase> json_error_cases() {
  return {
      {"", 0, "unexpected end of input"},
      {" \t\r\n", 4, "unexpected end of input"},
      {"nul", 0, "unexpected byte 0x6e ('n')"},
      {"True", 0, "unexpected byte 0x54 ('T')"},
      {"truex", 4, "unexpected data after JSON value"},
      {"+1", 0, "unexpected byte 0x2b ('+')"},
      {".5", 0, "unexpected byte 0x2e ('.')"},
      {"\xEF\xBB\xBF{}", 0, "unexpected byte 0xef ('\xC3\xAF')"},
      {"\x01", 0, "unexpected byte 0x01 ('\\u{1}')"},
      {"\x7f", 0, "unexpected byte 0x7f ('\\u{7f}')"},
      {"\x0b", 0, "unexpected byte 0x0b ('\\u{b}')"},
      {"'", 0, "unexpected byte 0x27 ('\\'')"},
      {"\\", 0, "unexpected byte 0x5c ('\\\\')"},
      {std::string("\0", 1), 0, "unexpected byte 0x00 ('\\0')"},
      {"01", 1, "unexpected data after JSON value"},
      {"[01]", 3, "unexpected byte 0x31 ('1')"},
      {"-", 1, "unexpected end of input"},
      {"-x", 1, "invalid number literal"},
      {"1.", 2, "invalid number literal"},
      {"1.e5", 2, "invalid number literal"},
      {"1e+", 3, "invalid number literal"},
      {"1e", 2, "invalid number literal"},
      {"1ex", 2, "invalid number literal"},
      {"\"abc", 4, "unexpected end of input"},
      {"\"a\tb\"", 2, "unexpected byte 0x09 ('\\t')"},
      {"\"a\nb\"", 2, "unexpected byte 0x0a ('\\n')"},
      {"\"\\x\"", 3, "invalid string escape"},
      {"\"\\", 2, "unexpected end of input"},
      {"\"a\\n\x01\"", 4, "unexpected byte 0x01 ('\\u{1}')"},
      {"\"\\u12", 3, "invalid \\u escape"},
      {"\"\\u12g4\"", 5, "invalid \\u escape"},
      {"\"\\ud83d\"", 7, "invalid \\u escape"},
      {"\"\\ud83d", 7, "invalid \\u escape"},
      {"\"\\ud83d\\n\"", 7, "invalid \\u escape"},
      {"\"\\ud83d\\u0041\"", 13, "invalid \\u escape"},
      {"\"\\ud83d\\ude0\"", 12, "invalid \\u escape"},
      {"\"\\ud83d\\ude0", 9, "invalid \\u escape"},
      {"\"\\ude00\"", 7, "invalid \\u escape"},
      {"[1 2]", 4, "unexpected byte 0x32 ('2')"},
      {"[1,]", 3, "unexpected byte 0x5d (']')"},
      {"[1", 2, "unexpected end of input"},
      {"[1 ", 3, "unexpected end of input"},
      {"[", 1, "unexpected end of input"},
      {"[1}", 3, "unexpected byte 0x7d ('}')"},
      {"{\"a\" 1}", 6, "unexpected byte 0x31 ('1')"},
      {"{\"a\":1,}", 7, "unexpected byte 0x7d ('}')"},
      {"{\"a\":1 \"b\":2}", 8, "unexpected byte 0x22 ('\"')"},
      {"{1:2}", 1, "unexpected byte 0x31 ('1')"},
      {"{\"a\"", 4, "unexpected end of input"},
      {"{\"a\":", 5, "unexpected end of input"},
      {"{", 1, "unexpected end of input"},
      {"{\"a\":1", 6, "unexpected end of input"},
      {"1 x", 2, "unexpected data after JSON value"},
      {"[] []", 3, "unexpected data after JSON value"},
      {"1,", 1, "unexpected data after JSON value"},
      {" 1 ,", 3, "unexpected data after JSON value"},
      {std::string("1\0", 2), 1, "unexpected data after JSON value"},
      {std::string("[1\0]", 4), 3, "unexpected byte 0x00 ('\\0')"},
      {"[1]]", 3, "unexpected data after JSON value"},
      {"{\"a\":1}}", 7, "unexpected data after JSON value"},
      {"{\"a\":1,,}", 7, "unexpected byte 0x2c (',')"},
      {nested(257, "1"), 257, "nesting depth limit exceeded"},
      {nested(258, ""), 257, "nesting depth limit exceeded"},
      {std::string(257, '['), 257, "nesting depth limit exceeded"},
      {std::string(256, '['), 256, "unexpected end of input"},
      {std::string(256, '[') + "{\"k\":1}", 261, "nesting depth limit exceeded"},
      {std::string(256, '[') + "[ x", 258, "nesting depth limit exceeded"},
      {std::string(256, '[') + "{ \"k\" : 1}", 264, "nesting depth limit exceeded"},
      {std::string(256, '[') + "{1", 257, "unexpected byte 0x31 ('1')"},
      {std::string(256, '[') + "{\"k\" x", 262, "unexpected byte 0x78 ('x')"},
      {std::string(256, '[') + "{\"a\\x\":1}", 261, "invalid string escape"},
      {std::string(256, '[') + "{}", 258, "unexpected end of input"},
  };
}

}  // namespace keldra::test

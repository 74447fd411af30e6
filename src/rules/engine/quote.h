// Quoting of keys and words inside messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldra {

// Appends `text` between double quotes. Inside, a double quote and a
// backslash get a backslash before them; tab, carriage return, line feed and
// NUL are written \t, \r, \n and \0; every other control or non-printable
// character and every combining mark is written \u{hex} (lowercase, no
// leading zeros); all other characters, non-ASCII letters included, are
// copied. A byte that is not part of valid UTF-8 is written \u{fffd}.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// `text` as a message quotes a text it was given (value/cut_text.h): a text
// longer than kMaxQuotedTextBytes is quoted by its cut prefix, with kCutMark
// after the closing quote.
void append_quoted_cut(std::string& out, std::string_view text);

// The same, except that combining marks are copied like other printable
// characters: for words from data in operator messages, where only control
// and non-printable characters (spaces other than U+0020 included) are
// escaped.
void append_quoted_keeping_marks(std::string& out, std::string_view text);

}  // namespace keldra

// Numbers written as text, as operators read them from string operands
// (loose equality, ordering, arithmetic). Stricter than a JSON number and
// looser in its shapes: "+5", ".5" and "5." are numbers here.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keldra {

// The finite double a numeric text stands for: an optional "+" or "-",
// digits with at most one ".", at least one digit in all, then optionally
// "e"/"E", an optional sign and digits; the whole text, no blanks. Correctly
// rounded. A value too small for a double reads as zero; one too large is
// refused, as are the words inf, infinity and nan in any case.
std::optional<double> parse_numeric_text(std::string_view text) noexcept;

// The integer an integer text stands for: an optional "+" or "-" and ASCII
// digits only, within the signed 64-bit range (leading zeros allowed).
std::optional<int64_t> parse_integer_text(std::string_view text) noexcept;

}  // namespace keldra

// `abs`, `ceil` and `floor`: the absolute value, ceiling or floor of each
// argument, one number for one argument, else an array of one result per
// argument, in order. The entries are declared by operator_entries.h.
//
// An argument is a number or a text that reads wholly as a finite decimal
// number (`parse_numeric_text`; a text is charged its bytes before it is
// read); anything else fails with InvalidArguments, whatever the engine's
// coercion settings. The operation works on doubles: integers pass through
// their nearest double, so those beyond 2^53 may come back changed. A
// result that is whole and within [-2^63, 2^63) is an integer (-0.0 is 0),
// any other a float; infinities and NaN pass through.
#pragma once

#include <optional>

#include "value/value.h"

namespace keldra {

// An argument of these operators as a double: a number (an integer by its
// nearest double; NaN and infinite floats as they are), or a text that
// `parse_numeric_text` reads. None for every other value.
std::optional<double> strict_number(const ArenaValue& value) noexcept;

}  // namespace keldra

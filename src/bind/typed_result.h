// Typed result checks: a host that wants a plain scalar out of an evaluation
// asks for it here and gets the scalar, or a message saying what the result
// was instead. The checks read the result where it lies (still in its arena)
// and allocate only to build a failure's message.
#pragma once

#include <string>
#include <string_view>

#include "value/expected.h"
#include "value/value.h"

namespace keldra {

// A check's outcome: the scalar, or the owned message of a mismatch.
template <class T>
using TypedResult = Expected<T, std::string>;

// The JSON type of the value as the JSON writer renders it: "null",
// "boolean", "number", "string", "array" or "object". Date-times and
// durations are written as strings and tensors as objects, so they report
// those words.
std::string_view json_type_name(const ArenaValue& value);

// A boolean, else "result is not a boolean (got KIND)".
TypedResult<bool> expect_bool_result(const ArenaValue& value);

// Any number as a double: an integer rounded to the nearest double, a float
// as stored (NaN, infinities and -0.0 included). Else "result is not a
// number (got KIND)"; no text is parsed.
TypedResult<double> expect_number_result(const ArenaValue& value);

// A whole number of magnitude at most 2^53-1 (an integer, or a float with no
// fraction), as the double that holds it exactly. Else "result is not a safe
// integer (got KIND)".
TypedResult<double> expect_safe_integer_result(const ArenaValue& value);

}  // namespace keldra

// The conditional operators: `if` (also `?:`), `switch` (also `match`),
// `exists`, `??` and `type`, and the compiled form of `exists` over constant
// keys. The entries are declared by operator_entries.h and kind_entries.h.
//
// Each operator evaluates only the arguments it needs, one at a time, and
// answers with the value of one of them or with a static value: nothing is
// allocated and no error of their own is raised. Every error that leaves
// them comes from an argument or, for `switch`, from the comparison.
#pragma once

#include "value/value.h"

namespace keldra {

// The static type name `type` gives a value: "null", "boolean", "number",
// "string", "array", "object", "datetime", "duration" or "tensor". A text
// that reads as a date-time or a duration is named so, and so is a
// one-entry object {"datetime": text} or {"timestamp": text} (its text is
// not read). Only a text that begins with a digit is read past its first
// byte, and such a text may be read whole.
const ArenaValue* type_name_value(const ArenaValue& value);

}  // namespace keldra

// Data paths given at run time: dotted path texts ("user.address.city",
// "items.0.name"), single components (a string or a number) and the key
// texts and path texts made from them.
//
// A dotted path is split at every "." (empty steps kept: "a..b" reads a,
// the empty key, then b); there is no escape for a "." in a key. A step
// reads an object by its key and an array by an index text: an optional
// "+" and ASCII digits within 64 bits ("007" is 7). Every other step, and
// every step into another kind, finds nothing. Nothing here copies the data
// or fails: a miss is a null pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "rules/engine/engine_config.h"
#include "rules/error/eval_error.h"
#include "rules/error/result.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// The index an array index text stands for, or none.
std::optional<uint64_t> parse_array_index(std::string_view text) noexcept;

// The integer an integral number equals: integers, and finite floats without
// a fraction in [-2^63, 2^63) (-0.0 is 0). None for every other number.
std::optional<int64_t> integral_number(Number n) noexcept;

// One step of a dotted path applied to `base`.
const ArenaValue* lookup_path_step(const ArenaValue* base, std::string_view step) noexcept;

// The value at the end of the dotted path, or null. The empty text is the
// base itself, whatever its kind.
const ArenaValue* lookup_dotted_path(const ArenaValue* base, std::string_view text) noexcept;

// One component applied to a container: a string is a dotted path; an
// integral number >= 0 is an array index or the object key of its decimal
// digits; everything else finds nothing.
const ArenaValue* lookup_component(const ArenaValue* container, const ArenaValue& component) noexcept;

// "0" .. "99".
std::string_view small_key_text(uint64_t i) noexcept;

// The key text a component stands for: a string's own bytes; an integral
// number's decimal digits (from the small key table up to 99, else written
// into `arena`); another number's display text ("2.5", "null" for NaN);
// the empty text for every other kind.
std::string_view path_key_text(const ArenaValue& component, Arena& arena);

// The text naming a path in messages: a number's display text, a string
// itself, an array's elements' texts joined by ".", anything else its
// compact JSON text; cut as messages quote texts (value/cut_text.h).
std::string path_text_of(const ArenaValue& value);
// The texts of several components joined by ".", cut alike.
std::string path_text_of(std::span<const ArenaValue* const> components);

// Key texts joined by ".", cut alike.
std::string path_text_of_keys(std::span<const std::string_view> keys);

// What a path that found nothing gives: the static null under `missing_var`
// "null", else VariableNotFound naming `path_text`.
Result<const ArenaValue*> missing_var_result(MissingVar policy, std::string path_text);

}  // namespace keldra

// `max` and `min`: the largest or smallest of numbers, given as the call's
// arguments or, for a call with one argument, as the elements of the array
// it yields. The entries are declared by operator_entries.h.
//
// The answer is the winning candidate itself (an integer stays an integer),
// or null when none wins. Candidates compare as doubles (integers by their
// nearest double): of equal values the first stays, a NaN never wins, and
// neither does a value equal to the starting bound (-inf for `max`, +inf for
// `min`). Only numbers are candidates: texts, numeric or not, and every
// other value fail with InvalidArguments. The engine's coercion settings
// play no part.
//
// One argument: an array written into the rule fails unevaluated; at the
// top scope a plain data path is read straight from the root data,
// uncharged and untraced; the input then costs its size (items, entries, or
// 1) before it is scanned. Nothing is allocated.
#pragma once

// The date-time operators: `datetime` and `timestamp` check a date-time or a
// duration, `parse_date` and `format_date` read and write date-times by a
// date pattern (value/date_pattern.h), in UTC or in a zone of the embedded
// database (value/timezone.h), `date_diff` counts whole units between two
// date-times and `now` reads the clock. The entries are declared by
// operator_entries.h.
//
// Each entry below its minimum number of arguments fails with its table
// row's own message and evaluates nothing; it evaluates the arguments it
// reads in order and returns the first error unchanged; arguments after the
// ones it reads are never evaluated. Results leave as text (or as the
// argument itself), never as date-time or duration values; `date_diff`
// gives an integer. A text read as a date-time, a duration or by a pattern
// (and the text of a one-entry object read as a date-time) is charged its
// byte cost before it is read (`charge_reading`).
#pragma once

#include <chrono>

#include "value/datetime.h"

namespace keldra {

// The instant of a system clock reading as `now` writes it: kind 1, offset
// 0, whole seconds taken toward the past (so a clock set before 1970 still
// gives its own second) and the nanoseconds kept.
DateTimeValue datetime_at_clock(std::chrono::system_clock::time_point t) noexcept;

}  // namespace keldra

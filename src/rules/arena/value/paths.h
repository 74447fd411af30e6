// Path texts of `val`, `var`, `missing` and `missing_some` turned into
// compiled path segments, once, when the rule is compiled.
#pragma once

#include <string_view>
#include <vector>

#include "rules/arena/value/path_segment.h"

namespace keldra {

// One path component. A run of ASCII digits, optionally after one leading
// "+", that fits in 64 bits is an index segment keeping the whole text
// ("007", "+3"); every other text, "", "+", "-" and "-1" included, is a key.
PathSegment path_segment_from_text(std::string_view text);

// A dotted path split at every "." (empty pieces kept: ".a" is "", "a").
// The empty text is the empty path; there is no escape for a "." in a key.
std::vector<PathSegment> split_dotted_path(std::string_view text);

}  // namespace keldra

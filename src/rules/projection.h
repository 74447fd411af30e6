// The data projection of a rule: the tree of object keys the rule can read,
// derived from its facts, so that an evaluation imports only those parts of
// a general JSON datum instead of the whole value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rules/facts.h"
#include "rules/node/compiled_program.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

// Of the data object, keep the keys listed in `children` (sorted bytewise);
// under a `whole` node keep the entire value; under any other child apply
// its own projection.
struct ProjectionNode {
  std::string key;
  std::vector<ProjectionNode> children;
  bool whole = false;
};

// The root of a projection (it has no key). A `whole` root imports
// everything.
struct DataProjection {
  std::vector<ProjectionNode> children;
  bool whole = false;
};

// Read paths deeper than this are not projected.
inline constexpr size_t kMaxProjectedSegments = 256;

// None (import everything) when the reads are incomplete (computed paths, a
// context-reading custom operator), a read is of the whole data, or a path
// has more than 256 segments.
std::optional<DataProjection> compute_projection(const RuleFacts& facts);

// The projection that imports of JSON data for `program` use: computed from
// its facts on first use and kept in the program; a `whole` root where
// there is none.
const DataProjection& program_projection(const CompiledProgram& program);

// The parts of `value` the projection keeps, in `arena`; strings and keys
// stay borrowed from `value`. A value that is no object is imported whole.
// Data nested too deep for the thread's stack marks `watch`, as the
// conversions of json_bridge.h do.
ArenaValue import_projected_data(const DataProjection& projection, const JsonValue& value, Arena& arena,
                                 WatchArg watch = {});

}  // namespace keldra

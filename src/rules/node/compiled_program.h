// A compiled rule: its root node and what evaluation needs besides it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rules/error/error_text.h"
#include "rules/node/compiled_node.h"
#include "rules/node/once_slot.h"

namespace keldra {

// The data a rule can read, computed from its facts on first use.
struct DataProjection;
// Programs compiled from the same rule for other engine configurations.
struct ProgramCache;

// Where in the rule a node came from: its id and the JSON pointer of its value.
struct NodeLocation {
  uint32_t id = 0;
  std::string pointer;
};

struct CompiledProgram {
  // The operator name given to an error that has none when it leaves the
  // evaluation: `node_operator_name` of the root after all passes.
  ErrorText fallback_operator;
  CompiledNode root;
  uint64_t engine_id = 0;  // the engine that compiled the program
  // Present only when the compilation tracked locations, in id order.
  std::optional<std::vector<NodeLocation>> locations;
  // The only parts that change after compilation, each filled once.
  OnceSlot<DataProjection> projection;
  std::shared_ptr<ProgramCache> cache;  // present when compilation depended on the configuration
  uint16_t slot_count = 0;              // memo slots used by the program's Shared nodes
  uint8_t track_frames = 0;             // some node reaches an outer scope frame
};

}  // namespace keldra

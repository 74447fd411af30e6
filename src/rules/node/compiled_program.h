// A compiled rule: its root node and what evaluation needs besides it.
#pragma once

#include <cstdint>
#include <memory>

#include "rules/error/error_text.h"
#include "rules/node/compiled_node.h"
#include "rules/node/once_slot.h"
#include "rules/node/source_pointers.h"

namespace keldra {

// The data a rule can read, computed from its facts on first use.
struct DataProjection;
// Programs compiled from the same rule for other engine configurations.
struct ProgramCache;

struct CompiledProgram {
  // The operator name given to an error that has none when it leaves the
  // evaluation: `node_operator_name` of the root after all passes.
  ErrorText fallback_operator;
  CompiledNode root;
  // The copies that the ready forms of the literals point into.
  Arena literal_storage;
  EngineId engine_id;  // the engine that compiled the program
  // The only parts that change after compilation, each filled once (the
  // projection also through a shared, read-only program).
  mutable OnceSlot<DataProjection> projection;
  std::shared_ptr<ProgramCache> cache;  // present when compilation depended on the configuration
  uint16_t slot_count = 0;              // memo slots used by the program's Shared nodes
  uint8_t track_frames = 0;             // some node reaches an outer scope frame
  // Where every node id stands in the rule as first written (before
  // optimisation dropped, merged or moved arguments), and which ids the
  // finished program holds: error locations and trace pointers.
  SourcePointers source_pointers;
};

}  // namespace keldra

// Programs compiled from one rule for other engine configurations.
//
// A program whose compilation computed something at compile time (folded
// constants, compile-time evaluation) is right only for engines with the
// compiling engine's configuration fingerprint. Such a program carries a
// `ProgramCache`: the rule's source, and up to four further compilations,
// one per foreign fingerprint, each compiled on first use and then read
// without locks. A further compilation uses the compiling engine's compile
// settings and custom operators (so whether a name is an operator never
// depends on what happened to fold) and only the evaluating engine's
// `EngineConfig`.
//
// Once all four slots hold other configurations, or while a configuration's
// own compilation fails, evaluation runs the rule's program compiled without
// any configuration-dependent rewrite, compiled once and kept in its own
// cell: its results are right under every configuration.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "rules/node/compiled_program.h"
#include "value/value.h"

namespace keldra {

// A cell filled at most once with a compiled program. `state` goes from
// empty to filling to full; `key` and `program` are written before it reads
// full (release) and read only after it does (acquire).
struct ProgramCacheSlot {
  enum State : uint8_t { Empty = 0, Filling = 1, Full = 2 };

  std::atomic<uint8_t> state{Empty};
  uint64_t key = 0;  // the fingerprint `program` was compiled for
  std::unique_ptr<const CompiledProgram> program;

  bool full() const noexcept { return state.load(std::memory_order_acquire) == Full; }
  // Places (key, program) unless another thread filled the cell first;
  // waits for a fill in progress. On success `program` is taken; otherwise
  // it stays with the caller.
  bool try_fill(uint64_t key, std::unique_ptr<const CompiledProgram>& program) noexcept;
};

// Compiles the cache's source for `engine`: the cache's templating mode, a
// fresh compile context without location tracking, optimisations off when
// `no_opt` is set, no cache of its own. Handed in by the compiler that makes
// the cache, which sits above this layer.
using ProgramCacheCompiler = Result<CompiledProgram> (*)(const OwnedValue& source, const EngineCore& engine,
                                                         bool templating, bool no_opt);

struct ProgramCache {
  static constexpr size_t kSlots = 4;

  OwnedValue source;              // the rule the owning program was compiled from
  uint64_t home_fingerprint = 0;  // the compiling engine's config_fingerprint
  bool templating = false;        // the owning compilation's template mode, kept for recompilation
  // The compiling engine: its compile settings and custom operators serve
  // every further compilation. Shared with the engine's owners when it has
  // any (every rule of an engine has the same), else a copy of its own.
  std::shared_ptr<const EngineCore> home;
  std::array<ProgramCacheSlot, kSlots> slots;  // filled in index order
  ProgramCacheSlot neutral;                    // compiled with no configuration-dependent rewrite
  ProgramCacheCompiler compile = nullptr;
};

// A cache for a program compiled by `engine` from `source`, four empty
// slots, filled by `compile`.
std::shared_ptr<ProgramCache> make_program_cache(OwnedValue source, const EngineCore& engine, bool templating,
                                                 ProgramCacheCompiler compile);

// The program that `engine` runs instead of the owning one: the slot for its
// fingerprint (compiled and placed on first use), else the neutral program;
// null when neither can be compiled (the caller runs the owning program).
// The result is owned by the cache. Reports no error.
const CompiledProgram* program_for_engine(ProgramCache& cache, const EngineCore& engine);

// The engine a further compilation for `evaluating` runs under: the home
// engine's settings, custom operators and id with the evaluating engine's
// configuration and fingerprint.
EngineCore engine_for_recompilation(const ProgramCache& cache, const EngineCore& evaluating);

}  // namespace keldra

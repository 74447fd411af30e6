/*
 * Finds or compiles the program an engine with a foreign configuration should run. A lookup scans
 * the filled slots, then compiles and publishes into the first empty one, falling back to the
 * neutral program when compilation fails or no slot is left. Nothing here empties a filled slot,
 * so returned pointers last as long as the cache.
 */
#include "rules/eval/program_cache.h"

#include <utility>

namespace keldra {

bool ProgramCacheSlot::try_fill(uint64_t k, std::unique_ptr<const CompiledProgram>& p) noexcept {
  uint8_t expected = Empty;
  // On failure the exchange stores the state it met in `expected`, which decides whether to wait
  // below.
  if (state.compare_exchange_strong(expected, Filling, std::memory_order_acq_rel, std::memory_order_acquire)) {
    key = k;
    program = std::move(p);
    state.store(Full, std::memory_order_release);
    state.notify_all();
    return true;
  }
  // A losing thread returns only once the cell is full, so its caller can read `key` at once.
  while (expected == Filling) {
    state.wait(Filling, std::memory_order_acquire);
    expected = state.load(std::memory_order_acquire);
  }
  return false;
}

std::shared_ptr<ProgramCache> make_program_cache(OwnedValue source, const EngineCore& engine, bool templating,
                                                 ProgramCacheCompiler compile) {
  auto cache = std::make_shared<ProgramCache>();
  cache->source = std::move(source);
  cache->home_fingerprint = engine.config_fingerprint;
  cache->templating = templating;
  cache->home = engine.weak_from_this().lock();
  // An engine that no shared_ptr owns locks to null.
  if (cache->home == nullptr) cache->home = std::make_shared<const EngineCore>(engine);
  cache->compile = compile;
  return cache;
}

EngineCore engine_for_recompilation(const ProgramCache& cache, const EngineCore& evaluating) {
  EngineCore e = *cache.home;
  e.config = evaluating.config;
  e.config_fingerprint = evaluating.config_fingerprint;
  return e;
}

namespace {

std::unique_ptr<const CompiledProgram> compile_for(const ProgramCache& cache, const EngineCore& engine, bool no_opt) {
  if (cache.compile == nullptr) return nullptr;
  Result<CompiledProgram> r = cache.compile(cache.source, engine, cache.templating, no_opt);
  if (!r.has_value()) return nullptr;
  return std::make_unique<const CompiledProgram>(std::move(r).value());
}

// The program compiled without folding or compile-time evaluation.
const CompiledProgram* neutral_program(ProgramCache& cache) {
  // The neutral cell is tested for fullness alone; its key of 0 is never compared.
  if (cache.neutral.full()) return cache.neutral.program.get();
  std::unique_ptr<const CompiledProgram> p = compile_for(cache, *cache.home, /*no_opt=*/true);
  if (p == nullptr) return nullptr;
  cache.neutral.try_fill(0, p);  // a loser's program is dropped; the winner's is the same rule
  return cache.neutral.program.get();
}

}  // namespace

const CompiledProgram* program_for_engine(ProgramCache& cache, const EngineCore& engine) {
  const uint64_t f = engine.config_fingerprint;
  for (ProgramCacheSlot& slot : cache.slots)
    if (slot.full() && slot.key == f) return slot.program.get();

  std::unique_ptr<const CompiledProgram> p;
  for (ProgramCacheSlot& slot : cache.slots) {
    if (!slot.full()) {
      if (p == nullptr) {
        // Compiling comes before claiming a slot, so other threads wait only for a pointer move. A
        // failure leaves the slot unclaimed, and a later call tries again.
        p = compile_for(cache, engine_for_recompilation(cache, engine), !engine.optimize);
        if (p == nullptr) return neutral_program(cache);
      }
      // A thread that loses the slot to another configuration keeps its
      // program for the next empty slot.
      slot.try_fill(f, p);
    }
    // With f = 7, a slot lost to key 3 is passed over, while one another thread filled for 7 is
    // used.
    if (slot.key == f) return slot.program.get();
  }
  return neutral_program(cache);
}

}  // namespace keldra

// Operators supplied by the host.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "rules/error/diagnostic.h"
#include "rules/error/result.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

struct EvalContext;

// A custom operator's answer about its argument counts and purity.
struct CustomArity {
  std::optional<uint64_t> max_args;  // none: no upper bound
  uint64_t min_args = 0;
  bool deterministic = false;  // the result depends only on the arguments
  bool reads_context = true;   // may read the evaluation's data beyond its arguments
};

// What the compiler assumes of a name that no engine operator answers to.
inline constexpr CustomArity kUnknownCustomArity{std::nullopt, 0, false, true};

// An operator of the host, shared by the engines that register it and called
// from whichever thread evaluates: an implementation bound to one thread must
// check that itself.
class CustomOperator {
 public:
  virtual ~CustomOperator() = default;

  // `args` are the call's evaluated arguments in order (possibly none); the
  // result is allocated in `arena`. Value or error are passed on unchanged.
  virtual Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const> args, EvalContext& context,
                                             Arena& arena) const = 0;
  virtual CustomArity arity() const = 0;
  // The call's uncompiled arguments (the elements when the rule wrote an
  // array, else the one value); a diagnostic pointer is relative to them
  // ("/0" = first argument). None: nothing to report.
  virtual std::optional<Diagnostic> check(std::span<const OwnedValue> raw_args) const = 0;
};

}  // namespace keldra

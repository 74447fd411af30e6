// The failures of a walk that found the thread's stack too small for the
// nesting of what it walked (value/stack_limit.h): ConfigurationErrors, as
// the nesting limits fail, with a message that names the rule or the data.
#pragma once

#include "rules/error/result.h"
#include "value/stack_limit.h"

namespace keldra {

inline EvalError rule_too_deep_for_stack_error() {
  return configuration_error(ErrorText::borrowed(kRuleTooDeepForStack));
}
inline EvalError data_too_deep_for_stack_error() {
  return configuration_error(ErrorText::borrowed(kDataTooDeepForStack));
}

// After a walk over data with `watch`: its failure when the stack ran out.
inline Result<void> data_fit_stack(const StackWatch& watch) {
  if (watch.hit()) [[unlikely]]
    return unexpected(data_too_deep_for_stack_error());
  return {};
}

}  // namespace keldra

// `Result<T>`: a value or an `EvalError`, for everything in the engine that
// can fail, and the two propagation macros.
//
//   KELDRA_TRY(expr);                      // return expr's error, if any
//   KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(...));
//   KELDRA_TRY_ASSIGN(existing, expr);     // assign to a declared variable
#pragma once

#include <utility>

#include "rules/error/eval_error.h"
#include "value/expected.h"

namespace keldra {

template <class T>
using Result = Expected<T, EvalError>;

}  // namespace keldra

#define KELDRA_CONCAT_IMPL(a, b) a##b
#define KELDRA_CONCAT(a, b) KELDRA_CONCAT_IMPL(a, b)

#define KELDRA_TRY(expr)                                         \
  do {                                                           \
    auto&& keldra_try_result_ = (expr);                          \
    if (!keldra_try_result_.has_value()) [[unlikely]]            \
      return ::keldra::unexpected(std::move(keldra_try_result_).error()); \
  } while (0)

#define KELDRA_TRY_ASSIGN_IMPL(tmp, lhs, expr)       \
  auto tmp = (expr);                                 \
  if (!tmp.has_value()) [[unlikely]]                 \
    return ::keldra::unexpected(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

#define KELDRA_TRY_ASSIGN(lhs, expr) KELDRA_TRY_ASSIGN_IMPL(KELDRA_CONCAT(keldra_try_tmp_, __COUNTER__), lhs, expr)

// The one failure type of compilation, configuration and evaluation.
//
// An `EvalError` says what went wrong (`ErrorKind`), in which operator, and
// through which compiled nodes it travelled. Errors are returned, never
// thrown; they move up the call chain and are not copied on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "rules/error/error_text.h"
#include "value/arena.h"
#include "value/tensor.h"
#include "value/value.h"

namespace keldra {

// The kinds of failure. The number is the kind's identity: hosts name errors
// by it (`error_type_name`).
enum class ErrorType : uint8_t {
  InvalidOperator = 0,
  InvalidArguments = 1,
  VariableNotFound = 2,
  InvalidContextLevel = 3,
  TypeError = 4,
  ArithmeticError = 5,
  Custom = 6,
  ParseError = 7,
  Thrown = 8,
  FormatError = 9,
  IndexOutOfBounds = 10,
  ConfigurationError = 11,
  BudgetExceeded = 12,
};
inline constexpr size_t kErrorTypeCount = 13;

// "InvalidOperator" ... "BudgetExceeded": the type name reported to hosts.
std::string_view error_type_name(ErrorType type);

// An error of another subsystem that travels unchanged and displays as its
// own text. Shared between threads, so implementations must be immutable.
class ErrorObject {
 public:
  virtual ~ErrorObject() = default;
  virtual std::string display() const = 0;
};

// An error object that is just a message.
std::shared_ptr<const ErrorObject> error_object_from_text(std::string message);

struct IndexOutOfBoundsInfo {
  int64_t index = 0;
  uint64_t length = 0;
};

struct BudgetInfo {
  uint64_t budget = 0;
  uint64_t spent = 0;
};

// What went wrong, with its payload. The alternative index is the ErrorType.
class ErrorKind {
 public:
  ErrorKind() = default;  // InvalidOperator with an empty text

  static ErrorKind invalid_operator(ErrorText text) { return ErrorKind(in<ErrorType::InvalidOperator>, std::move(text)); }
  static ErrorKind invalid_arguments(ErrorText text) { return ErrorKind(in<ErrorType::InvalidArguments>, std::move(text)); }
  static ErrorKind variable_not_found(std::string path) {
    return ErrorKind(in<ErrorType::VariableNotFound>, ErrorText(std::move(path)));
  }
  static ErrorKind invalid_context_level(int64_t level) { return ErrorKind(in<ErrorType::InvalidContextLevel>, level); }
  static ErrorKind type_error(ErrorText text) { return ErrorKind(in<ErrorType::TypeError>, std::move(text)); }
  static ErrorKind arithmetic_error(ErrorText text) { return ErrorKind(in<ErrorType::ArithmeticError>, std::move(text)); }
  static ErrorKind custom(std::shared_ptr<const ErrorObject> object) {
    return ErrorKind(in<ErrorType::Custom>, std::move(object));
  }
  static ErrorKind parse_error(ErrorText text) { return ErrorKind(in<ErrorType::ParseError>, std::move(text)); }
  static ErrorKind thrown(OwnedValue value) { return ErrorKind(in<ErrorType::Thrown>, std::move(value)); }
  static ErrorKind format_error(ErrorText text) { return ErrorKind(in<ErrorType::FormatError>, std::move(text)); }
  static ErrorKind index_out_of_bounds(int64_t index, uint64_t length) {
    return ErrorKind(in<ErrorType::IndexOutOfBounds>, IndexOutOfBoundsInfo{index, length});
  }
  static ErrorKind configuration_error(ErrorText text) {
    return ErrorKind(in<ErrorType::ConfigurationError>, std::move(text));
  }
  static ErrorKind budget_exceeded(uint64_t budget, uint64_t spent) {
    return ErrorKind(in<ErrorType::BudgetExceeded>, BudgetInfo{budget, spent});
  }

  ErrorType type() const noexcept { return static_cast<ErrorType>(v_.index()); }

  // The text payload of the text kinds (InvalidOperator, InvalidArguments,
  // VariableNotFound, TypeError, ArithmeticError, ParseError, FormatError,
  // ConfigurationError); empty for the others.
  std::string_view text() const noexcept;
  // InvalidContextLevel: the level; 0 otherwise.
  int64_t level() const noexcept;
  // IndexOutOfBounds: index and length; zeros otherwise.
  IndexOutOfBoundsInfo index_out_of_bounds() const noexcept;
  // BudgetExceeded: budget and operations spent; zeros otherwise.
  BudgetInfo budget() const noexcept;
  // Custom: the shared error object; null otherwise.
  const std::shared_ptr<const ErrorObject>& custom_object() const noexcept;
  // Thrown: the thrown value; null otherwise.
  const OwnedValue& thrown_value() const noexcept;
  // Thrown: moves the thrown value out (the error keeps null); null otherwise.
  OwnedValue take_thrown() noexcept;

 private:
  template <ErrorType T>
  static constexpr std::in_place_index_t<static_cast<size_t>(T)> in{};

  template <size_t I, class P>
  ErrorKind(std::in_place_index_t<I> i, P&& payload) : v_(i, std::forward<P>(payload)) {}

  // Alternatives in ErrorType order.
  std::variant<ErrorText,                            // InvalidOperator
               ErrorText,                            // InvalidArguments
               ErrorText,                            // VariableNotFound (owned path text)
               int64_t,                              // InvalidContextLevel
               ErrorText,                            // TypeError
               ErrorText,                            // ArithmeticError
               std::shared_ptr<const ErrorObject>,   // Custom
               ErrorText,                            // ParseError
               OwnedValue,                           // Thrown
               ErrorText,                            // FormatError
               IndexOutOfBoundsInfo,                 // IndexOutOfBounds
               ErrorText,                            // ConfigurationError
               BudgetInfo>                           // BudgetExceeded
      v_;
};

struct EvalError {
  EvalError() = default;
  explicit EvalError(ErrorKind k) : kind(std::move(k)) {}

  // Node ids the error passed through, innermost first. Empty while the
  // error travels; filled once, at the evaluation entry.
  std::vector<uint32_t> path;
  // The innermost operator the error left: absent, static or owned.
  ErrorText operator_name;
  ErrorKind kind;

  ErrorType type() const noexcept { return kind.type(); }
};

// ---- display ----

// The kind's display text ("Invalid arguments: ..."), without the operator.
void error_kind_fmt(const ErrorKind& kind, std::string& out);
std::string error_kind_text(const ErrorKind& kind);

// The kind's display text, then " (in operator: NAME)" when the operator is
// known; an InvalidOperator error that names its operator already, with a
// name of kMaxQuotedTextBytes or more (a cut one), does not repeat it.
void eval_error_fmt(const EvalError& error, std::string& out);
std::string eval_error_text(const EvalError& error);

// ---- constructors (empty path, no operator) ----

inline EvalError invalid_operator_error(ErrorText text) { return EvalError(ErrorKind::invalid_operator(std::move(text))); }
inline EvalError invalid_arguments_error(ErrorText text) {
  return EvalError(ErrorKind::invalid_arguments(std::move(text)));
}
inline EvalError variable_not_found_error(std::string path) {
  return EvalError(ErrorKind::variable_not_found(std::move(path)));
}
inline EvalError invalid_context_level_error(int64_t level) {
  return EvalError(ErrorKind::invalid_context_level(level));
}
inline EvalError type_error(ErrorText text) { return EvalError(ErrorKind::type_error(std::move(text))); }
inline EvalError arithmetic_error(ErrorText text) { return EvalError(ErrorKind::arithmetic_error(std::move(text))); }
inline EvalError custom_error(std::shared_ptr<const ErrorObject> object) {
  return EvalError(ErrorKind::custom(std::move(object)));
}
inline EvalError parse_error(ErrorText text) { return EvalError(ErrorKind::parse_error(std::move(text))); }
inline EvalError thrown_error(OwnedValue value) { return EvalError(ErrorKind::thrown(std::move(value))); }
inline EvalError format_error(ErrorText text) { return EvalError(ErrorKind::format_error(std::move(text))); }
inline EvalError index_out_of_bounds_error(int64_t index, uint64_t length) {
  return EvalError(ErrorKind::index_out_of_bounds(index, length));
}
inline EvalError configuration_error(ErrorText text) {
  return EvalError(ErrorKind::configuration_error(std::move(text)));
}
// `spent` is the operation counter after the charge that passed `budget`.
inline EvalError budget_exceeded_error(uint64_t budget, uint64_t spent) {
  return EvalError(ErrorKind::budget_exceeded(budget, spent));
}

// A Custom error that displays as the tensor error's own text.
EvalError error_from_tensor_error(TensorError error);

// The configuration errors of the two integer keys.
EvalError max_recursion_depth_error();
EvalError ops_budget_error();

// The object {key: value} with both texts copied: the payload of the
// Thrown errors that operators raise themselves ({"type": "NaN"}).
OwnedValue owned_object_with_string(std::string_view key, std::string_view value);

// ---- catch value ----

// What a `try` handler receives for a caught error other than Thrown: the
// object {"type": T} in the arena, where T is "Unknown Operator" for
// InvalidOperator, the payload text for InvalidArguments, and the kind's
// display text (without the operator) for every other kind.
const ArenaValue* error_to_catch_value(const ErrorKind& kind, Arena& arena);

// ---- location ----

// Completes an error at the evaluation entry: the node ids collected while
// it travelled become its path, and an error that still has no operator
// takes the program's fallback (absent stays absent, static is referenced,
// owned is copied).
EvalError error_with_location(EvalError error, std::vector<uint32_t>&& node_ids, const ErrorText& fallback_operator);

}  // namespace keldra

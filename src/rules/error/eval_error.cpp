/*
 * Turns evaluation errors into message text and into the value a rule can catch, and builds a few
 * common errors. The error's kind is a variant whose index is its ErrorType; the accessors read it
 * and give an empty or default result for another type, so callers need no check first.
 * error_kind_fmt writes the message from them, eval_error_fmt adds the operator, and
 * error_to_catch_value reuses the same message for most types.
 */
#include "rules/error/eval_error.h"

#include <charconv>
#include <limits>

#include "value/cut_text.h"
#include "value/json_bridge.h"
#include "value/json_value.h"

namespace keldra {
namespace {

// Indexed by the numeric value of ErrorType, so a new or moved enumerator needs the same change
// here.
constexpr std::string_view kTypeNames[kErrorTypeCount] = {
    "InvalidOperator", "InvalidArguments", "VariableNotFound",  "InvalidContextLevel", "TypeError",
    "ArithmeticError", "Custom",           "ParseError",        "Thrown",              "FormatError",
    "IndexOutOfBounds", "ConfigurationError", "BudgetExceeded",
};

template <class Int>
void append_int(std::string& out, Int v) {
  // The longest 64-bit integer takes 20 characters, sign included, so the conversion cannot run
  // out of room. to_chars writes no terminator; the end comes from r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class TextErrorObject final : public ErrorObject {
 public:
  explicit TextErrorObject(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }

 private:
  std::string message_;
};

// Keeps the tensor error itself and formats it only when display is called, so an error that is
// caught and dropped costs no message.
class TensorErrorObject final : public ErrorObject {
 public:
  explicit TensorErrorObject(TensorError error) : error_(std::move(error)) {}
  std::string display() const override { return tensor_error_fmt(error_); }

 private:
  TensorError error_;
};

}  // namespace

std::string_view error_type_name(ErrorType type) { return kTypeNames[static_cast<size_t>(type)]; }

std::shared_ptr<const ErrorObject> error_object_from_text(std::string message) {
  return std::make_shared<const TextErrorObject>(std::move(message));
}

// Several types carry an ErrorText, so the visit picks the alternative by its C++ type, not by
// index. Types that carry something else give an empty view. The view points into this kind and
// must not outlive it or a change to it.
std::string_view ErrorKind::text() const noexcept {
  if (const ErrorText* t = std::visit(
          [](const auto& p) -> const ErrorText* {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, ErrorText>) return &p;
            return nullptr;
          },
          v_))
    return t->view();
  return {};
}

int64_t ErrorKind::level() const noexcept {
  // Looked up by index, which ties the order of the variant's alternatives to the values of
  // ErrorType.
  const auto* p = std::get_if<static_cast<size_t>(ErrorType::InvalidContextLevel)>(&v_);
  return p ? *p : 0;
}

IndexOutOfBoundsInfo ErrorKind::index_out_of_bounds() const noexcept {
  const auto* p = std::get_if<static_cast<size_t>(ErrorType::IndexOutOfBounds)>(&v_);
  return p ? *p : IndexOutOfBoundsInfo{};
}

BudgetInfo ErrorKind::budget() const noexcept {
  const auto* p = std::get_if<static_cast<size_t>(ErrorType::BudgetExceeded)>(&v_);
  return p ? *p : BudgetInfo{};
}

const std::shared_ptr<const ErrorObject>& ErrorKind::custom_object() const noexcept {
  // The function returns a reference, so the answer for other types needs an object that outlives
  // the call.
  static const std::shared_ptr<const ErrorObject> kNone;
  const auto* p = std::get_if<static_cast<size_t>(ErrorType::Custom)>(&v_);
  return p ? *p : kNone;
}

const OwnedValue& ErrorKind::thrown_value() const noexcept {
  static const OwnedValue kNull;
  const auto* p = std::get_if<static_cast<size_t>(ErrorType::Thrown)>(&v_);
  return p ? *p : kNull;
}

// Moves the value out and leaves a default one behind. The type stays Thrown, so a message made
// afterwards shows the default value, and a second call returns it.
OwnedValue ErrorKind::take_thrown() noexcept {
  auto* p = std::get_if<static_cast<size_t>(ErrorType::Thrown)>(&v_);
  return p ? std::exchange(*p, OwnedValue()) : OwnedValue();
}

// Appends to out without clearing it. Cases that break write only a prefix and share the text
// appended at the end; those that return have written their whole message. Index 5 in an array of
// length 3 gives "Index 5 out of bounds for array of length 3".
void error_kind_fmt(const ErrorKind& kind, std::string& out) {
  switch (kind.type()) {
    case ErrorType::InvalidOperator: out += "Invalid operator: "; break;
    case ErrorType::InvalidArguments: out += "Invalid arguments: "; break;
    case ErrorType::VariableNotFound: out += "Variable not found: "; break;
    case ErrorType::InvalidContextLevel:
      out += "Invalid context level: ";
      append_int(out, kind.level());
      return;
    case ErrorType::TypeError: out += "Type error: "; break;
    case ErrorType::ArithmeticError: out += "Arithmetic error: "; break;
    case ErrorType::Custom:
      // A custom error without an object adds nothing to the message.
      if (const auto& object = kind.custom_object()) out += object->display();
      return;
    case ErrorType::ParseError: out += "Parse error: "; break;
    case ErrorType::Thrown:
      // Date-times and durations as one-key objects, written compact. A value
      // nested too deep for the thread's stack shows null at its deepest
      // levels: this is a message, and the walks that made the value checked
      // the stack.
      out += "Thrown: ";
      (void)write_json_value(owned_to_json_value_tagged(kind.thrown_value()), out);
      return;
    case ErrorType::FormatError: out += "Format error: "; break;
    case ErrorType::IndexOutOfBounds: {
      const IndexOutOfBoundsInfo info = kind.index_out_of_bounds();
      out += "Index ";
      append_int(out, info.index);
      out += " out of bounds for array of length ";
      append_int(out, info.length);
      return;
    }
    case ErrorType::ConfigurationError: out += "Configuration error: "; break;
    case ErrorType::BudgetExceeded: {
      const BudgetInfo info = kind.budget();
      out += "Operation budget exceeded: ";
      append_int(out, info.spent);
      out += " operations charged against a budget of ";
      append_int(out, info.budget);
      return;
    }
  }
  out += kind.text();
}

std::string error_kind_text(const ErrorKind& kind) {
  std::string out;
  error_kind_fmt(kind, out);
  return out;
}

// A type error with text "x" raised in operator "+" reads "Type error: x (in operator: +)".
void eval_error_fmt(const EvalError& error, std::string& out) {
  error_kind_fmt(error.kind, out);
  if (!error.operator_name.present()) return;
  const std::string_view op = error.operator_name.view();
  // Operator names come cut as messages quote a text (node_operator_name).
  // One as long as a message quotes is quoted once: an unknown operator's
  // error names it already.
  if (op.size() >= kMaxQuotedTextBytes && error.type() == ErrorType::InvalidOperator && error.kind.text() == op) return;
  out += " (in operator: ";
  out += op;
  out += ')';
}

std::string eval_error_text(const EvalError& error) {
  std::string out;
  eval_error_fmt(error, out);
  return out;
}

EvalError error_from_tensor_error(TensorError error) {
  return custom_error(std::make_shared<const TensorErrorObject>(std::move(error)));
}

OwnedValue owned_object_with_string(std::string_view key, std::string_view value) {
  OwnedObject entries;
  entries.push_back(OwnedEntry{std::string(key), OwnedValue::string(std::string(value))});
  return OwnedValue::object(std::move(entries));
}

// Builds a one-entry object whose "type" is a fixed label for an unknown operator, the bare text
// without its prefix for invalid arguments, and the full message otherwise.
const ArenaValue* error_to_catch_value(const ErrorKind& kind, Arena& arena) {
  std::string_view type;
  std::string display;
  switch (kind.type()) {
    case ErrorType::InvalidOperator: type = "Unknown Operator"; break;
    case ErrorType::InvalidArguments: type = arena.copy_text(kind.text()); break;
    default:
      error_kind_fmt(kind, display);
      // display dies with this call and the kind may go before the arena does, so the object must
      // refer to arena copies.
      type = arena.copy_text(display);
      break;
  }
  ObjectEntry* entry = arena.make<ObjectEntry>("type", ArenaValue::string(type));
  return arena_cell(arena, ArenaValue::object(entry, 1));
}

// The upper limit in the message is computed from uint32_t and prints as 4294967295.
EvalError max_recursion_depth_error() {
  std::string text = "config key \"max_recursion_depth\" must be an integer between 1 and ";
  append_int(text, std::numeric_limits<uint32_t>::max());
  return configuration_error(std::move(text));
}

EvalError ops_budget_error() { return configuration_error("config key \"ops_budget\" must be a positive integer or null"); }

// The path is always replaced, but the fallback fills in the operator only when none is set, so a
// name recorded earlier, closer to the failure, is kept.
EvalError error_with_location(EvalError error, std::vector<uint32_t>&& node_ids, const ErrorText& fallback_operator) {
  error.path = std::move(node_ids);
  if (!error.operator_name.present()) error.operator_name = fallback_operator;
  return error;
}

}  // namespace keldra

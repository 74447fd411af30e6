// Custom operators written in JavaScript. A registered function is called
// with `this` undefined and one argument, the JSON array text of the call's
// evaluated arguments, and must return the JSON text of its result. Both
// texts are charged to the evaluation's budget by their length before they
// are made (append_custom_arguments_text, charge_custom_answer_text), and so
// is the text of what the function throws before it is read
// (charge_custom_thrown_text); a message quotes a bounded part of it.
//
// A function may only run on the thread whose `Engine` constructor
// registered it; anywhere else (a worker of the pool) the call fails without
// touching JavaScript. Every failure is a `Custom` error naming the
// operator; no JavaScript exception is left pending by a call.
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "addon/runtime.h"
#include "rules/engine/custom_operator.h"

namespace keldra::addon {

// A weak reference (count 0) to a JavaScript value, deleted exactly once on
// the thread of the environment that made it: when the record is dropped
// while the environment is alive, else by the environment's cleanup hook,
// which runs before the environment finalises its objects (Node leaves the
// references a module made to the module, even at teardown). A record
// dropped on another thread leaves its reference to that hook; one dropped
// after the hook has nothing left to delete.
//
// Weak, so that a native record never keeps JavaScript alive on its own:
// what a record needs is kept reachable from the JavaScript object that owns
// the record (JsOperatorHolder), and a cycle through both is one the
// collector sees whole.
class JsFunctionRef {
 public:
  // Fails with "Create reference failed" (primitives other than symbols cannot be referenced).
  static JsResult<JsFunctionRef> make(napi_env env, napi_value value);
  // The value, or null once it has been collected or its environment is closing.
  napi_value value() const noexcept;
  // As `value`, with the status of the lookup; `napi_generic_failure` once
  // the environment is closing.
  napi_status get(napi_value* out) const noexcept;

  JsFunctionRef(JsFunctionRef&& other) noexcept;
  JsFunctionRef& operator=(JsFunctionRef&& other) noexcept;
  JsFunctionRef(const JsFunctionRef&) = delete;
  JsFunctionRef& operator=(const JsFunctionRef&) = delete;
  ~JsFunctionRef();

  napi_env env() const noexcept { return env_; }

  struct EnvLife;

 private:
  JsFunctionRef(napi_env env, napi_ref ref, std::shared_ptr<EnvLife> life) noexcept;
  void release() noexcept;

  napi_env env_ = nullptr;
  napi_ref ref_ = nullptr;
  std::shared_ptr<EnvLife> life_;
  std::thread::id thread_;
};

// The functions of one engine's custom operators, kept alive by JavaScript
// alone: a frozen array of them, which the `Engine` object and every `Rule`
// and `Session` made from it hold under a hidden property (a symbol-keyed,
// non-enumerable one). The engine and its operators refer to the functions
// only weakly, so while any of these objects is reachable the functions it
// may run are, and a function that refers back to its engine, rule or
// session leaves them all collectable once none is reachable.
class JsOperatorHolder {
 public:
  // The array of `functions`, frozen.
  static JsResult<JsOperatorHolder> make(napi_env env, napi_value functions);
  // Makes `object` hold the functions. Call while an object that holds them
  // (the `Engine` object) is reachable.
  JsResult<void> hold_in(napi_env env, napi_value object) const;

 private:
  explicit JsOperatorHolder(JsFunctionRef array) noexcept : array_(std::move(array)) {}
  JsFunctionRef array_;
};

class JsCustomOperator final : public CustomOperator {
 public:
  // `thread` is the registering thread.
  JsCustomOperator(std::string name, std::thread::id thread, JsFunctionRef function) noexcept;

  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const> args, EvalContext& context,
                                     Arena& arena) const override;
  // Any number of arguments; not pure and reading data, so a call is never
  // evaluated at compile time and its rule reports opaque reads.
  CustomArity arity() const override;
  // None: a JavaScript operator adds no findings of its own.
  std::optional<Diagnostic> check(std::span<const OwnedValue> raw_args) const override;

  const std::string& name() const noexcept { return name_; }

 private:
  std::string name_;
  std::thread::id thread_;
  JsFunctionRef function_;
};

}  // namespace keldra::addon

// The `Session` class: evaluations in an arena of the session's own, rewound
// at the start of every evaluation and batch item. Every method but
// `allocatedBytes` borrows the session exclusively, so a call that re-enters
// a session while it evaluates (from a custom operator) is refused instead of
// rewinding values still in use.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "addon/call.h"
#include "addon/classes.h"
#include "addon/convert.h"
#include "addon/data.h"
#include "addon/engine.h"
#include "addon/handle_batch.h"
#include "addon/js_error.h"
#include "bind/session.h"
#include "bind/typed_result.h"
#include "rules/engine/engine_config.h"

namespace keldra::addon {
namespace {

// The native record behind a `Session` object. What its arena holds is
// reported to V8 as external memory, so that the collector weighs a session
// by it; the report is given back when the record goes.
struct Session {
  static constexpr const ClassInfo& kClass = kSessionClass;

  Session(napi_env e, std::shared_ptr<const EngineCore> engine) noexcept : env(e), state(std::move(engine)) {}
  ~Session() {
    int64_t total = 0;
    if (reported != 0) napi_adjust_external_memory(env, -reported, &total);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Tells V8 of a change in the arena's allocated bytes since the last report.
  void report() noexcept {
    const auto now = static_cast<int64_t>(state.arena.allocated_bytes());
    int64_t total = 0;
    if (now != reported && napi_adjust_external_memory(env, now - reported, &total) == napi_ok) reported = now;
  }

  napi_env env;
  SessionState state;
  int64_t reported = 0;
};

// Held by every body that may change the arena: reports on every way out.
class ArenaReport {
 public:
  explicit ArenaReport(Session& s) noexcept : session_(s) {}
  ~ArenaReport() { session_.report(); }
  ArenaReport(const ArenaReport&) = delete;
  ArenaReport& operator=(const ArenaReport&) = delete;

 private:
  Session& session_;
};

// ---- arrays of rules or data handles ----

template <class T>
struct RefList {
  std::vector<const T*> items;
};

}  // namespace

// An array argument whose every element wraps a `T`, each borrowed shared.
// There is no separate array test: a value that is not an array fails at
// reading its length.
template <class T>
struct FromJs<RefList<T>> {
  static JsResult<RefList<T>> convert(Call& c, napi_value v) {
    uint32_t length = 0;
    KELDRA_NAPI(napi_get_array_length(c.env, v, &length), "Failed to get Array length");
    RefList<T> out;
    out.items.reserve(reserved_elements(length));
    uint32_t handles = 0;
    HandleBatch batch(c.env, handles);
    for (uint32_t i = 0; i < length; ++i) {
      KELDRA_JS_TRY(batch.step());
      napi_value element = nullptr;
      KELDRA_NAPI(napi_get_element(c.env, v, i, &element), with_index("Failed to get element with index", i));
      KELDRA_JS_ASSIGN(void* native, recover_element(c, element, T::kClass));
      out.items.push_back(static_cast<const T*>(native));
    }
    return out;
  }
};

namespace {

// The settled objects through the `settle` helper: the strings of the
// fulfilled texts and the objects of the rejected items, a chunk per call;
// null when the helper is not there or failed (nothing stays pending).
constexpr size_t kSettleChunk = 4096;

JsResult<napi_value> settled_by_helper(napi_env env, const std::vector<SettledResult>& items) {
  napi_value list = nullptr;
  if (!realm_helper(env, Helper::Settle) || items.empty()) return list;
  KELDRA_NAPI(napi_get_undefined(env, &list), "Failed to create napi undefined value");
  std::vector<napi_value> args;
  args.reserve(std::min(items.size(), kSettleChunk) + 1);
  for (size_t start = 0; start < items.size(); start += kSettleChunk) {
    const size_t end = std::min(items.size(), start + kSettleChunk);
    napi_escapable_handle_scope scope = nullptr;
    KELDRA_NAPI(napi_open_escapable_handle_scope(env, &scope), "Failed to open a handle scope");
    struct Close {
      napi_env env;
      napi_escapable_handle_scope scope;
      ~Close() { napi_close_escapable_handle_scope(env, scope); }
    } close{env, scope};
    args.assign(1, list);
    for (size_t i = start; i < end; ++i) {
      napi_value item = nullptr;
      if (items[i].fulfilled) {
        KELDRA_NAPI(napi_create_string_utf8(env, items[i].value.data(), items[i].value.size(), &item),
                    "Failed to create napi string value");
      } else {
        KELDRA_JS_ASSIGN(item, json_to_js(env, settled_to_json(items[i])));
      }
      args.push_back(item);
    }
    napi_value chunk = call_helper(env, Helper::Settle, args.size(), args.data());
    if (!chunk) return chunk;
    KELDRA_NAPI(napi_escape_handle(env, scope, chunk, &list), "Failed to escape a handle");
  }
  return list;
}

}  // namespace

// Settled results: an array of the objects.
template <>
struct ToJs<std::vector<SettledResult>> {
  static JsResult<napi_value> convert(napi_env env, const std::vector<SettledResult>& items) {
    KELDRA_JS_ASSIGN(napi_value list, settled_by_helper(env, items));
    if (list) return list;
    napi_value array = nullptr;
    KELDRA_NAPI(napi_create_array_with_length(env, items.size(), &array), "Failed to create napi Array");
    uint32_t handles = 0;
    HandleBatch batch(env, handles);
    for (uint32_t i = 0; i < items.size(); ++i) {
      KELDRA_JS_TRY(batch.step());
      KELDRA_JS_ASSIGN(napi_value item, json_to_js(env, settled_to_json(items[i])));
      KELDRA_NAPI(napi_set_element(env, array, i, item), with_index("Failed to set element with index", i));
    }
    return array;
  }
};

namespace {

const ArenaValue& root_of(const DataHandle& handle) { return handle.root(); }

// ---- plain evaluations ----

// A data argument in the session: JSON text is read into the session arena;
// a converted value arrives there as its JsonValue would.
BindResult<const ArenaValue*> run_with(Session& s, const Rule& rule, const JsData& data) {
  if (data.datum.form == Datum::Form::Text) return session_run(s.state, *rule.program, data.datum);
  return session_run_converted(s.state, *rule.program, *data.datum.value);
}

JsResult<JsonValue> session_evaluate(Call& call, Session& s, Ref<Rule> rule, JsData data) {
  ArenaReport report(s);
  KELDRA_JS_ASSIGN(const ArenaValue* value, thrown_on_failure(call.env, run_with(s, *rule, data)));
  return thrown_on_failure(call.env, result_json_value(*value));
}

JsResult<std::string> session_evaluate_str(Call& call, Session& s, Ref<Rule> rule, JsData data) {
  ArenaReport report(s);
  KELDRA_JS_ASSIGN(const ArenaValue* value, thrown_on_failure(call.env, run_with(s, *rule, data)));
  return thrown_on_failure(call.env, result_json_text(*value));
}

JsResult<JsonValue> session_evaluate_data(Call& call, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  ArenaReport report(s);
  return thrown_on_failure(call.env,
                           session_evaluate_value(s.state, *rule->program, Datum::from_arena(root_of(*data))));
}

JsResult<std::string> session_evaluate_data_str(Call& call, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  ArenaReport report(s);
  return thrown_on_failure(call.env,
                           session_evaluate_text(s.state, *rule->program, Datum::from_arena(root_of(*data))));
}

// ---- typed evaluations ----

// Evaluates over the handle and passes the result, still in the session
// arena, through `check`; a mismatch throws the TypeMismatch error.
template <class T, TypedResult<T> (*Check)(const ArenaValue&)>
JsResult<T> session_evaluate_typed(Call& call, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  ArenaReport report(s);
  KELDRA_JS_ASSIGN(const ArenaValue* value,
                   thrown_on_failure(call.env, session_run(s.state, *rule->program, Datum::from_arena(root_of(*data)))));
  TypedResult<T> checked = Check(*value);
  if (!checked) return Unexpected<RuntimeError>{type_mismatch_error(call.env, checked.error())};
  return *checked;
}

JsResult<bool> session_evaluate_truthy(Call& call, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  ArenaReport report(s);
  KELDRA_JS_ASSIGN(const ArenaValue* value,
                   thrown_on_failure(call.env, session_run(s.state, *rule->program, Datum::from_arena(root_of(*data)))));
  return is_truthy(*value, s.state.engine->config);
}

// ---- batches ----

JsResult<std::vector<SettledResult>> session_evaluate_many(Call&, Session& s, RefList<Rule> rules, Ref<DataHandle> data) {
  ArenaReport report(s);
  std::vector<BatchItem> items;
  items.reserve(rules.items.size());
  for (const Rule* r : rules.items) items.push_back({r->program.get(), &root_of(*data)});
  return session_settle_batch(s.state, items);
}

JsResult<std::vector<SettledResult>> session_evaluate_batch_of(Call&, Session& s, Ref<Rule> rule,
                                                           RefList<DataHandle> handles) {
  ArenaReport report(s);
  std::vector<BatchItem> items;
  items.reserve(handles.items.size());
  for (const DataHandle* h : handles.items) items.push_back({rule->program.get(), &root_of(*h)});
  return session_settle_batch(s.state, items);
}

// ---- arena ----

JsResult<std::monostate> session_reset(Call&, Session& s) {
  ArenaReport report(s);
  s.state.arena.rewind();
  return std::monostate{};
}

JsResult<double> session_allocated_bytes(Call&, Session& s) {
  return static_cast<double>(s.state.arena.allocated_bytes());
}

JsResult<napi_value> session_new(Call& call, Engine& engine) {
  KELDRA_JS_ASSIGN(napi_value session, into_js(call.env, std::make_unique<Session>(call.env, engine.core)));
  return holding_operators(call.env, engine, session);
}

template <auto Body>
MemberDecl evaluating(const char* name) {
  return method(name, &js_method<Body, BorrowKind::Exclusive, Catcher::Internal>);
}
template <auto Body, BorrowKind B = BorrowKind::Exclusive>
MemberDecl plain(const char* name) {
  return method(name, &js_method<Body, B, Catcher::Plain>);
}

const RegisterClass session_class{
    kSessionClass,
    {plain<&session_allocated_bytes, BorrowKind::Shared>("allocatedBytes"),
     evaluating<&session_evaluate>("evaluate"),
     plain<&session_evaluate_batch_of>("evaluateBatch"),
     evaluating<&session_evaluate_typed<bool, &expect_bool_result>>("evaluateBool"),
     evaluating<&session_evaluate_data>("evaluateData"),
     evaluating<&session_evaluate_data_str>("evaluateDataStr"),
     evaluating<&session_evaluate_typed<double, &expect_number_result>>("evaluateFloat"),
     evaluating<&session_evaluate_typed<double, &expect_safe_integer_result>>("evaluateInt"),
     plain<&session_evaluate_many>("evaluateMany"),
     evaluating<&session_evaluate_typed<double, &expect_number_result>>("evaluateNumber"),
     evaluating<&session_evaluate_str>("evaluateStr"),
     evaluating<&session_evaluate_truthy>("evaluateTruthy"),
     plain<&session_reset>("reset")}};

}  // namespace

napi_value engine_session(napi_env env, napi_callback_info info) {
  return js_method<&session_new, BorrowKind::Shared, Catcher::Plain>(env, info);
}

}  // namespace keldra::addon

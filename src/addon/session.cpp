// The `Session` class: evaluations in an arena of the session's own, rewound
// at the start of every evaluation and batch item. Every method but
// `allocatedBytes` borrows the session exclusively, so a call that re-enters
// a session while it evaluates (from a custom operator) is refused instead of
// rewinding values still in use.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "addon/call.h"
#include "addon/classes.h"
#include "addon/convert.h"
#include "addon/data.h"
#include "addon/engine.h"
#include "addon/fast_calls.h"
#include "addon/handle_batch.h"
#include "addon/native_box.h"
#include "addon/js_error.h"
#include "bind/session.h"
#include "bind/thread_arena.h"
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
  SettledBatch batch;  // of the last batch, for its memory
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

// An array argument whose every element wraps a `T` (not borrowed: they
// are immutable). There is no separate array test: a value that is not an
// array fails at reading its length.
template <class T>
struct FromJs<RefList<T>> {
  static JsResult<RefList<T>> convert(Call& c, napi_value v) {
    uint32_t length = 0;
    KELDRA_NAPI(napi_get_array_length(c.env, v, &length), "Failed to get Array length");
    RefList<T> out;
    out.items.reserve(reserved_elements(length));
    KELDRA_JS_TRY(read_elements(c, v, 0, length, out));
    return out;
  }

  // Elements `from` to `length` - 1 of `list`, recovered in order.
  static JsResult<void> read_elements(Call& c, napi_value list, uint32_t from, uint32_t length, RefList<T>& out) {
    uint32_t handles = 0;
    HandleBatch batch(c.env, handles);
    for (uint32_t i = from; i < length; ++i) {
      KELDRA_JS_TRY(batch.step());
      napi_value element = nullptr;
      KELDRA_NAPI(napi_get_element(c.env, list, i, &element), with_index("Failed to get element with index", i));
      KELDRA_JS_ASSIGN(void* native, recover_element(c, element, T::kClass));
      out.items.push_back(static_cast<const T*>(native));
    }
    return {};
  }
};

// A batch's arguments, the same for evaluateBatch and evaluateMany, as the
// protocol's table orders them (addon/protocol.h).
namespace batch_call = protocol::calls::sessionBatch;
namespace many_call = protocol::calls::sessionMany;
using protocol::calls::position;
static_assert(position(batch_call::ids) == position(many_call::ids) &&
              position(batch_call::count) == position(many_call::count) &&
              position(batch_call::stop) == position(many_call::stop) &&
              position(batch_call::stopped) == position(many_call::stopped) &&
              position(batch_call::list) == position(many_call::list) && batch_call::ids == 0);

// The same in a fast call: the ids the JavaScript read from the first
// `stop` elements (a tape; undefined for the batch ids, addon/fast_calls.h),
// the length it read, `stop`, the element at `stop` (which had no id) and
// the array, whose elements after `stop` are read here as the native
// method reads them.
template <class T>
struct FastFrom<RefList<T>> {
  static constexpr size_t kSlots = batch_call::list + 1;
  static JsResult<RefList<T>> convert(Call& c, const napi_value*& at) {
    const napi_value ids_tape = at[batch_call::ids];
    const napi_value list = at[batch_call::stopped];
    const napi_value array = at[batch_call::list];
    uint32_t length = 0;
    uint32_t stop = 0;
    KELDRA_NAPI(napi_get_value_uint32(c.env, at[batch_call::count], &length), "Failed to get Array length");
    KELDRA_NAPI(napi_get_value_uint32(c.env, at[batch_call::stop], &stop), "Failed to get Array length");
    at += kSlots;
    KELDRA_JS_ASSIGN(const double* ids, id_slots(c, ids_tape, stop));
    const auto* state = static_cast<const FastState*>(c.data);
    const IdTable* boxes = state ? state->boxes : nullptr;
    if (!boxes) return fail(napi_generic_failure, "malformed value tape");
    RefList<T> out;
    out.items.reserve(reserved_elements(length));
    // The ids first: reading the elements after `stop` may run JavaScript
    // that writes the batch ids (another batch).
    for (uint32_t i = 0; i < stop; ++i) {
      const double id = ids[i];
      const NativeBox* box =
          id >= 0 && id < IdTable::kLimit ? static_cast<const NativeBox*>(boxes->find(static_cast<uint32_t>(id))) : nullptr;
      if (!box || box->cls != &T::kClass)
        return fail(napi_invalid_arg, std::string("Value is not an instance of class `") + T::kClass.type_path + "`");
      out.items.push_back(static_cast<const T*>(box->record));
    }
    if (stop >= length) return out;
    KELDRA_JS_ASSIGN(void* native, recover_element(c, list, T::kClass));
    out.items.push_back(static_cast<const T*>(native));
    KELDRA_JS_TRY(FromJs<RefList<T>>::read_elements(c, array, stop + 1, length, out));
    return out;
  }

 private:
  static JsResult<const double*> id_slots(Call& c, napi_value tape, uint32_t count) {
    napi_valuetype type = napi_undefined;
    KELDRA_NAPI(napi_typeof(c.env, tape, &type), "Failed to read a value tape");
    if (type == napi_undefined) {
      const auto* state = static_cast<const FastState*>(c.data);
      if (!state || !state->batch_ids || count > FastState::kTapeSlots)
        return fail(napi_generic_failure, "malformed value tape");
      return state->batch_ids;
    }
    napi_typedarray_type kind = napi_int8_array;
    size_t size = 0;
    void* data = nullptr;
    napi_value buffer = nullptr;
    size_t offset = 0;
    KELDRA_NAPI(napi_get_typedarray_info(c.env, tape, &kind, &size, &data, &buffer, &offset), "Failed to read a value tape");
    if (kind != napi_float64_array || size < count) return fail(napi_generic_failure, "malformed value tape");
    return static_cast<const double*>(data);
  }
};

namespace {

// The UTF-16 length of UTF-8 text: a code unit for every byte that starts a
// character, two for a character of four bytes.
size_t utf16_units(std::string_view text) noexcept {
  size_t n = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    n += (b & 0xC0) != 0x80;
    n += b >= 0xF0;
  }
  return n;
}

// The texts whose ends `settle` is told by a mark instead, by their lengths.
static_assert(sizeof "true" - 1 == protocol::kTrueUnits && sizeof "false" - 1 == protocol::kFalseUnits);

// Above this many bytes of result text the items take one string each: one
// string of them all could pass the longest string V8 makes.
constexpr size_t kJoinedTexts = size_t{1} << 28;

// The settled objects, made by the fast calls' `settle` (addon/fast_calls.h)
// from one string of all texts, their ends in UTF-16 units (in the batch
// ends when they fit) and the rejected objects; null when it is not there.
JsResult<napi_value> settled_by_script(napi_env env, const SettledBatch& batch) {
  napi_value list = nullptr;
  const FastState* state = fast_state(env);
  napi_value settle = nullptr;
  if (!state || !state->settle || !state->batch_ends || batch.texts.size() > kJoinedTexts ||
      napi_get_reference_value(env, state->settle, &settle) != napi_ok || !settle)
    return list;
  const size_t n = batch.size();
  napi_value ends_array = nullptr;
  double* ends = state->batch_ends;
  if (n <= FastState::kTapeSlots) {
    KELDRA_NAPI(napi_get_undefined(env, &ends_array), "Failed to create napi undefined value");
  } else {
    void* memory = nullptr;
    napi_value buffer = nullptr;
    KELDRA_NAPI(napi_create_arraybuffer(env, n * sizeof(double), &memory, &buffer), "Failed to create napi Array");
    KELDRA_NAPI(napi_create_typedarray(env, napi_float64_array, n, buffer, 0, &ends_array), "Failed to create napi Array");
    ends = static_cast<double*>(memory);
  }
  napi_value rejected = nullptr;
  KELDRA_NAPI(napi_create_array_with_length(env, batch.rejected.size(), &rejected), "Failed to create napi Array");
  for (uint32_t r = 0; r < batch.rejected.size(); ++r) {
    KELDRA_JS_ASSIGN(napi_value item, json_to_js(env, settled_rejected_reason(batch.rejected[r].reason)));
    KELDRA_JS_TRY(define_element(env, rejected, r, item));
  }
  namespace settle_call = protocol::calls::settle;
  napi_value args[settle_call::kArguments] = {};
  args[settle_call::ends] = ends_array;
  args[settle_call::rejected] = rejected;
  KELDRA_NAPI(napi_create_string_utf8(env, batch.texts.data(), batch.texts.size(), &args[settle_call::text]),
              "Failed to create napi string value");
  KELDRA_NAPI(napi_create_uint32(env, static_cast<uint32_t>(n), &args[settle_call::count]), "Failed to create number");
  // Written last, right before `settle` reads them: nothing else of the
  // batch is left to run JavaScript in between.
  size_t units = 0;
  size_t next = 0;
  for (size_t i = 0; i < n; ++i) {
    if (next < batch.rejected.size() && batch.rejected[next].index == i) {
      ends[i] = protocol::kRejectedEnd;
      ++next;
      continue;
    }
    const std::string_view text = batch.text(i);
    if (text == std::string_view("true", protocol::kTrueUnits)) {
      units += protocol::kTrueUnits;
      ends[i] = protocol::kTrueEnd;
    } else if (text == std::string_view("false", protocol::kFalseUnits)) {
      units += protocol::kFalseUnits;
      ends[i] = protocol::kFalseEnd;
    } else {
      units += utf16_units(text);
      ends[i] = static_cast<double>(units);
    }
  }
  napi_value undefined = nullptr;
  KELDRA_NAPI(napi_get_undefined(env, &undefined), "Failed to create napi undefined value");
  KELDRA_NAPI(napi_call_function(env, undefined, settle, settle_call::kArguments, args, &list),
              "Failed to create napi Array");
  return list;
}

// Settled results: an array of the objects, each defined in place (a
// store would run a setter that the array's prototype holds for the index).
JsResult<napi_value> settled_to_js(napi_env env, const SettledBatch& batch) {
  KELDRA_JS_ASSIGN(napi_value list, settled_by_script(env, batch));
  if (list) return list;
  napi_value array = nullptr;
  KELDRA_NAPI(napi_create_array_with_length(env, batch.size(), &array), "Failed to create napi Array");
  uint32_t handles = 0;
  HandleBatch scopes(env, handles);
  size_t next = 0;
  for (uint32_t i = 0; i < batch.size(); ++i) {
    KELDRA_JS_TRY(scopes.step());
    const bool rejected = next < batch.rejected.size() && batch.rejected[next].index == i;
    const JsonValue settled = rejected ? settled_rejected_reason(batch.rejected[next++].reason)
                                       : settled_fulfilled(std::string(batch.text(i)));
    KELDRA_JS_ASSIGN(napi_value item, json_to_js(env, settled));
    KELDRA_JS_TRY(define_element(env, array, i, item));
  }
  return array;
}

}  // namespace

namespace {

const ArenaValue& root_of(const DataHandle& handle) { return handle.root(); }

// ---- plain evaluations ----

// A data argument in the session: JSON text is read into the session arena;
// a converted value arrives there as its JsonValue would.
BindResult<const ArenaValue*> run_with(Session& s, const Rule& rule, const JsData& data) {
  if (data.datum.form == Datum::Form::Text) return session_run(s.state, *rule.program, data.datum);
  return session_run_converted(s.state, *rule.program, *data.datum.value);
}

// The result of `rule` over `data` in the session, made into its value or
// its JSON text by `to_js`.
JsResult<napi_value> session_data_result(napi_env env, Session& s, const Rule& rule, const JsData& data,
                                         JsResult<napi_value> (*to_js)(napi_env, const ArenaValue&)) {
  ArenaReport report(s);
  KELDRA_JS_ASSIGN(const ArenaValue* value, thrown_on_failure(env, run_with(s, rule, data)));
  return to_js(env, *value);
}

JsResult<napi_value> session_evaluate(Call& call, Session& s, Ref<Rule> rule, const JsData& data) {
  return session_data_result(call.env, s, *rule, data, &result_to_js);
}

JsResult<napi_value> session_evaluate_str(Call& call, Session& s, Ref<Rule> rule, const JsData& data) {
  return session_data_result(call.env, s, *rule, data, &result_text_to_js);
}

// The same as the fast calls' bodies (data_fast_method).
template <JsResult<napi_value> (*ToJsValue)(napi_env, const ArenaValue&)>
napi_value session_over_data(napi_env env, Session& s, const JsData& data, Ref<Rule> rule) {
  return value_or_thrown(env, session_data_result(env, s, *rule, data, ToJsValue));
}

// ---- over a data handle ----

// The calls over a rule and a data handle, whose results are made into their
// JavaScript values straight from the session arena: `Out::make(env, s,
// value)` gives the value, or null once it has thrown.
template <class Out>
napi_value session_over_handle(napi_env env, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  ArenaReport report(s);
  auto r = session_step(s.state, *rule->program, Datum::from_arena(root_of(*data)));
  if (!r) return thrown(env, error_to_js(env, r.error(), rule->program.get()));
  return Out::make(env, s, **r);
}

// The same as the body of a native method.
template <class Out>
JsResult<napi_value> session_evaluate_over(Call& call, Session& s, Ref<Rule> rule, Ref<DataHandle> data) {
  if (napi_value v = session_over_handle<Out>(call.env, s, rule, data)) return v;
  return pending();
}

struct AsValue {
  static napi_value make(napi_env env, Session&, const ArenaValue& v) {
    return value_or_thrown(env, result_to_js(env, v));
  }
};

// A mismatch throws the TypeMismatch error.
template <class T, TypedResult<T> (*Check)(const ArenaValue&)>
struct AsTyped {
  static napi_value make(napi_env env, Session&, const ArenaValue& v) {
    TypedResult<T> checked = Check(v);
    if (!checked) return thrown(env, type_mismatch_error(env, checked.error()));
    return value_or_thrown(env, ToJs<T>::convert(env, *checked));
  }
};

struct AsText {
  static napi_value make(napi_env env, Session&, const ArenaValue& v) {
    return value_or_thrown(env, result_text_to_js(env, v));
  }
};

// A boolean or a number straight to its JavaScript value, the general
// conversion only for its failure.
template <class T>
napi_value scalar_to_js(napi_env env, T x) {
  napi_value out = nullptr;
  napi_status status = napi_ok;
  if constexpr (std::is_same_v<T, bool>)
    status = napi_get_boolean(env, x, &out);
  else
    status = napi_create_double(env, x, &out);
  if (status == napi_ok) return out;
  return value_or_thrown(env, ToJs<T>::convert(env, x));
}

// Results of the kind asked for without the check's outcome; anything else
// takes the check for its TypeMismatch.
struct AsBool {
  static napi_value make(napi_env env, Session& s, const ArenaValue& v) {
    if (!v.is_bool()) return AsTyped<bool, &expect_bool_result>::make(env, s, v);
    return scalar_to_js(env, v.as_bool());
  }
};
struct AsNumber {
  static napi_value make(napi_env env, Session& s, const ArenaValue& v) {
    if (!v.is_number()) return AsTyped<double, &expect_number_result>::make(env, s, v);
    return scalar_to_js(env, v.as_number().to_f64());
  }
};

struct AsTruthy {
  static napi_value make(napi_env env, Session& s, const ArenaValue& v) {
    return scalar_to_js(env, is_truthy(v, s.state.engine->config));
  }
};



// ---- batches ----

// Evaluates the items into the session's batch and makes their settled
// objects; a batch of many results gives its text memory back.
JsResult<napi_value> settle_batch(Call& call, Session& s, const std::vector<BatchItem>& items) {
  ArenaReport report(s);
  session_settle_batch(s.state, items, s.batch);
  auto list = settled_to_js(call.env, s.batch);
  if (s.batch.texts.capacity() > ThreadArena::kKeepLimit) s.batch = SettledBatch();
  return list;
}

JsResult<napi_value> session_evaluate_many(Call& call, Session& s, RefList<Rule> rules, Ref<DataHandle> data) {
  std::vector<BatchItem> items;
  items.reserve(rules.items.size());
  for (const Rule* r : rules.items) items.push_back({r->program.get(), &root_of(*data)});
  return settle_batch(call, s, items);
}

JsResult<napi_value> session_evaluate_batch_of(Call& call, Session& s, Ref<Rule> rule, RefList<DataHandle> handles) {
  std::vector<BatchItem> items;
  items.reserve(handles.items.size());
  for (const DataHandle* h : handles.items) items.push_back({rule->program.get(), &root_of(*h)});
  return settle_batch(call, s, items);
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

// The same in `shell`, an object the module's JavaScript made (addon/registry.h, `attach_to`): its id.
JsResult<double> session_into_shell(Call& call, Engine& engine, napi_value shell) {
  KELDRA_JS_ASSIGN(const int32_t id, attach_to(call.env, shell, std::make_unique<Session>(call.env, engine.core)));
  KELDRA_JS_TRY(holding_operators(call.env, engine, shell));
  return id;
}

template <auto Body>
MemberDecl evaluating(const char* name) {
  return method(name, &js_method<Body, BorrowKind::Exclusive, Catcher::Internal>);
}
template <auto Body, BorrowKind B = BorrowKind::Exclusive>
MemberDecl plain(const char* name) {
  return method(name, &js_method<Body, B, Catcher::Plain>);
}

template <class Out>
napi_value fast_over_handle(napi_env env, napi_callback_info info) {
  return direct_fast_method<&session_over_handle<Out>, BorrowKind::Exclusive, Catcher::Internal>(env, info);
}

constexpr FastMethod kSessionData[] = {
    {"evaluate", &data_fast_method<&session_over_data<&result_to_js>, BorrowKind::Exclusive>},
    {"evaluateStr", &data_fast_method<&session_over_data<&result_text_to_js>, BorrowKind::Exclusive>},
};
constexpr FastMethod kSessionHandle[] = {
    {"evaluateData", &fast_over_handle<AsValue>},
    {"evaluateDataStr", &fast_over_handle<AsText>},
    {"evaluateInt", &fast_over_handle<AsTyped<double, &expect_safe_integer_result>>},
    {"evaluateFloat", &fast_over_handle<AsNumber>},
    {"evaluateNumber", &fast_over_handle<AsNumber>},
    {"evaluateBool", &fast_over_handle<AsBool>},
    {"evaluateTruthy", &fast_over_handle<AsTruthy>},
};
constexpr FastMethod kSessionBatch[] = {
    {"evaluateBatch", &fast_method<&session_evaluate_batch_of, BorrowKind::Exclusive, Catcher::Plain>},
};
constexpr FastMethod kSessionMany[] = {
    {"evaluateMany", &fast_method<&session_evaluate_many, BorrowKind::Exclusive, Catcher::Plain>},
};
constexpr FastMethod kEngineSession[] = {
    {"session", &fast_method<&session_into_shell, BorrowKind::None, Catcher::Plain>},
};
// Each reads its arguments up to the last the table gives it before its
// objects (addon/protocol.h).
static_assert(detail::MethodSig<decltype(&session_evaluate_batch_of)>::kSlots == batch_call::list + 1 &&
              detail::MethodSig<decltype(&session_evaluate_many)>::kSlots == many_call::list + 1 &&
              detail::MethodSig<decltype(&session_into_shell)>::kSlots == protocol::calls::engineSession::made + 1);
const RegisterFastGroup session_fast_calls[] = {fast_group_of<kSessionData>(protocol::calls::sessionData::kName),
                                                fast_group_of<kSessionHandle>(protocol::calls::sessionHandle::kName),
                                                fast_group_of<kSessionBatch>(protocol::calls::sessionBatch::kName),
                                                fast_group_of<kSessionMany>(protocol::calls::sessionMany::kName),
                                                fast_group_of<kEngineSession>(protocol::calls::engineSession::kName)};

const RegisterClass session_class{
    kSessionClass,
    {plain<&session_allocated_bytes, BorrowKind::Shared>("allocatedBytes"),
     evaluating<&session_evaluate>("evaluate"),
     plain<&session_evaluate_batch_of>("evaluateBatch"),
     evaluating<&session_evaluate_over<AsBool>>("evaluateBool"),
     evaluating<&session_evaluate_over<AsValue>>("evaluateData"),
     evaluating<&session_evaluate_over<AsText>>("evaluateDataStr"),
     evaluating<&session_evaluate_over<AsNumber>>("evaluateFloat"),
     evaluating<&session_evaluate_over<AsTyped<double, &expect_safe_integer_result>>>("evaluateInt"),
     plain<&session_evaluate_many>("evaluateMany"),
     evaluating<&session_evaluate_over<AsNumber>>("evaluateNumber"),
     evaluating<&session_evaluate_str>("evaluateStr"),
     evaluating<&session_evaluate_over<AsTruthy>>("evaluateTruthy"),
     plain<&session_reset>("reset")}};

}  // namespace

napi_value engine_session(napi_env env, napi_callback_info info) {
  return js_method<&session_new, BorrowKind::None, Catcher::Plain>(env, info);
}

}  // namespace keldra::addon

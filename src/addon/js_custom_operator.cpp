#include "addon/js_custom_operator.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "addon/call.h"
#include "addon/registry.h"
#include "rules/error/eval_error.h"
#include "rules/eval/custom_call.h"
#include "value/cut_text.h"
#include "value/parser.h"

namespace keldra::addon {

// The references an environment's records still hold, which its cleanup
// hook deletes. Used on the environment's thread only.
struct JsFunctionRef::EnvLife {
  bool closed = false;
  std::unordered_set<napi_ref> live;
};

namespace {

struct Lives {
  std::mutex lock;
  std::unordered_map<napi_env, std::shared_ptr<JsFunctionRef::EnvLife>> by_env;
};

Lives& lives() {
  static Lives* l = new Lives;  // never destroyed: Worker environments may end during static teardown
  return *l;
}

// Runs before the environment finalises its objects, while its references
// can still be deleted; the records dropped later find nothing to delete.
// The entry goes too: a later environment may have the same address.
void close_env(void* arg) noexcept {
  const auto env = static_cast<napi_env>(arg);
  std::shared_ptr<JsFunctionRef::EnvLife> life;
  {
    Lives& l = lives();
    std::lock_guard<std::mutex> guard(l.lock);
    auto found = l.by_env.find(env);
    if (found == l.by_env.end()) return;
    life = std::move(found->second);
    l.by_env.erase(found);
  }
  life->closed = true;
  for (napi_ref ref : life->live) napi_delete_reference(env, ref);
  life->live.clear();
}

}  // namespace

JsResult<JsFunctionRef> JsFunctionRef::make(napi_env env, napi_value value) {
  std::shared_ptr<EnvLife> life;
  {
    Lives& l = lives();
    std::lock_guard<std::mutex> guard(l.lock);
    auto it = l.by_env.find(env);
    if (it == l.by_env.end()) {
      auto fresh = std::make_shared<EnvLife>();
      it = l.by_env.emplace(env, std::move(fresh)).first;
      if (const napi_status s = napi_add_env_cleanup_hook(env, &close_env, env); s != napi_ok) {
        l.by_env.erase(it);
        return fail(s, "Failed to watch the environment's teardown");
      }
    }
    life = it->second;
  }
  napi_ref ref = nullptr;
  KELDRA_NAPI(napi_create_reference(env, value, 0, &ref), "Create reference failed");
  try {
    life->live.insert(ref);
  } catch (...) {
    napi_delete_reference(env, ref);
    throw;
  }
  return JsFunctionRef(env, ref, std::move(life));
}

napi_status JsFunctionRef::get(napi_value* out) const noexcept {
  *out = nullptr;
  if (!ref_ || !life_ || std::this_thread::get_id() != thread_ || life_->closed) return napi_generic_failure;
  return napi_get_reference_value(env_, ref_, out);
}

napi_value JsFunctionRef::value() const noexcept {
  napi_value v = nullptr;
  return get(&v) == napi_ok ? v : nullptr;
}

JsFunctionRef::JsFunctionRef(napi_env env, napi_ref ref, std::shared_ptr<EnvLife> life) noexcept
    : env_(env), ref_(ref), life_(std::move(life)), thread_(std::this_thread::get_id()) {}

JsFunctionRef::JsFunctionRef(JsFunctionRef&& other) noexcept
    : env_(other.env_), ref_(std::exchange(other.ref_, nullptr)), life_(std::move(other.life_)),
      thread_(other.thread_) {}

JsFunctionRef& JsFunctionRef::operator=(JsFunctionRef&& other) noexcept {
  if (this != &other) {
    release();
    env_ = other.env_;
    ref_ = std::exchange(other.ref_, nullptr);
    life_ = std::move(other.life_);
    thread_ = other.thread_;
  }
  return *this;
}

JsFunctionRef::~JsFunctionRef() { release(); }

void JsFunctionRef::release() noexcept {
  const napi_ref ref = std::exchange(ref_, nullptr);
  // Dropped on another thread, the reference is left to the cleanup hook;
  // once the environment is closed, the hook has deleted it.
  if (!ref || !life_ || std::this_thread::get_id() != thread_ || life_->closed) return;
  life_->live.erase(ref);
  napi_delete_reference(env_, ref);
}

namespace {

constexpr const char* kUnconvertible = "exception could not be converted to a string";

// "Status" or "Status, reason": how runtime failures appear inside operator messages.
std::string failure_text(const RuntimeError& e) {
  std::string s = status_name(e.status);
  if (!e.reason.empty()) {
    s += ", ";
    s += e.reason;
  }
  return s;
}

// A custom operator's message: "custom operator 'NAME" and the rest, the
// name cut as a message quotes a text.
EvalError operator_error(const std::string& name, std::string_view what, std::string_view detail) {
  std::string text = "custom operator '";
  append_cut_text(text, name);
  text += what;
  text += detail;
  return custom_error(error_object_from_text(std::move(text)));
}

// A function that evaluates rules calling custom operators (itself, say) may
// throw the error of a nested operator's failure, whose message wraps the
// failures below it; wrapped again at every level, messages would grow with
// the nesting depth. So a reason that already wraps a nested failure is not
// wrapped once more: the message keeps this level, the innermost failure as
// it was thrown and, between them, a marker with the depth and the number of
// levels cut. A long reason that carries a custom operator's failure in
// other words (a function that wraps the nested message in its own) keeps
// only its ends. Reasons of failures that did not nest stay as they are, cut
// as a message quotes a text.
constexpr std::string_view kThrownEngineError = "EvaluateError: ";
constexpr std::string_view kOperatorHead = "custom operator '";
constexpr std::string_view kThrew = "' threw: ";
constexpr std::string_view kNestedThrow = "GenericFailure, EvaluateError: ";
constexpr std::string_view kDepthOpen = "[custom operators nested ";
constexpr std::string_view kDepthCut = " deep; levels cut: ";
constexpr size_t kNestedEnd = 1024;  // bytes kept at each end of a long nested reason

// A thrown text up to this long is read whole. No failure this module
// throws is longer (a custom operator's message quotes at most four cut
// names and one cut text, its innermost failure's included), so a nested
// failure is judged on its whole text, the ending it is known by included.
// A longer text is read as a message quotes it: its first bytes only.
constexpr size_t kWholeThrownBytes = 6 * kMaxQuotedTextBytes;

// The innermost failure and the depth of `text` (a custom operator's
// message, itself counted), when `text` wraps a nested custom operator's
// failure, directly or behind a marker.
struct Innermost {
  std::string_view text;
  uint64_t depth = 0;
};

std::optional<Innermost> innermost_failure(std::string_view text) {
  if (!text.starts_with(kOperatorHead)) return std::nullopt;
  const size_t threw = text.find(kThrew, kOperatorHead.size());
  if (threw == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(kOperatorHead.size(), threw - kOperatorHead.size());
  std::string_view rest = text.substr(threw + kThrew.size());
  std::string suffix = " (in operator: ";
  suffix += name;
  suffix += ')';
  if (!rest.ends_with(suffix)) return std::nullopt;
  rest.remove_suffix(suffix.size());
  if (!rest.starts_with(kNestedThrow)) return std::nullopt;
  rest.remove_prefix(kNestedThrow.size());
  if (rest.starts_with(kOperatorHead)) return Innermost{rest, 2};
  if (!rest.starts_with(kDepthOpen)) return std::nullopt;
  rest.remove_prefix(kDepthOpen.size());
  uint64_t depth = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), depth);
  if (ec != std::errc() || depth < 3 || depth == UINT64_MAX) return std::nullopt;
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  const size_t close = rest.find("] ");
  if (!rest.starts_with(kDepthCut) || close == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(close + 2);
  if (!rest.starts_with(kOperatorHead)) return std::nullopt;
  return Innermost{rest, depth};
}

// Where a cut at `at` may fall without splitting a UTF-8 character.
size_t char_start(std::string_view s, size_t at) {
  while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The reason a message gives for a thrown `text`, read whole.
std::string nested_reason(std::string_view r) {
  if (r.size() <= kWholeThrownBytes && r.starts_with(kThrownEngineError) &&
      r.substr(kThrownEngineError.size()).starts_with(kOperatorHead)) {
    if (const auto inner = innermost_failure(r.substr(kThrownEngineError.size()))) {
      std::string out(kThrownEngineError);
      out += kDepthOpen;
      out += std::to_string(inner->depth + 1);
      out += kDepthCut;
      out += std::to_string(inner->depth - 1);
      out += "] ";
      out += inner->text;
      return out;
    }
    // A nested operator's failure, kept whole for the level above to find.
    return std::string(r);
  }
  if (r.size() <= 2 * kNestedEnd || r.find(kOperatorHead) == std::string_view::npos) return cut_text(r);
  const size_t head = char_start(r, kNestedEnd);
  const size_t tail = char_start(r, r.size() - kNestedEnd);
  std::string out(r.substr(0, head));
  out += " [";
  out += std::to_string(tail - head);
  out += " bytes cut] ";
  out += r.substr(tail);
  return out;
}

// ---- the text of a thrown value ----

// `value` converted to a string, or null when the conversion throws (a
// Symbol, a throwing `toString`); that exception is taken.
napi_value string_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return nullptr;
  if (type == napi_string) return value;
  napi_value text = nullptr;
  if (napi_coerce_to_string(env, value, &text) != napi_ok) {
    clear_pending_exception(env);
    return nullptr;
  }
  return text;
}

// The property `key` of an Error converted to a string, or `otherwise` (a
// literal) when it is undefined; null when reading or converting throws.
napi_value error_part(napi_env env, napi_value error, const char* key, const char* otherwise) {
  napi_value v = nullptr;
  if (napi_get_named_property(env, error, key, &v) != napi_ok) {
    clear_pending_exception(env);
    return nullptr;
  }
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, v, &type) != napi_ok) return nullptr;
  if (type != napi_undefined) return string_of(env, v);
  napi_value text = nullptr;
  return napi_create_string_utf8(env, otherwise, NAPI_AUTO_LENGTH, &text) == napi_ok ? text : nullptr;
}

// A string's length in UTF-16 code units: known without reading the string,
// and never more than its UTF-8 bytes.
std::optional<size_t> units_of(napi_env env, napi_value text) {
  size_t units = 0;
  if (napi_get_value_string_utf16(env, text, nullptr, 0, &units) != napi_ok) return std::nullopt;
  return units;
}

// The UTF-8 of `text`, whole characters within `max_bytes`.
std::optional<std::string> utf8_of(napi_env env, napi_value text, size_t max_bytes) {
  std::string out(max_bytes + 1, '\0');  // Node-API writes a terminator
  size_t len = 0;
  if (napi_get_value_string_utf8(env, text, out.data(), out.size(), &len) != napi_ok) return std::nullopt;
  out.resize(len);
  return out;
}

// The text that String(thrown) makes, as the strings it is joined from. An
// Error is its `name` and `message`, read and joined as
// Error.prototype.toString joins them, and read apart: the joined string
// would be a new one at every throw, made flat (copied whole) before any of
// it could be read. Anything else is its conversion to a string.
struct ThrownParts {
  napi_value first = nullptr;   // the name, or the whole text
  napi_value second = nullptr;  // the message, after ": "; null: none
};

std::optional<ThrownParts> thrown_parts(napi_env env, napi_value thrown) {
  bool is_error = false;
  if (napi_is_error(env, thrown, &is_error) != napi_ok) return std::nullopt;
  if (!is_error) {
    const napi_value text = string_of(env, thrown);
    if (!text) return std::nullopt;
    return ThrownParts{text, nullptr};
  }
  const napi_value name = error_part(env, thrown, "name", "Error");
  if (!name) return std::nullopt;
  const napi_value message = error_part(env, thrown, "message", "");
  if (!message) return std::nullopt;
  const auto name_units = units_of(env, name);
  const auto message_units = units_of(env, message);
  if (!name_units || !message_units) return std::nullopt;
  if (*name_units == 0) return ThrownParts{message, nullptr};
  if (*message_units == 0) return ThrownParts{name, nullptr};
  return ThrownParts{name, message};
}

// Takes the pending exception and gives the reason its message states: its
// text, charged by its length before any of it is read, then read whole up
// to kWholeThrownBytes and past that only as far as a message quotes it, so
// a long text costs its charge and a bounded copy. A value that cannot be
// converted to a string gives a fixed text.
Result<std::string> take_thrown_reason(napi_env env, EvalContext& ctx) {
  napi_value thrown = nullptr;
  if (napi_get_and_clear_last_exception(env, &thrown) != napi_ok || thrown == nullptr) return std::string(kUnconvertible);
  const std::optional<ThrownParts> parts = thrown_parts(env, thrown);
  if (!parts) return std::string(kUnconvertible);
  const auto first_units = units_of(env, parts->first);
  const auto second_units = parts->second ? units_of(env, parts->second) : std::optional<size_t>(0);
  if (!first_units || !second_units) return std::string(kUnconvertible);
  const size_t units = *first_units + (parts->second ? 2 + *second_units : 0);
  KELDRA_TRY(charge_custom_thrown_text(ctx, units));

  // Each UTF-16 code unit is at most three bytes of UTF-8.
  const bool whole = units <= kWholeThrownBytes;
  const auto limit = [&](size_t part_units) { return whole ? 3 * part_units : kMaxQuotedTextBytes + 4; };
  auto text = utf8_of(env, parts->first, limit(*first_units));
  if (!text) return std::string(kUnconvertible);
  if (parts->second && (whole || text->size() <= kMaxQuotedTextBytes)) {
    auto message = utf8_of(env, parts->second, limit(*second_units));
    if (!message) return std::string(kUnconvertible);
    *text += ": ";
    *text += *message;
  }
  return whole ? nested_reason(*text) : cut_text(*text);
}

// Calls the function with `args_text`: the value it returned, or the runtime
// failure its message gives. A thrown text's charge that crosses the budget
// fails the call with that error instead.
Result<JsResult<napi_value>> call_function(napi_env env, napi_value fn, const std::string& args_text,
                                           EvalContext& ctx) {
  napi_value receiver = nullptr;
  if (napi_get_undefined(env, &receiver) != napi_ok)
    return JsResult<napi_value>(fail(napi_generic_failure, "Get undefined value failed"));
  napi_value arg = nullptr;
  if (const napi_status s = napi_create_string_utf8(env, args_text.data(), args_text.size(), &arg); s != napi_ok)
    return JsResult<napi_value>(fail(s, "Failed to create string"));
  napi_value out = nullptr;
  const napi_status s = napi_call_function(env, receiver, fn, 1, &arg, &out);
  if (s == napi_pending_exception) {
    KELDRA_TRY_ASSIGN(std::string reason, take_thrown_reason(env, ctx));
    return JsResult<napi_value>(fail(napi_generic_failure, std::move(reason)));
  }
  if (s != napi_ok) {
    clear_pending_exception(env);
    return JsResult<napi_value>(fail(s, "Call Function failed"));
  }
  return JsResult<napi_value>(out);
}

class HandleScope {
 public:
  explicit HandleScope(napi_env env) noexcept : env_(env) {
    if (napi_open_handle_scope(env, &scope_) != napi_ok) scope_ = nullptr;
  }
  ~HandleScope() {
    if (scope_) napi_close_handle_scope(env_, scope_);
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

}  // namespace

JsResult<JsOperatorHolder> JsOperatorHolder::make(napi_env env, napi_value functions) {
  constexpr const char* kFailed = "Failed to keep the custom operators";
  KELDRA_NAPI(napi_object_freeze(env, functions), kFailed);
  KELDRA_JS_ASSIGN(JsFunctionRef array, JsFunctionRef::make(env, functions));
  return JsOperatorHolder(std::move(array));
}

JsResult<void> JsOperatorHolder::hold_in(napi_env env, napi_value object) const {
  constexpr const char* kFailed = "Failed to keep the custom operators";
  const napi_value key = hidden_key(env);
  const napi_value array = array_.value();
  if (!key || !array) return fail(napi_generic_failure, kFailed);
  napi_property_descriptor d{};
  d.name = key;
  d.value = array;
  d.attributes = napi_default;  // neither enumerable, writable nor configurable
  KELDRA_NAPI(napi_define_properties(env, object, 1, &d), kFailed);
  return {};
}

JsCustomOperator::JsCustomOperator(std::string name, std::thread::id thread, JsFunctionRef function) noexcept
    : name_(std::move(name)), thread_(thread), function_(std::move(function)) {}

Result<const ArenaValue*> JsCustomOperator::evaluate(std::span<const ArenaValue* const> args, EvalContext& ctx,
                                                     Arena& arena) const {
  if (std::this_thread::get_id() != thread_)
    return unexpected(operator_error(name_,
                                     "' was invoked from a different thread than the one that registered it; "
                                     "Node custom-operator engines are single-threaded",
                                     ""));
  std::string args_text;
  args_text.reserve(64);
  KELDRA_TRY(append_custom_arguments_text(args, ctx, args_text));

  const napi_env env = function_.env();
  HandleScope scope(env);  // a rule may call the operator once per item: drop its handles per call
  napi_value fn = nullptr;
  // Present while an object that may run the operator is reachable (JsOperatorHolder).
  if (const napi_status s = function_.get(&fn); s != napi_ok || fn == nullptr)
    return unexpected(operator_error(name_, "': failed to acquire JS function: ",
                                     failure_text({s == napi_ok ? napi_generic_failure : s, "Get reference value failed"})));
  KELDRA_TRY_ASSIGN(auto answer, call_function(env, fn, args_text, ctx));
  if (!answer) return unexpected(operator_error(name_, "' threw: ", failure_text(answer.error())));

  // The answer is charged by its length before it is copied; a value that is
  // no string fails in the copy, with the conversion's message.
  size_t answer_bytes = 0;
  if (napi_get_value_string_utf8(env, *answer, nullptr, 0, &answer_bytes) == napi_ok)
    KELDRA_TRY(charge_custom_answer_text(ctx, answer_bytes));
  // Strings without escapes stay in the copied text, which lives as long as the arena.
  auto text = string_into_arena(env, *answer, arena);
  if (!text) return unexpected(operator_error(name_, "' threw: ", failure_text(text.error())));
  auto parsed = parse_json_arena(*text, arena);
  if (!parsed) return unexpected(operator_error(name_, "' returned invalid JSON: ", json_parse_error_text(parsed.error())));
  return arena_cell(arena, *parsed);
}

CustomArity JsCustomOperator::arity() const { return CustomArity{std::nullopt, 0, false, true}; }

std::optional<Diagnostic> JsCustomOperator::check(std::span<const OwnedValue>) const { return std::nullopt; }

}  // namespace keldra::addon

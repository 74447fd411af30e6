// The `DataHandle` class: data converted once and read in place by many evaluations.
#include "addon/data.h"

#include <string>
#include <utility>

#include "addon/call.h"
#include "addon/convert.h"
#include "addon/fast_calls.h"
#include "addon/js_error.h"

namespace keldra::addon {

DataHandle::DataHandle(napi_env env, std::unique_ptr<ParsedData> data) noexcept : env_(env), data_(std::move(data)) {
  const auto bytes = static_cast<int64_t>(allocated_bytes());
  int64_t total = 0;
  if (bytes != 0 && napi_adjust_external_memory(env_, bytes, &total) == napi_ok) reported_ = bytes;
}

DataHandle::~DataHandle() {
  int64_t total = 0;
  if (reported_ != 0) napi_adjust_external_memory(env_, -reported_, &total);
}

namespace {

// The text of a string into `arena` (the thread's, rewound after the call),
// read in one pass without first measuring its UTF-8 length. A UTF-16 unit
// takes at most three bytes of UTF-8, so for a short text room for three
// bytes a unit always holds it, and with that room V8 writes it without
// testing the room left at every character, which short texts pay for most.
// A long text is written into room for its units and a character more:
// UTF-8 is never shorter than the units, and Node-API writes whole
// characters only, so a text that comes out no longer than its units is
// complete (an ASCII text, most JSON). Any other text, and anything not a
// string, is read the general way.
JsResult<std::string_view> text_into_arena(napi_env env, napi_value value, Arena& arena) {
  constexpr size_t kShortText = 16384;
  size_t units = 0;
  if (napi_get_value_string_utf16(env, value, nullptr, 0, &units) == napi_ok) {
    const bool short_text = units <= kShortText;
    const size_t room = short_text ? 3 * units + 1 : units + 5;
    char* buf = static_cast<char*>(arena.alloc(room, 1));
    size_t len = 0;
    if (napi_get_value_string_utf8(env, value, buf, room, &len) == napi_ok && (short_text || len <= units)) {
      return std::string_view(buf, len);
    }
    (void)arena.try_release_last(buf, room);
  }
  return string_into_arena(env, value, arena);
}

// The handle of a JSON text. The text is read into the thread's arena,
// which is kept between calls, and parsed from there into the handle's own.
JsResult<std::unique_ptr<DataHandle>> handle_of_text(Call& c, napi_value text_arg) {
  KELDRA_JS_ASSIGN(const std::string_view text, text_into_arena(c.env, text_arg, c.thread_arena()));
  auto data = parsed_data_from_text(text);
  if (!data) return Unexpected<RuntimeError>{error_to_js(c.env, data.error(), nullptr)};
  return std::make_unique<DataHandle>(c.env, std::move(data).value());
}

// `new DataHandle(text)`. Instances made by `fromValue` pass through unchanged.
JsResult<napi_value> data_handle_new(Call& c, napi_value text_arg) {
  if (constructing_from_native()) return c.self;
  KELDRA_JS_ASSIGN(auto handle, handle_of_text(c, text_arg));
  return wrap_this(c.env, c.self, std::move(handle));
}

JsResult<napi_value> data_handle_from_value(Call& c, ArenaArg value) {
  KELDRA_JS_ASSIGN(auto data, thrown_on_failure(c.env, parsed_data_copied(value.value, 0)));
  return into_js(c.env, std::make_unique<DataHandle>(c.env, std::move(data)));
}

// The same two in `shell`, an object the module's JavaScript made
// (addon/registry.h, `attach_to`): its id.
JsResult<double> data_handle_from_text_into(Call& c, napi_value text_arg, napi_value shell) {
  KELDRA_JS_ASSIGN(auto handle, handle_of_text(c, text_arg));
  KELDRA_JS_ASSIGN(const int32_t id, attach_to(c.env, shell, std::move(handle)));
  return id;
}

JsResult<double> data_handle_from_value_into(Call& c, ArenaArg value, napi_value shell) {
  KELDRA_JS_ASSIGN(auto data, thrown_on_failure(c.env, parsed_data_copied(value.value, 0)));
  KELDRA_JS_ASSIGN(const int32_t id, attach_to(c.env, shell, std::make_unique<DataHandle>(c.env, std::move(data))));
  return id;
}

JsResult<double> data_handle_allocated_bytes(Call&, DataHandle& self) {
  return static_cast<double>(self.allocated_bytes());
}

const RegisterClass data_handle_class{
    kDataHandleClass,
    {getter("allocatedBytes", &js_method<&data_handle_allocated_bytes, BorrowKind::None, Catcher::Plain>),
     constructor(&js_constructor<&data_handle_new, kDataHandleClass>),
     static_method("fromValue", &js_function<&data_handle_from_value>)}};

constexpr FastMethod kHandleValue[] = {{"fromValue", &fast_function<&data_handle_from_value_into>}};
constexpr FastMethod kHandleText[] = {{"DataHandle", &fast_function<&data_handle_from_text_into>}};
// Each reads its arguments up to the object it gives its record to (addon/protocol.h).
static_assert(detail::Sig<decltype(&data_handle_from_value_into)>::kSlots == protocol::calls::handleValue::made + 1 &&
              detail::Sig<decltype(&data_handle_from_text_into)>::kSlots == protocol::calls::handleText::made + 1);
const RegisterFastGroup data_handle_fast_calls[] = {fast_group_of<kHandleValue>(protocol::calls::handleValue::kName),
                                                    fast_group_of<kHandleText>(protocol::calls::handleText::kName)};

}  // namespace
}  // namespace keldra::addon

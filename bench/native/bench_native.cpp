// The native half of bench/module.js:
//   empty()                      does nothing: what a Node-API call costs;
//   two(a, b)                    reads two arguments and returns true: the
//                                floor of a call such as evaluateBool;
//   evaluate(rule, data, ms)     compiles the rule with a default engine,
//                                reads the data (JSON text) into an arena and
//                                evaluates the rule again and again for about
//                                `ms` milliseconds, rewinding the arena each
//                                time; returns [ns per evaluation, result
//                                text], or throws the compile error's text;
//   rules()                      the benchmark rules, [[name, rule, data]]
//                                (data null for the items document);
//   itemsDocument(), mixedDocument()   the generated documents (bench_data.h);
//   compile(rule, ms)            compiles the rule's text as Engine.compile
//                                does (with a default engine) again and
//                                again for about `ms` milliseconds, keeping
//                                every program until the end; returns the ns
//                                per compilation;
//   andOrRule()                  the large `and`/`or` rule (bench_data.h);
//   compiledNodes(rule)          the nodes of the rule compiled with a default
//                                engine;
//   recordsDocument(bytes)       the flat records of bench_json, at least
//                                `bytes` long;
//   new Wrapped(text)            reads the string, wraps a block of 160 bytes
//                                into the new object with a finaliser that
//                                frees it, and tags the object: what Node-API
//                                costs any class whose instances hold native
//                                data, the floor of `new DataHandle(text)`.
#include <node_api.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bind/rule_input.h"
#include "rules/compile/compile_program.h"
#include "rules/compile/node_walk.h"
#include "rules/engine/engine.h"
#include "rules/error/eval_error.h"
#include "rules/eval/entries.h"
#include "value/emit.h"
#include "value/parser.h"

namespace {

using namespace keldra;

napi_value empty(napi_env, napi_callback_info) { return nullptr; }

napi_value two(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  napi_value result = nullptr;
  napi_get_boolean(env, true, &result);
  return result;
}

std::string string_arg(napi_env env, napi_value v) {
  size_t len = 0;
  napi_get_value_string_utf8(env, v, nullptr, 0, &len);
  std::string s(len + 1, '\0');
  napi_get_value_string_utf8(env, v, s.data(), s.size(), &len);
  s.resize(len);
  return s;
}

napi_value string_value(napi_env env, const std::string& s) {
  napi_value v = nullptr;
  napi_create_string_utf8(env, s.data(), s.size(), &v);
  return v;
}

// The call's first N arguments.
template <size_t N>
std::array<napi_value, N> arguments(napi_env env, napi_callback_info info) {
  size_t argc = N;
  std::array<napi_value, N> argv{};
  napi_get_cb_info(env, info, &argc, argv.data(), nullptr, nullptr);
  return argv;
}

double number_arg(napi_env env, napi_value v) {
  double d = 0;
  napi_get_value_double(env, v, &d);
  return d;
}

napi_value fail(napi_env env, const std::string& message) {
  napi_throw_error(env, nullptr, message.c_str());
  return nullptr;
}

// ns per call of `once` (false: it failed), called in batches that double
// from `first_batch` for about `ms` milliseconds; none after a failure.
template <class F>
std::optional<double> ns_per_call(double ms, uint64_t first_batch, F&& once) {
  using Clock = std::chrono::steady_clock;
  const auto budget = std::chrono::duration<double, std::milli>(ms);
  uint64_t runs = 0;
  const auto start = Clock::now();
  auto elapsed = Clock::duration::zero();
  for (uint64_t batch = first_batch; elapsed < budget; batch *= 2) {
    for (uint64_t i = 0; i < batch; ++i)
      if (!once()) return std::nullopt;
    runs += batch;
    elapsed = Clock::now() - start;
  }
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(runs);
}

napi_value evaluate(napi_env env, napi_callback_info info) {
  const auto argv = arguments<3>(env, info);
  const double ms = number_arg(env, argv[2]);
  const EngineCore engine = engine_default();
  auto rule = parse_json_owned(string_arg(env, argv[0]));
  if (!rule) return fail(env, "the rule is not JSON");
  auto compiled = compile_rule(std::move(rule).value(), engine);
  if (!compiled) return fail(env, eval_error_text(compiled.error()));
  const CompiledProgram program = std::move(compiled).value();
  const std::string text = string_arg(env, argv[1]);
  Arena data_arena;
  auto data = parse_json_arena(text, data_arena);
  if (!data) return fail(env, "the data is not JSON");
  const ArenaValue root = data.value();
  Arena arena;
  auto once = [&]() { return evaluate_program(engine, program, Datum::from_arena(root), arena, RunOptions{}); };
  auto first = once();
  if (!first) return fail(env, eval_error_text(first.error()));
  const std::string result = json_text(*first->value);
  const std::optional<double> per_call = ns_per_call(ms, 16, [&] {
    arena.rewind();
    return once().has_value();
  });
  if (!per_call) return fail(env, "an evaluation failed");
  napi_value out = nullptr;
  napi_value ns = nullptr;
  napi_create_array_with_length(env, 2, &out);
  napi_create_double(env, *per_call, &ns);
  napi_set_element(env, out, 0, ns);
  napi_set_element(env, out, 1, string_value(env, result));
  return out;
}

napi_value rules(napi_env env, napi_callback_info) {
  napi_value out = nullptr;
  napi_create_array(env, &out);
  uint32_t i = 0;
  for (const bench::BenchRule& r : bench::kBenchRules) {
    napi_value row = nullptr;
    napi_value data = nullptr;
    napi_create_array_with_length(env, 3, &row);
    napi_set_element(env, row, 0, string_value(env, r.name));
    napi_set_element(env, row, 1, string_value(env, r.rule));
    if (r.data)
      data = string_value(env, r.data);
    else
      napi_get_null(env, &data);
    napi_set_element(env, row, 2, data);
    napi_set_element(env, out, i++, row);
  }
  return out;
}

napi_value items_document(napi_env env, napi_callback_info) { return string_value(env, bench::items_document()); }

napi_value mixed_document(napi_env env, napi_callback_info) {
  bench::DocGen g(bench::kDocSeed);
  return string_value(env, g.mixed(bench::kMixedBytes));
}

napi_value compile(napi_env env, napi_callback_info info) {
  const auto argv = arguments<2>(env, info);
  const double ms = number_arg(env, argv[1]);
  const EngineCore engine = engine_default();
  const std::string text = string_arg(env, argv[0]);
  std::vector<std::shared_ptr<const CompiledProgram>> kept;
  const std::optional<double> per_call = ns_per_call(ms, 1, [&] {
    auto program = compile_rule_with_mode(engine, CheckMode::Engine, RuleInput{true, text, OwnedValue()});
    if (!program) return false;
    kept.push_back(std::make_shared<const CompiledProgram>(std::move(program).value()));
    return true;
  });
  if (!per_call) return fail(env, "the rule does not compile");
  napi_value ns = nullptr;
  napi_create_double(env, *per_call, &ns);
  return ns;
}

napi_value and_or_rule(napi_env env, napi_callback_info) {
  return string_value(env, bench::and_or_rule(bench::kAndOrGroups));
}

uint64_t count_nodes(const CompiledNode& node) {
  uint64_t n = 1;
  for_each_child(node, [&](const CompiledNode& child) { n += count_nodes(child); });
  return n;
}

napi_value compiled_nodes(napi_env env, napi_callback_info info) {
  const auto argv = arguments<1>(env, info);
  auto rule = parse_json_owned(string_arg(env, argv[0]));
  if (!rule) return fail(env, "the rule is not JSON");
  auto compiled = compile_rule(std::move(rule).value(), engine_default());
  if (!compiled) return fail(env, eval_error_text(compiled.error()));
  napi_value out = nullptr;
  napi_create_double(env, static_cast<double>(count_nodes(compiled->root)), &out);
  return out;
}

napi_value records_document(napi_env env, napi_callback_info info) {
  const double bytes = number_arg(env, arguments<1>(env, info)[0]);
  bench::DocGen g(bench::kDocSeed);
  return string_value(env, g.records_text(static_cast<size_t>(bytes)));
}

void free_block(napi_env, void* data, void*) { std::free(data); }

napi_value wrapped(napi_env env, napi_callback_info info) {
  static constexpr napi_type_tag kTag = {0x6b656c6472614265ULL, 0x6e63685772617070ULL};
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_value self = nullptr;
  napi_get_cb_info(env, info, &argc, &arg, &self, nullptr);
  char text[256];
  size_t len = 0;
  napi_get_value_string_utf8(env, arg, text, sizeof text, &len);
  void* block = std::malloc(160);
  if (block == nullptr || napi_wrap(env, self, block, &free_block, nullptr, nullptr) != napi_ok) {
    std::free(block);
    return fail(env, "Wrapped: no block");
  }
  napi_type_tag_object(env, self, &kTag);
  return self;
}

void define(napi_env env, napi_value exports, const char* name, napi_callback cb) {
  napi_value fn = nullptr;
  if (napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, nullptr, &fn) == napi_ok)
    napi_set_named_property(env, exports, name, fn);
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  define(env, exports, "empty", &empty);
  define(env, exports, "two", &two);
  define(env, exports, "evaluate", &evaluate);
  define(env, exports, "rules", &rules);
  define(env, exports, "itemsDocument", &items_document);
  define(env, exports, "mixedDocument", &mixed_document);
  define(env, exports, "compile", &compile);
  define(env, exports, "andOrRule", &and_or_rule);
  define(env, exports, "compiledNodes", &compiled_nodes);
  define(env, exports, "recordsDocument", &records_document);
  napi_value cls = nullptr;
  if (napi_define_class(env, "Wrapped", NAPI_AUTO_LENGTH, &wrapped, nullptr, 0, nullptr, &cls) == napi_ok)
    napi_set_named_property(env, exports, "Wrapped", cls);
  return exports;
}

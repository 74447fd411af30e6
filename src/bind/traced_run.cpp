#include "bind/traced_run.h"

#include <optional>
#include <utility>

#include "bind/rule_input.h"
#include "bind/trace_json.h"
#include "rules/error/stack_error.h"
#include "rules/eval/entries.h"
#include "rules/trace.h"
#include "value/arena.h"
#include "value/emit.h"
#include "value/parser.h"
#include "value/written_size.h"

namespace keldra {

namespace {

// Room for small data without a second chunk.
constexpr size_t kTraceArenaBytes = 4096;

std::string document_without_program(EvalError error, uint64_t max_bytes) {
  TraceOutput out;
  out.outcome = unexpected(std::move(error));
  return trace_to_json(out, max_bytes);
}

}  // namespace

std::string evaluate_with_tracer(const EngineCore& engine, std::string_view rule_text, std::string_view data_text,
                                 CheckMode mode, uint64_t max_bytes) {
  StackWatch rule_watch;
  auto rule = parse_json_owned(rule_text, rule_watch);
  if (!rule) return document_without_program(json_parse_error_to_eval_error(rule.error()), max_bytes);
  if (rule_watch.hit()) return document_without_program(rule_too_deep_for_stack_error(), max_bytes);
  auto compiled = compile_rule_for_trace(*rule, engine, templating_for_mode(mode, engine));
  if (!compiled) return document_without_program(std::move(compiled).error(), max_bytes);
  const CompiledProgram& program = *compiled;

  TraceOutput out;
  out.program = &program;
  {
    // The data's strings may point into `data_text`, which outlives the arena.
    Arena arena(kTraceArenaBytes);
    auto data = parse_json_arena(data_text, arena);
    if (!data) {
      out.outcome = unexpected(json_parse_error_to_eval_error(data.error()));
      return trace_to_json(out, max_bytes);
    }
    StackWatch tree_watch;
    out.expression_tree = build_expression_tree(program.root, tree_watch);
    if (tree_watch.hit()) return document_without_program(rule_too_deep_for_stack_error(), max_bytes);

    Tracer tracer(max_bytes);
    RunOptions options;
    options.budget = engine_budget(engine);
    options.tracer = &tracer;
    auto run = evaluate_program(engine, program, Datum::from_arena(*data), arena, options);
    // The steps' texts are written from the values, which the arena holds.
    out.steps = tracer.take_steps();
    if (tracer.stack_exhausted()) return document_without_program(data_too_deep_for_stack_error(), max_bytes);
    out.too_long = tracer.overflowed();
    if (!run) {
      out.outcome = unexpected(std::move(run).error());
    } else if (!out.too_long) {
      // The result text is written while the arena (which the value may
      // point into) is alive, once it is known to fit the document.
      std::string text;
      switch (check_written_size(*run->value, WrittenForm::Text, {.bytes = max_bytes})) {
        case SizeVerdict::Within:
          if (write_json(*run->value, text)) break;
          [[fallthrough]];
        case SizeVerdict::StackExhausted:
          return document_without_program(data_too_deep_for_stack_error(), max_bytes);
        default:
          out.too_long = true;
          break;
      }
      out.outcome = std::move(text);
    }
  }
  return trace_to_json(out, max_bytes);
}

}  // namespace keldra

#include "rules/parsed_data.h"

#include "rules/error/eval_error.h"
#include "rules/error/stack_error.h"
#include "value/json_bridge.h"
#include "value/json_parse_error.h"
#include "value/parser.h"

namespace keldra {

Result<std::unique_ptr<ParsedData>> parsed_data_from_text(std::string_view text) {
  auto data = std::make_unique<ParsedData>(ParsedData{Arena(text.size() * 2), ArenaValue::null()});
  const std::string_view copy = data->arena.copy_text(text);
  auto parsed = parse_json_arena(copy, data->arena);
  if (!parsed.has_value()) return unexpected(parse_error(json_parse_error_text(parsed.error())));
  data->value = parsed.value();
  return data;
}

Result<std::unique_ptr<ParsedData>> parsed_data_from_json_value(const JsonValue& value) {
  auto data = std::make_unique<ParsedData>();
  StackWatch watch;
  data->value = json_value_to_arena_copied(value, data->arena, watch);
  KELDRA_TRY(data_fit_stack(watch));
  return data;
}

}  // namespace keldra

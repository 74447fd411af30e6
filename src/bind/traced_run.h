// Traced evaluation: a rule given as JSON text, compiled for tracing (every
// node kept and its JSON pointer recorded, nothing optimised, nothing
// cached), evaluated over data given as JSON text in an arena of its own
// with a Tracer attached, and written as the trace document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/trace.h"

namespace keldra {

// Never fails: a rule or data text that is not JSON, a rule that does not
// compile and every evaluation error (budget overruns under the engine's
// `ops_budget` included) are written into the document. The mode selects the
// templating of the compile: the engine's own, off (strict) or on (template).
// A document longer than `max_bytes` is replaced by the fallback document
// (the limit is lowered only by tests).
std::string evaluate_with_tracer(const EngineCore& engine, std::string_view rule_text, std::string_view data_text,
                                 CheckMode mode, uint64_t max_bytes = kMaxTraceDocumentBytes);

}  // namespace keldra

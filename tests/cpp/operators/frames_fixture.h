// A hand-built evaluation context with scope frames, for the data-access
// tests: frames are installed as the iterating operators install them and
// restored in reverse order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rules/arena/context/eval_context.h"
#include "rules/eval/eval_node.h"
#include "value/emit.h"
#include "value/parser.h"

namespace keldra::optest {

// Parsed values, key text and evaluation share one arena, so pointers from value(), root() or
// eval() are for use while this object lives. Frame calls chain, each nesting inside the one
// before: item() then plain() leaves the plain frame innermost.
class Frames {
 public:
  Frames(std::string_view root_text, bool track, uint64_t budget = kNoBudget)
      : root_(value(root_text)), ctx_(std::make_unique<EvalContext>(root_, budget, track)) {}
  // A vector does not promise to destroy its elements last to first, so the guards are popped by
  // hand, innermost first.
  ~Frames() {
    while (!guards_.empty()) guards_.pop_back();
  }

  // Text that does not parse records a test failure and yields null, so the caller still gets a
  // cell to point at.
  const ArenaValue* value(std::string_view text) {
    auto v = parse_json_arena(arena_.copy_text(text), arena_);
    EXPECT_TRUE(v.has_value()) << text;
    return arena_cell(arena_, v.has_value() ? v.value() : ArenaValue::null());
  }

  Frames& item(uint64_t index, std::string_view text) { return push(ScopeFrame::item(index, value(text))); }
  Frames& entry(uint64_t index, std::string_view key, std::string_view text) {
    return push(ScopeFrame::entry(index, value(text), arena_.copy_text(key)));
  }
  Frames& reduce(std::string_view current, std::string_view accumulator) {
    return push(ScopeFrame::reduce_step(value(current), value(accumulator)));
  }
  Frames& plain(std::string_view text) { return push(ScopeFrame::plain(value(text))); }

  EvalContext& ctx() { return *ctx_; }
  Arena& arena() { return arena_; }
  const ArenaValue* root() const { return root_; }

  EvalResult eval(const CompiledNode& node, const EngineCore& engine) { return eval_node(node, *ctx_, engine, arena_); }
  // The result's JSON text, or the error's display text.
  std::string text(const CompiledNode& node, const EngineCore& engine) {
    EvalResult r = eval(node, engine);
    return r.has_value() ? json_text(**r) : eval_error_text(r.error());
  }

 private:
  Frames& push(const ScopeFrame& frame) {
    // The guard is built on the context before its frame goes in, and held by pointer so that
    // growth of the vector never moves it.
    guards_.push_back(std::make_unique<ScopeGuard>(*ctx_));
    guards_.back()->install(frame);
    return *this;
  }

  // Declaration order matters: root_ is parsed into arena_, ctx_ is built on root_, and the guards
  // refer to *ctx_.
  Arena arena_;
  const ArenaValue* root_;
  std::unique_ptr<EvalContext> ctx_;
  std::vector<std::unique_ptr<ScopeGuard>> guards_;
};

}  // namespace keldra::optest

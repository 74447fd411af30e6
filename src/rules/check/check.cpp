#include "rules/check/check.h"

#include <algorithm>
#include <string>
#include <utility>

#include "rules/compile/hooks.h"
#include "rules/node/compile_context.h"
#include "value/cut_text.h"
#include "value/stack_limit.h"
#include "value/timezone.h"
#include "value/utf8.h"

namespace keldra {

namespace {

// The characters of a text, as Unicode scalar values; a byte that is no
// valid UTF-8 counts as one character of its own.
std::vector<uint32_t> characters(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      cp = 0x110000u + static_cast<uint8_t>(s[i]);  // outside the scalar range: equal only to the same byte
      n = 1;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::string count_words(uint64_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

std::string arity_words(uint64_t min, bool has_max, uint64_t max) {
  if (!has_max) return "at least " + count_words(min);
  if (min == max) return "exactly " + count_words(min);
  return std::to_string(min) + " to " + count_words(max);
}

std::string unevaluated_words(uint64_t m) { return m == 1 ? "1 argument is" : std::to_string(m) + " arguments are"; }

// A name between backquotes, cut as messages quote a text.
std::string code(std::string_view name) {
  std::string out;
  out += '`';
  append_cut_text(out, name);
  out += '`';
  return out;
}

bool builtin_enabled(const EngineCore& engine, OperatorId op) {
  return op != OperatorId::NotBuiltin && (engine.enabled_families & family_bit(operator_family(op))) != 0;
}

// Raises a counter for the lifetime of the guard.
class Raise {
 public:
  Raise(uint64_t& counter, bool on) : counter_(counter), on_(on) {
    if (on_) ++counter_;
  }
  ~Raise() {
    if (on_) --counter_;
  }
  Raise(const Raise&) = delete;
  Raise& operator=(const Raise&) = delete;

 private:
  uint64_t& counter_;
  bool on_;
};

class RuleChecker {
 public:
  RuleChecker(const EngineCore& engine, bool template_mode) : engine_(engine), template_(template_mode) {
    if (template_mode && engine.template_key_escape != kNoKeyEscape) append_utf8(key_escape_, engine.template_key_escape);
  }

  std::vector<Diagnostic> run(const OwnedValue& rule) {
    check_value(rule);
    if (full_) {
      static const std::string text = "the diagnostics' text would be longer than " +
                                      std::to_string(kMaxDiagnosticsTextBytes) + " bytes";
      return {Diagnostic{text, std::string(), std::nullopt, DiagnosticSeverity::Error, DiagnosticCode::Compile}};
    }
    std::vector<Diagnostic> out;
    out.reserve(findings_.size());
    std::vector<uint32_t> chain;
    for (Finding& f : findings_) {
      chain.clear();
      for (uint32_t p = f.place; p != kRootPlace; p = places_[p].parent) chain.push_back(p);
      std::string& pointer = f.diagnostic.pointer;
      for (size_t i = chain.size(); i-- > 0;) pointer += places_[chain[i]].segment;
      pointer += f.suffix;
      out.push_back(std::move(f.diagnostic));
    }
    return out;
  }

 private:
  // Appends a pointer segment for the lifetime of the guard.
  class Segment {
   public:
    Segment(RuleChecker& checker, std::string_view key) : checker_(checker), old_(checker.pointer_.size()) {
      json_pointer_push(checker_.pointer_, key);
      checker_.frames_.push_back(Frame{old_, kNoPlace});
    }
    Segment(RuleChecker& checker, uint64_t index) : checker_(checker), old_(checker.pointer_.size()) {
      json_pointer_push_index(checker_.pointer_, index);
      checker_.frames_.push_back(Frame{old_, kNoPlace});
    }
    ~Segment() {
      checker_.frames_.pop_back();
      pointer_truncate(checker_.pointer_, old_);
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

   private:
    RuleChecker& checker_;
    size_t old_;
  };

  // The pointers of the findings are kept as places: a segment of the
  // current pointer (as written) and the place of the segments before it,
  // made the first time a finding is met under it. A finding's pointer text
  // is made once the walk is over and the findings are known to fit.
  static constexpr uint32_t kRootPlace = 0;
  static constexpr uint32_t kNoPlace = UINT32_MAX;
  struct Place {
    uint32_t parent;
    std::string segment;
  };
  // A segment of the current pointer: where it begins, and its place once made.
  struct Frame {
    size_t begin;
    uint32_t place;
  };
  struct Finding {
    Diagnostic diagnostic;  // its pointer made at the end
    uint32_t place;
    std::string suffix;  // written after the place's pointer
  };

  // The place of the current pointer, made along with those of the segments
  // before it that have none yet.
  uint32_t current_place() {
    size_t made = frames_.size();
    while (made > 0 && frames_[made - 1].place == kNoPlace) --made;
    for (size_t k = made; k < frames_.size(); ++k) {
      const size_t end = k + 1 < frames_.size() ? frames_[k + 1].begin : pointer_.size();
      const uint32_t parent = k == 0 ? kRootPlace : frames_[k - 1].place;
      places_.push_back(Place{parent, pointer_.substr(frames_[k].begin, end - frames_[k].begin)});
      frames_[k].place = static_cast<uint32_t>(places_.size() - 1);
    }
    return frames_.empty() ? kRootPlace : frames_.back().place;
  }

  // Counts the texts of a finding (its message, pointer and operator name)
  // before it is made: every finding below a long key repeats it in its
  // pointer, so the findings of a rule can hold far more text than the rule.
  // Once they would pass kMaxDiagnosticsTextBytes none is kept, and the
  // check reports that alone.
  bool admit(size_t bytes) {
    if (full_) return false;
    text_bytes_ += bytes;
    if (text_bytes_ <= kMaxDiagnosticsTextBytes) return true;
    full_ = true;
    std::vector<Finding>().swap(findings_);
    return false;
  }

  // Keeps `d`, whose pointer is the current one followed by `suffix`.
  void record(Diagnostic d, std::string suffix = std::string()) {
    findings_.push_back(Finding{std::move(d), current_place(), std::move(suffix)});
  }

  // Recorded whatever the suppression and warning counters say.
  void append(DiagnosticCode c, std::string message) {
    if (!admit(message.size() + pointer_.size())) return;
    record(Diagnostic{std::move(message), std::string(), std::nullopt, DiagnosticSeverity::Error, c});
  }

  // At the current pointer, followed by `suffix`.
  void push(DiagnosticCode c, DiagnosticSeverity severity, std::string_view op, std::string message,
            std::string suffix = std::string()) {
    if (suppressed_ > 0) return;
    if (!admit(message.size() + pointer_.size() + suffix.size() + op.size())) return;
    if (warn_only_ > 0) severity = DiagnosticSeverity::Warning;
    record(Diagnostic{std::move(message), std::string(), std::string(op), severity, c}, std::move(suffix));
  }

  void check_value(const OwnedValue& value) {
    if (depth_ >= kMaxCheckDepth) {
      if (!depth_reported_) {
        depth_reported_ = true;
        append(DiagnosticCode::Compile, "rule nesting exceeds the maximum compile depth of 256");
      }
      return;
    }
    if (stack_below(stack_limit_)) [[unlikely]] {
      if (!stack_reported_) {
        stack_reported_ = true;
        append(DiagnosticCode::Compile, std::string(kRuleTooDeepForStack));
      }
      return;
    }
    ++depth_;
    if (value.is_object()) {
      const OwnedObject& entries = value.as_object();
      if (entries.size() == 1) {
        check_operator_object(entries[0].key, entries[0].value);
      } else if (entries.size() > 1) {
        if (template_) {
          for (const OwnedEntry& e : entries) {
            const Segment s(*this, e.key);
            check_value(e.value);
          }
        } else {
          append(DiagnosticCode::NotAnOperator, "an object with " + std::to_string(entries.size()) +
                                                    " keys is not an operator call; it is only valid as an output template");
        }
      }
    } else if (value.is_array()) {
      const OwnedArray& items = value.as_array();
      for (size_t i = 0; i < items.size(); ++i) {
        const Segment s(*this, i);
        check_value(items[i]);
      }
    }
    --depth_;
  }

  // Every argument under the key, as evaluation would reach it.
  void check_arguments(std::string_view key, const OwnedValue& args) {
    const Segment s(*this, key);
    if (!args.is_array()) {
      check_value(args);
      return;
    }
    const OwnedArray& items = args.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      const Segment si(*this, i);
      check_value(items[i]);
    }
  }

  void check_operator_object(const std::string& key, const OwnedValue& args) {
    const uint64_t n = args.is_array() ? args.as_array().size() : 1;

    if (!key_escape_.empty() && std::string_view(key).starts_with(key_escape_)) {
      const Segment s(*this, key);
      check_value(args);
      return;
    }

    const OperatorId id = operator_from_name(key);
    if (builtin_enabled(engine_, id)) {
      check_builtin(id, key, args, n);
      return;
    }
    if (const std::optional<uint32_t> index = custom_operator_index(engine_.custom_operators, key)) {
      check_custom(*engine_.custom_operators.operators[*index], key, args, n);
      return;
    }

    const std::optional<std::string> suggestion = suggest_operator(engine_, key);
    if (template_) {
      if (suggestion)
        push(DiagnosticCode::SimilarToOperator, DiagnosticSeverity::Warning, key,
             code(key) + " is an output field here; did you mean the operator " + code(*suggestion) + "?");
    } else {
      std::string message = "unknown operator " + code(key);
      if (suggestion) message += "; did you mean " + code(*suggestion) + "?";
      push(DiagnosticCode::UnknownOperator, DiagnosticSeverity::Error, key, std::move(message));
    }
    const Segment s(*this, key);
    check_value(args);
  }

  void check_builtin(OperatorId id, const std::string& key, const OwnedValue& args, uint64_t n) {
    const OperatorTraits& traits = operator_traits(id);
    if (!args.is_array() && traits.array_args) {
      push(DiagnosticCode::ArgumentForm, DiagnosticSeverity::Error, key,
           code(key) + " takes its arguments as an array");
      return;
    }
    if (id == OperatorId::TensorMake && args.is_object() && is_literal_tensor_description(args.as_object())) return;

    const uint32_t arity = operator_arity(id);
    const uint64_t min = arity_min(arity), max = arity_max(arity);
    const bool has_max = arity_has_max(arity);
    uint64_t evaluated = n;
    if (n < min) {
      if (traits.too_few_args.kind == TooFewArgs::Kind::ReturnValue) {
        evaluated = 0;
      } else {
        push(DiagnosticCode::ArgumentCount, DiagnosticSeverity::Error, key,
             code(key) + " takes " + arity_words(min, has_max, max) + ", not " + std::to_string(n));
      }
    } else if (has_max && n > max) {
      const std::string words = arity_words(min, true, max);
      switch (traits.too_many_args.kind) {
        case TooManyArgs::Kind::Fail:
        case TooManyArgs::Kind::FailWith:
          push(DiagnosticCode::ArgumentCount, DiagnosticSeverity::Error, key,
               code(key) + " takes " + words + ", not " + std::to_string(n));
          break;
        case TooManyArgs::Kind::Ignored:
          push(DiagnosticCode::ArgumentCount, DiagnosticSeverity::Warning, key,
               code(key) + " reads " + words + "; the other " + unevaluated_words(n - max) + " never evaluated");
          evaluated = max;
          break;
        case TooManyArgs::Kind::ReturnValue:
          push(DiagnosticCode::ArgumentCount, DiagnosticSeverity::Warning, key,
               code(key) + " takes " + words + "; with " + std::to_string(n) +
                   " it returns a fixed value without evaluating them");
          evaluated = 0;
          break;
      }
    }

    if ((id == OperatorId::ParseDate || id == OperatorId::FormatDate) && args.is_array() &&
        args.as_array().size() >= 3 && args.as_array()[2].is_string() &&
        !is_known_time_zone(args.as_array()[2].as_string()) && !full_) {
      std::string at;
      json_pointer_push(at, key);
      json_pointer_push_index(at, 2);
      push(DiagnosticCode::InvalidTimezone, DiagnosticSeverity::Error, key,
           "unknown timezone " + code(args.as_array()[2].as_string()), std::move(at));
    }

    // Everything but the last argument of `try` is protected by it.
    const uint64_t warn_until = traits.effect == OperatorEffect::Catches && n > 0 ? n - 1 : 0;
    const Segment s(*this, key);
    if (!args.is_array()) {
      const Raise quiet(suppressed_, evaluated == 0);
      check_value(args);
      return;
    }
    const OwnedArray& items = args.as_array();
    for (uint64_t i = 0; i < items.size(); ++i) {
      const Segment si(*this, i);
      const Raise quiet(suppressed_, i >= evaluated);
      const Raise warn(warn_only_, i < evaluated && i < warn_until);
      check_value(items[i]);
    }
  }

  void check_custom(const CustomOperator& op, const std::string& key, const OwnedValue& args, uint64_t n) {
    const CustomArity arity = op.arity();
    if (n < arity.min_args || (arity.max_args && n > *arity.max_args)) {
      push(DiagnosticCode::ArgumentCount, DiagnosticSeverity::Error, key,
           code(key) + " takes " + arity_words(arity.min_args, arity.max_args.has_value(), arity.max_args.value_or(0)) +
               ", not " + std::to_string(n));
    } else {
      const std::span<const OwnedValue> raw =
          args.is_array() ? std::span<const OwnedValue>(args.as_array()) : std::span<const OwnedValue>(&args, 1);
      if (std::optional<Diagnostic> d = op.check(raw)) push_custom(std::move(*d), key, args.is_array());
    }
    check_arguments(key, args);
  }

  // A custom operator's finding, its pointer made relative to the rule: an
  // argument written without an array has no position of its own.
  void push_custom(Diagnostic d, std::string_view key, bool listed) {
    if (suppressed_ > 0) return;
    const size_t names = d.operator_name ? d.operator_name->size() : key.size();
    if (!admit(d.message.size() + pointer_.size() + key.size() + d.pointer.size() + names)) return;
    std::string at;
    if (!d.pointer.empty()) {
      json_pointer_push(at, key);
      std::string_view rest = d.pointer;
      if (!listed) {
        if (rest == "/0")
          rest = {};
        else if (rest.starts_with("/0/"))
          rest.remove_prefix(2);
      }
      at.append(rest);
    }
    d.pointer.clear();
    if (!d.operator_name) d.operator_name = std::string(key);
    if (warn_only_ > 0) d.severity = DiagnosticSeverity::Warning;
    record(std::move(d), std::move(at));
  }

  const EngineCore& engine_;
  std::vector<Finding> findings_;
  std::vector<Place> places_ = std::vector<Place>(1, Place{kRootPlace, std::string()});
  std::vector<Frame> frames_;  // the current pointer's segments, root side first
  std::string pointer_;
  std::string key_escape_;  // UTF-8 of the template key escape; empty for none
  uint64_t depth_ = 0;
  uint64_t warn_only_ = 0;
  uint64_t suppressed_ = 0;
  uint64_t text_bytes_ = 0;  // of the findings admitted
  bool full_ = false;        // they passed the limit
  uintptr_t stack_limit_ = thread_stack_limit();
  bool template_;
  bool depth_reported_ = false;
  bool stack_reported_ = false;
};

}  // namespace

std::vector<Diagnostic> check_rule_value(const EngineCore& engine, const OwnedValue& rule, bool template_mode) {
  return RuleChecker(engine, template_mode).run(rule);
}

std::vector<Diagnostic> compile_error_diagnostics(EvalError error) {
  Diagnostic d;
  error_kind_fmt(error.kind, d.message);
  d.severity = DiagnosticSeverity::Error;
  d.code = error.type() == ErrorType::ParseError ? DiagnosticCode::Unparsable : DiagnosticCode::Compile;
  std::vector<Diagnostic> out;
  out.push_back(std::move(d));
  return out;
}

std::string_view severity_word(DiagnosticSeverity severity) {
  return severity == DiagnosticSeverity::Warning ? "warning" : "error";
}

std::string_view diagnostic_code_name(DiagnosticCode c) {
  switch (c) {
    case DiagnosticCode::Unparsable: return "Unparsable";
    case DiagnosticCode::UnknownOperator: return "UnknownOperator";
    case DiagnosticCode::NotAnOperator: return "NotAnOperator";
    case DiagnosticCode::ArgumentForm: return "ArgumentForm";
    case DiagnosticCode::ArgumentCount: return "ArgumentCount";
    case DiagnosticCode::InvalidTimezone: return "InvalidTimezone";
    case DiagnosticCode::SimilarToOperator: return "SimilarToOperator";
    case DiagnosticCode::Compile: return "Compile";
    case DiagnosticCode::OperatorCheck: return "OperatorCheck";
  }
  return "OperatorCheck";
}

void diagnostic_fmt(const Diagnostic& d, std::string& out) {
  out += severity_word(d.severity);
  out += " at ";
  out += d.pointer.empty() ? std::string_view("/") : std::string_view(d.pointer);
  out += ": ";
  out += d.message;
}

std::string diagnostic_text(const Diagnostic& d) {
  std::string out;
  diagnostic_fmt(d, out);
  return out;
}

void check_report_fmt(std::span<const Diagnostic> diagnostics, std::string& out) {
  const auto errors = std::count_if(diagnostics.begin(), diagnostics.end(),
                                    [](const Diagnostic& d) { return d.severity == DiagnosticSeverity::Error; });
  out += "rule has ";
  out += std::to_string(errors);
  out += " error(s)";
  for (const Diagnostic& d : diagnostics) {
    out += "\n  ";
    diagnostic_fmt(d, out);
  }
}

std::string check_report_text(std::span<const Diagnostic> diagnostics) {
  std::string out;
  check_report_fmt(diagnostics, out);
  return out;
}

std::optional<std::string> suggest_operator(const EngineCore& engine, std::string_view name) {
  for (const BuiltinName& b : kBuiltinNames)
    if (builtin_enabled(engine, b.id) && names_similar(b.name, name)) return std::string(b.name);
  std::optional<std::string_view> best;
  for (const auto& [custom, index] : engine.custom_operators.index)
    if (names_similar(custom, name) && (!best || std::string_view(custom) < *best)) best = custom;
  if (best) return std::string(*best);
  return std::nullopt;
}

bool names_similar(std::string_view candidate, std::string_view unknown) {
  // A character is one to four bytes: texts whose byte lengths alone put
  // their character counts two or more apart are not decoded.
  if (unknown.size() >= 4 * (candidate.size() + 2) || candidate.size() >= 4 * (unknown.size() + 2)) return false;
  const std::vector<uint32_t> c = characters(candidate);
  if (c.size() < 3) return false;
  const std::vector<uint32_t> u = characters(unknown);
  const size_t diff = c.size() > u.size() ? c.size() - u.size() : u.size() - c.size();
  if (diff >= 2) return false;
  if (diff == 0) {
    size_t mismatches = 0;
    for (size_t i = 0; i < c.size(); ++i)
      if (c[i] != u[i]) ++mismatches;
    return mismatches == 1;
  }
  const std::vector<uint32_t>& shorter = c.size() < u.size() ? c : u;
  const std::vector<uint32_t>& longer = c.size() < u.size() ? u : c;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  // Skip one character of the longer text at the first mismatch (or at the end).
  return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end(),
                    longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

}  // namespace keldra

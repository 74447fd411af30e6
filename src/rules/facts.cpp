/*
 * Walks a compiled rule's tree without running it and gathers what the rule reads and calls.
 * collect_rule_facts starts a FactsWalker at the root with scope depth 0; walk recurses by node
 * kind, and the depth lets add_read_path tell data paths from item paths. Names and paths land in
 * sets, so repeats fall away and the lists come out sorted when finish copies them into the
 * result. The stack check has to come before finish, since a walk cut short leaves partial facts.
 */
#include "rules/facts.h"

#include <algorithm>
#include <set>
#include <variant>

#include "rules/arena/value/paths.h"
#include "rules/error/stack_error.h"

namespace keldra {

namespace {

using Path = std::vector<std::string>;

// The name a builtin is listed under: its first accepted name; an operator
// without one (the compiler's VarDefault) under the operator its own
// primary name answers to.
std::string_view listed_name(OperatorId op) {
  if (!operator_metadata(op).names.empty()) return operator_metadata(op).names[0];
  const OperatorId named = operator_from_name(operator_name(op));
  if (named != OperatorId::NotBuiltin && !operator_metadata(named).names.empty()) return operator_metadata(named).names[0];
  return operator_name(op);
}


class FactsWalker {
 public:
  RuleFacts finish() && {
    RuleFacts facts;
    // In set order a path comes right after the paths it extends.
    for (const Path& p : paths_) {
      if (!facts.reads.empty()) {
        const Path& taken = facts.reads.back();
        // Whole segments are compared: of [a], [a, b] and [ab], in that order, [a] is kept, [a, b]
        // is covered by it, and [ab] stays. An empty path, meaning the whole data, sorts first and
        // covers every other path.
        if (p.size() >= taken.size() && std::equal(taken.begin(), taken.end(), p.begin())) continue;
      }
      facts.reads.push_back(p);
    }
    facts.operators.assign(operators_.begin(), operators_.end());
    facts.custom_operators.assign(custom_.begin(), custom_.end());
    facts.computed_reads = computed_reads_;
    facts.deterministic = !nondeterministic_;
    facts.custom_reads = custom_reads_;
    return facts;
  }

  // Below the levels the thread's stack holds, nothing more is collected.
  bool stack_exhausted() const noexcept { return watch_.hit(); }

  // `d` is the number of iteration scopes around the node. Only walk_builtin raises it; the other
  // kinds hand it on unchanged.
  void walk(const CompiledNode& node, uint32_t d) {
    if (watch_.exhausted()) return;
    switch (node.kind()) {
      case NodeKind::Literal: return;
      case NodeKind::Array:
        for (const CompiledNode& item : node.items()) walk(item, d);
        return;
      case NodeKind::Object:
        for (const TemplateEntry& e : node.template_object().entries) walk(e.value, d);
        return;
      case NodeKind::Shared: walk(node.shared_node().node, d); return;
      case NodeKind::Builtin: walk_builtin(node, d); return;
      case NodeKind::Custom: {
        const CustomCall& call = node.custom_call();
        custom_.insert(call.name);
        if (!call.arity.deterministic) nondeterministic_ = true;
        if (call.arity.reads_context) custom_reads_ = true;
        for (const CompiledNode& arg : call.args) walk(arg, d);
        return;
      }
      case NodeKind::Var:
        operators_.insert("val");
        // The iteration index and key are no data.
        if (node.metadata_kind() == MetadataKind::None) add_read_path(d, node.level(), node.path());
        // The default's reads count whether or not it would run, as the facts cover what the rule
        // can read.
        if (const CompiledNode* def = node.default_node()) walk(*def, d);
        return;
      case NodeKind::Exists: {
        operators_.insert("exists");
        const ExistsPath& e = node.exists_path();
        // An empty path must not be added: finish would take it for the whole data and drop all
        // other reads.
        if (!e.path.empty()) add_read_path(d, e.level, e.path);
        return;
      }
      case NodeKind::Throw: operators_.insert("throw"); return;
      case NodeKind::Missing:
        operators_.insert("missing");
        for (const MissingItem& item : node.missing_paths().items) {
          // Constant paths have level 0, so inside an iteration add_read_path leaves them out.
          if (const ConstantPath* c = std::get_if<ConstantPath>(&item))
            add_read_path(d, 0, c->path);
          else
            collect_node_facts(std::get<CompiledNode>(item), d);
        }
        return;
      case NodeKind::MissingSome: {
        operators_.insert("missing_some");
        const MissingSomeSpec& m = node.missing_some_spec();
        if (const CompiledNode* n = std::get_if<CompiledNode>(&m.minimum)) walk(*n, d);
        if (const auto* paths = std::get_if<std::vector<ConstantPath>>(&m.paths)) {
          for (const ConstantPath& c : *paths) add_read_path(d, 0, c.path);
        } else {
          collect_node_facts(std::get<CompiledNode>(m.paths), d);
        }
        return;
      }
      case NodeKind::ArityError: {
        const OperatorId op = operator_from_name(node.arity_operator());
        // A call that can never run still counts as a use of its operator.
        if (op != OperatorId::NotBuiltin) operators_.insert(listed_name(op));
        return;
      }
    }
  }

 private:
  void walk_builtin(const CompiledNode& node, uint32_t d) {
    const OperatorId op = node.op();
    const OperatorTraits& traits = operator_traits(op);
    operators_.insert(listed_name(op));
    if (traits.effect == OperatorEffect::Clock) nondeterministic_ = true;
    if (traits.reads_context) {
      if (op == OperatorId::Fractional) {
        // Bucketing reads the targeting key and the flag key, wherever it runs.
        paths_.insert(Path{"targetingKey"});
        paths_.insert(Path{"$flagd", "flagKey"});
      } else {
        computed_reads_ = true;
      }
    }
    const std::vector<CompiledNode>& args = node.args();
    for (size_t i = 0; i < args.size(); ++i)
      walk(args[i], is_scoped_argument(traits.scoped_arg, i, args.size()) ? d + 1 : d);
  }

  // A path that climbs fewer frames than there are iteration scopes around
  // it starts at an item, not at the rule's data.
  void add_read_path(uint32_t d, uint32_t level, const std::vector<PathSegment>& segments) {
    // The climb is half the level, rounded up: levels 1 and 2 climb one frame, level 3 climbs two.
    // With d = 2, level 2 gives 1 and is skipped as an item path, while level 3 gives 2 and is
    // listed. At d = 0 nothing is skipped.
    const uint32_t up = level - level / 2;
    if (up < d) return;
    Path p;
    p.reserve(segments.size());
    for (const PathSegment& s : segments) p.emplace_back(s.text());
    paths_.insert(std::move(p));
  }

  // Values that are not strings add no path and leave the other facts as they are.
  void add_dotted(uint32_t d, const OwnedValue& v) {
    if (v.is_string()) add_read_path(d, 0, split_dotted_path(v.as_string()));
  }

  // An argument of `missing` or `missing_some` that stands for paths.
  void collect_node_facts(const CompiledNode& node, uint32_t d) {
    if (node.is(NodeKind::Literal) && node.literal_value().is_string()) {
      add_dotted(d, node.literal_value());
      return;
    }
    if (node.is(NodeKind::Literal) && node.literal_value().is_array()) {
      for (const OwnedValue& e : node.literal_value().as_array()) add_dotted(d, e);
      return;
    }
    // One computed item sends the whole array to the general case below, where its literal texts
    // are not listed as paths either; `computed_reads_` then tells that the list is incomplete. An
    // empty array passes this test and adds nothing.
    if (node.is(NodeKind::Array) &&
        std::all_of(node.items().begin(), node.items().end(), [](const CompiledNode& n) { return n.is(NodeKind::Literal); })) {
      for (const CompiledNode& item : node.items()) add_dotted(d, item.literal_value());
      return;
    }
    computed_reads_ = true;
    walk(node, d);
  }

  std::set<Path> paths_;
  // Views of static names, so they stay valid in the RuleFacts after the walker is gone.
  std::set<std::string_view> operators_;
  std::set<std::string> custom_;
  bool computed_reads_ = false;
  bool nondeterministic_ = false;
  bool custom_reads_ = false;
  StackWatch watch_;
};

}  // namespace

Result<RuleFacts> collect_rule_facts(const CompiledProgram& program) {
  FactsWalker walker;
  walker.walk(program.root, 0);
  if (walker.stack_exhausted()) return unexpected(rule_too_deep_for_stack_error());
  return std::move(walker).finish();
}

}  // namespace keldra

#include "rules/eval/error_locations.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "rules/node/compile_context.h"
#include "value/stack_limit.h"

namespace keldra {

namespace {

struct MapEntry {
  std::string pointer;
  std::optional<std::string> operator_name;
  std::optional<uint32_t> arg_index;
};

using PointerMap = std::unordered_map<uint32_t, MapEntry>;

void pointer_map_walk(const CompiledNode& node, std::optional<uint32_t> index, std::string& p, PointerMap& map);

// One child: its pointer is p, "/" and the escaped key when there is one,
// then "/" and the position unless the key alone names it.
void pointer_map_build(const CompiledNode& child, uint32_t i, const std::string_view* key, bool with_position,
                       std::string& p, PointerMap& map) {
  const size_t old = p.size();
  if (key != nullptr) json_pointer_push(p, *key);
  if (with_position) json_pointer_push_index(p, i);
  pointer_map_walk(child, i, p, map);
  pointer_truncate(p, old);
}

void pointer_map_walk(const CompiledNode& node, std::optional<uint32_t> index, std::string& p, PointerMap& map) {
  // Nodes the thread's stack has no room for get no entry: their ids are
  // skipped like unknown ones.
  if (stack_below(thread_stack_limit())) return;
  // Shared subtrees are transparent: walked from every place that uses them,
  // so their nodes keep the pointer of the last use.
  if (node.is(NodeKind::Shared)) {
    pointer_map_walk(node.shared_node().node, index, p, map);
    return;
  }
  const uint32_t id = node_id_of(node);
  const ErrorText op = node_operator_name(node);
  const std::string_view o = op.view();

  switch (node.kind()) {
    case NodeKind::Array: {
      const auto& items = node.items();
      for (size_t i = 0; i < items.size(); ++i)
        pointer_map_build(items[i], static_cast<uint32_t>(i), nullptr, true, p, map);
      break;
    }
    case NodeKind::Builtin: {
      const auto& args = node.args();
      for (size_t i = 0; i < args.size(); ++i) pointer_map_build(args[i], static_cast<uint32_t>(i), &o, true, p, map);
      break;
    }
    case NodeKind::Custom: {
      const auto& args = node.custom_call().args;
      for (size_t i = 0; i < args.size(); ++i) pointer_map_build(args[i], static_cast<uint32_t>(i), &o, true, p, map);
      break;
    }
    case NodeKind::Var:
      if (const CompiledNode* d = node.default_node()) {
        static constexpr std::string_view kVar = "var";
        pointer_map_build(*d, 1, &kVar, true, p, map);
      }
      break;
    case NodeKind::Missing: {
      static constexpr std::string_view kMissing = "missing";
      const auto& items = node.missing_paths().items;
      for (size_t i = 0; i < items.size(); ++i)
        if (const CompiledNode* n = std::get_if<CompiledNode>(&items[i]))
          pointer_map_build(*n, static_cast<uint32_t>(i), &kMissing, true, p, map);
      break;
    }
    case NodeKind::MissingSome: {
      static constexpr std::string_view kMissingSome = "missing_some";
      const MissingSomeSpec& spec = node.missing_some_spec();
      if (const CompiledNode* n = std::get_if<CompiledNode>(&spec.minimum))
        pointer_map_build(*n, 0, &kMissingSome, true, p, map);
      if (const CompiledNode* n = std::get_if<CompiledNode>(&spec.paths))
        pointer_map_build(*n, 1, &kMissingSome, true, p, map);
      break;
    }
    case NodeKind::Object: {
      const auto& entries = node.template_object().entries;
      for (size_t i = 0; i < entries.size(); ++i) {
        const std::string_view key = entries[i].key;
        pointer_map_build(entries[i].value, static_cast<uint32_t>(i), &key, false, p, map);
      }
      break;
    }
    case NodeKind::Literal:
    case NodeKind::Exists:
    case NodeKind::Throw:
    case NodeKind::ArityError:
    case NodeKind::Shared:
      break;
  }

  MapEntry& e = map[id];
  e.pointer = p;
  e.operator_name = op.present() ? std::optional<std::string>(std::string(o)) : std::nullopt;
  e.arg_index = index;
}

// The pointer the traced compilation recorded for `id`, if any.
const std::string* tracked_pointer(const CompiledProgram& program, uint32_t id) {
  if (!program.locations) return nullptr;
  const std::vector<NodeLocation>& list = *program.locations;
  auto it = std::lower_bound(list.begin(), list.end(), id,
                             [](const NodeLocation& l, uint32_t v) { return l.id < v; });
  return it != list.end() && it->id == id ? &it->pointer : nullptr;
}

}  // namespace

std::vector<ErrorLocation> resolve_error_locations(const CompiledProgram& program, std::span<const uint32_t> ids) {
  std::vector<ErrorLocation> out;
  if (ids.empty()) return out;
  PointerMap map;
  std::string p;
  pointer_map_walk(program.root, std::nullopt, p, map);

  out.reserve(ids.size());
  for (size_t k = ids.size(); k-- > 0;) {
    const uint32_t id = ids[k];
    auto it = map.find(id);
    if (it == map.end()) continue;
    const MapEntry& e = it->second;
    ErrorLocation loc;
    loc.operator_name = e.operator_name;
    loc.arg_index = e.arg_index;
    loc.node_id = id;
    // The compiler's record names the element of the source rule, also
    // where optimisation dropped or moved the node's neighbours.
    if (const SourcePointers::Entry* src = program.source_pointers.find(id)) {
      loc.json_pointer = std::string(program.source_pointers.pointer(*src));
      loc.arg_index = src->arg_index == SourcePointers::kNoArgIndex ? std::nullopt : std::optional<uint32_t>(src->arg_index);
    } else if (const std::string* tracked = tracked_pointer(program, id)) {
      loc.json_pointer = *tracked;
    } else {
      loc.json_pointer = e.pointer;
    }
    out.push_back(std::move(loc));
  }
  return out;
}

std::vector<ErrorLocation> error_locations(const EvalError& error, const CompiledProgram& program) {
  return resolve_error_locations(program, error.path);
}

}  // namespace keldra

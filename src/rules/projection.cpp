/*
 * Merges a rule's read paths into a tree of keys, then walks that tree alongside a JSON object so
 * that only members on those paths are converted. Children stay sorted bytewise from insertion on,
 * and the import relies on that order to emit sorted objects without sorting again. The tree is
 * computed once per program and reused by later imports.
 */
#include "rules/projection.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "value/json_bridge.h"

namespace keldra {

namespace {

// The child with this key, inserted at its sorted place when absent.
ProjectionNode& child_for(std::vector<ProjectionNode>& children, const std::string& key) {
  auto it = std::lower_bound(children.begin(), children.end(), key,
                             [](const ProjectionNode& n, const std::string& k) { return n.key < k; });
  // The insert may move siblings, so the returned reference holds only until the next insert into
  // the same vector.
  if (it == children.end() || it->key != key) it = children.insert(it, ProjectionNode{key, {}, false});
  return *it;
}

// The member with this key; the members are sorted by key, bytewise.
const JsonMember* find_member(const JsonObject& object, std::string_view key) {
  const JsonMember* it = std::lower_bound(object.begin(), object.end(), key,
                                          [](const JsonMember& m, std::string_view k) { return m.key < k; });
  return it != object.end() && it->key == key ? it : nullptr;
}

ArenaValue import_children(const std::vector<ProjectionNode>& children, bool whole, const JsonValue& value,
                           Arena& arena, StackWatch& watch) {
  // Keys can narrow only an object, so an array or scalar met partway down a path is converted
  // whole.
  if (whole || !value.is_object()) return json_value_to_arena(value, arena, watch);
  if (watch.exhausted()) return ArenaValue::null();
  const JsonObject& object = value.as_object();
  // One slot per child is the upper bound: with children a, b, c and only b present, n ends at 1.
  ObjectEntry* entries = arena.alloc_array<ObjectEntry>(children.size());
  size_t n = 0;
  for (const ProjectionNode& child : children) {
    const JsonMember* member = find_member(object, child.key);
    if (member == nullptr) continue;
    entries[n++] = ObjectEntry(member->key, import_children(child.children, child.whole, member->value, arena, watch));
  }
  // The children's keys are unique and in byte order: a miss is final.
  return ArenaValue::sorted_object(entries, n);
}

}  // namespace

// With no reads the root has no children, and an object is then imported as an empty one.
std::optional<DataProjection> compute_projection(const RuleFacts& facts) {
  if (facts.computed_reads || facts.custom_reads) return std::nullopt;
  DataProjection root;
  for (const std::vector<std::string>& path : facts.reads) {
    if (path.empty() || path.size() > kMaxProjectedSegments) return std::nullopt;
    if (root.whole) continue;
    std::vector<ProjectionNode>* children = &root.children;
    ProjectionNode* node = nullptr;
    for (const std::string& segment : path) {
      node = &child_for(*children, segment);
      // A shorter read covers longer ones in either order: after a, the path a/b stops here; after
      // a/b, the path a marks its node whole and drops b.
      if (node->whole) break;
      children = &node->children;
    }
    node->whole = true;
    node->children.clear();
  }
  return root;
}

const DataProjection& program_projection(const CompiledProgram& program) {
  return program.projection.get_or_fill([&program] {
    // Facts the thread's stack had no room for import everything.
    const Result<RuleFacts> facts = collect_rule_facts(program);
    std::optional<DataProjection> p = facts ? compute_projection(*facts) : std::nullopt;
    return p ? std::move(*p) : DataProjection{{}, true};
  });
}

ArenaValue import_projected_data(const DataProjection& projection, const JsonValue& value, Arena& arena,
                                 WatchArg watch) {
  return import_children(projection.children, projection.whole, value, arena, *watch);
}

}  // namespace keldra

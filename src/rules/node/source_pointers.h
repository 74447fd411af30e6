// Where the nodes of a compiled rule stand in the rule's JSON.
//
// The record keeps the places of the rule's values as a tree, each place with
// its parent and its path segment, and per node id the place where the
// compiler made the node and the operator name the finished program gives it.
// That is memory linear in the rule's size however deep the rule is. A JSON
// pointer is built from the places when it is asked for, walking up from the
// node's place, so a pointer costs work in proportion to its node's depth.
//
// Two pointer forms come from the same places:
// - the source form, which error locations use: every argument under its
//   operator's primary name and its position ("/if/0" for `?:` too, "/0" also
//   for an argument written without an array), and a `val` that reads with a
//   default under "var", the name its node answers to;
// - the written form, which traces use: operator names as the rule wrote
//   them, and no position for an argument written without an array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/engine/operators.h"

namespace keldra {

class SourcePointers {
 public:
  static constexpr uint32_t kNoArgIndex = 0xFFFFFFFF;
  // The place of the whole rule: the empty pointer.
  static constexpr uint32_t kRootPlace = 0;

  enum class Form : uint8_t { Source, Written };

  // One node id: where it was made and its operator in the finished program.
  struct Node {
    uint32_t id;
    uint32_t place;
    uint32_t op;  // kNotInProgram, kNoOperator or the name's code
  };

  SourcePointers();

  // ---- recording, by the compiler ----

  // An array element, or an operator argument at `position` under the
  // operator's name place; `written` is clear for the sole argument the rule
  // wrote without an array, which the written form does not name.
  uint32_t add_position(uint32_t parent, uint32_t position, bool written);
  // A template entry's value under its key, with the entry's position.
  uint32_t add_entry(uint32_t parent, std::string_view key, uint32_t position);
  // The name a builtin operator's arguments stand under: its primary name in
  // the source form, `written` in the written form (none: no segment there).
  uint32_t add_operator(uint32_t parent, OperatorId op, std::optional<std::string_view> written);
  // The same for a custom operator's, its name in both forms.
  uint32_t add_operator(uint32_t parent, std::string_view name);
  // Names the arguments of an operator place by `name` in the source form.
  void rename_operator(uint32_t place, std::string_view name);

  // Records `id` as made at `place`. Ids come in increasing order; a
  // repeated id (the last one, once ids saturate) replaces the earlier.
  void add_node(uint32_t id, uint32_t place);
  // The node is part of the finished program, with this operator name
  // (none: it has no operator). Ids never recorded are ignored.
  void set_in_program(uint32_t id, std::optional<std::string_view> name);
  void set_in_program(uint32_t id, OperatorId op);

  // The written form is kept for traces only (a compilation for tracing);
  // to be asked before anything is recorded. Without it the written form
  // reads as the source form.
  void keep_written_form();
  bool has_written_form() const noexcept { return written_names_ != nullptr; }

  // Drops the compiler's working state and spare capacity, and without the
  // written form the records of nodes the finished program does not hold.
  void finish();
  // The memory the record holds.
  size_t memory_bytes() const noexcept;

  // ---- reading ----

  size_t node_count() const noexcept { return nodes_.size(); }
  // In increasing id order.
  const Node& node(size_t i) const noexcept { return nodes_[i]; }
  const Node* find(uint32_t id) const noexcept;

  bool in_program(const Node& n) const noexcept { return n.op != kNotInProgram; }
  std::optional<std::string> operator_name(const Node& n) const;
  // The node's position among its parent's arguments or entries; kNoArgIndex
  // for the root.
  uint32_t arg_index(const Node& n) const noexcept { return places_[n.place].position; }
  // The node's JSON pointer (RFC 6901) in the source form.
  std::string pointer(const Node& n) const { return pointer_of(n.place, Form::Source); }
  // The same when it has at most `max_bytes` bytes; else a prefix of it
  // longer than `max_bytes`, made without writing the rest.
  std::string pointer(const Node& n, size_t max_bytes) const { return pointer_of(n.place, Form::Source, max_bytes); }
  std::string written_pointer(const Node& n) const { return pointer_of(n.place, Form::Written); }

  // Places come after their parents; the root has none.
  size_t place_count() const noexcept { return places_.size(); }
  uint32_t parent(uint32_t place) const noexcept { return places_[place].parent; }
  // Appends the place's own segment in `form` ("/" and the escaped key or
  // the position; nothing for the root and for what the form does not name).
  void append_segment(uint32_t place, Form form, std::string& out) const;
  std::string pointer_of(uint32_t place, Form form, size_t max_bytes = SIZE_MAX) const;

 private:
  static constexpr uint32_t kNotInProgram = 0xFFFFFFFF;
  static constexpr uint32_t kNoOperator = 0xFFFFFFFE;
  // A name's code: a builtin operator's id (its primary name), or a key's
  // offset in `text_` with kKeyCode added. A place's segment for a form is a
  // name's code, the position, or no segment at all.
  static constexpr uint32_t kKeyCode = 0x80000000;
  static constexpr uint32_t kPositionSegment = 0xFFFFFFFF;
  static constexpr uint32_t kNoSegment = 0xFFFFFFFE;

  struct Place {
    uint32_t parent;
    uint32_t position;     // the position segment, and the arg index of a node made here
    uint32_t source_name;  // a name's code, kPositionSegment or kNoSegment
  };
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  // `written` is the place's segment in the written form, kept only with it.
  uint32_t add_place(Place place, uint32_t written);
  void keep_program_nodes_only();
  size_t index_of(uint32_t id) const noexcept;
  // The code of `text` as a key, stored once for each text the cache still
  // holds.
  uint32_t key(std::string_view text);
  std::string_view name_text(uint32_t code) const noexcept {
    if (code < kKeyCode) return keldra::operator_name(static_cast<OperatorId>(code));
    // A key is its length (four bytes) and its bytes.
    const size_t at = code - kKeyCode;
    uint32_t length = 0;
    std::memcpy(&length, text_.data() + at, sizeof length);
    return std::string_view(text_).substr(at + sizeof length, length);
  }

  std::vector<Place> places_;
  std::unique_ptr<std::vector<uint32_t>> written_names_;  // by place, with the written form only
  std::vector<Node> nodes_;
  std::string text_;  // the keys
  // While recording, once a few keys are stored: recent keys by a hash of
  // their text (kKeyCacheSlots).
  std::unique_ptr<uint32_t[]> key_cache_;
  uint32_t key_count_ = 0;  // keys stored
  bool finished_ = false;
};

}  // namespace keldra

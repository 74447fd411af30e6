#include "rules/node/source_pointers.h"

#include <algorithm>
#include <cstring>

#include "rules/node/compile_context.h"
#include "value/arena.h"

namespace keldra {

namespace {

constexpr uint32_t kNoParent = 0xFFFFFFFF;
constexpr size_t kKeyCacheSlots = 256;
constexpr uint32_t kFewKeys = 8;

// The cache slot of a key: its length and its first and last bytes (up to
// eight each) mixed. A collision only stores a text twice.
size_t key_slot(std::string_view text) noexcept {
  uint64_t head = 0;
  uint64_t tail = 0;
  const size_t n = std::min<size_t>(text.size(), 8);
  std::memcpy(&head, text.data(), n);
  std::memcpy(&tail, text.data() + text.size() - n, n);
  const uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ ((tail + text.size()) * 0xC2B2AE3D27D4EB4Full);
  return static_cast<size_t>(h >> 56) % kKeyCacheSlots;
}

}  // namespace

// Room for a small rule's records from the start.
constexpr size_t kFirstRecords = 32;

SourcePointers::SourcePointers() {
  places_.reserve(kFirstRecords);
  nodes_.reserve(kFirstRecords);
  places_.push_back(Place{kNoParent, kNoArgIndex, kNoSegment});
}

uint32_t SourcePointers::add_place(Place place, uint32_t written) {
  const auto index = static_cast<uint32_t>(places_.size());
  places_.push_back(place);
  if (written_names_ != nullptr) written_names_->push_back(written);
  return index;
}

void SourcePointers::keep_written_form() {
  written_names_ = std::make_unique<std::vector<uint32_t>>(places_.size(), kNoSegment);
}

uint32_t SourcePointers::key(std::string_view text) {
  uint32_t* slot = nullptr;
  if (!finished_) {
    // The first few keys are looked for one by one; from then on by the cache.
    if (key_cache_ == nullptr && key_count_ >= kFewKeys) {
      key_cache_ = std::make_unique<uint32_t[]>(kKeyCacheSlots);
      std::fill_n(key_cache_.get(), kKeyCacheSlots, kNoSegment);
      for (size_t at = 0; at < text_.size();) {
        const uint32_t code = kKeyCode + static_cast<uint32_t>(at);
        const std::string_view stored = name_text(code);
        key_cache_[stored.empty() ? 0 : key_slot(stored)] = code;
        at += sizeof(uint32_t) + stored.size();
      }
    }
    if (key_cache_ != nullptr) {
      slot = &key_cache_[text.empty() ? 0 : key_slot(text)];
      if (*slot != kNoSegment && name_text(*slot) == text) return *slot;
    } else {
      for (size_t at = 0; at < text_.size();) {
        const uint32_t code = kKeyCode + static_cast<uint32_t>(at);
        const std::string_view stored = name_text(code);
        if (stored == text) return code;
        at += sizeof(uint32_t) + stored.size();
      }
    }
  }
  // Codes from kKeyCode to just below kNoSegment name keys: the text they
  // index stays below 2 GiB, far more than a rule's names take.
  const size_t at = text_.size();
  const auto length = static_cast<uint32_t>(text.size());
  if (at + sizeof length + text.size() > kNoSegment - kKeyCode - 1) throw OutOfMemory();
  const uint32_t code = kKeyCode + static_cast<uint32_t>(at);
  text_.append(reinterpret_cast<const char*>(&length), sizeof length);
  text_.append(text);
  if (slot != nullptr) *slot = code;
  ++key_count_;
  return code;
}

uint32_t SourcePointers::add_position(uint32_t parent, uint32_t position, bool written) {
  return add_place(Place{parent, position, kPositionSegment}, written ? kPositionSegment : kNoSegment);
}

uint32_t SourcePointers::add_entry(uint32_t parent, std::string_view entry_key, uint32_t position) {
  const uint32_t k = key(entry_key);
  return add_place(Place{parent, position, k}, k);
}

uint32_t SourcePointers::add_operator(uint32_t parent, OperatorId op, std::optional<std::string_view> written) {
  const auto primary = static_cast<uint32_t>(op);
  // The written name matters only where it is kept.
  const uint32_t w = !has_written_form() || !written        ? kNoSegment
                     : *written == keldra::operator_name(op) ? primary
                                                             : key(*written);
  return add_place(Place{parent, kNoArgIndex, primary}, w);
}

uint32_t SourcePointers::add_operator(uint32_t parent, std::string_view name) {
  const uint32_t k = key(name);
  return add_place(Place{parent, kNoArgIndex, k}, k);
}

void SourcePointers::rename_operator(uint32_t place, std::string_view name) { places_[place].source_name = key(name); }

void SourcePointers::add_node(uint32_t id, uint32_t place) {
  if (!nodes_.empty() && nodes_.back().id == id) {
    nodes_.back() = Node{id, place, kNotInProgram};
    return;
  }
  nodes_.push_back(Node{id, place, kNotInProgram});
}

void SourcePointers::set_in_program(uint32_t id, std::optional<std::string_view> name) {
  const size_t i = index_of(id);
  if (i != kNotFound) nodes_[i].op = name ? key(*name) : kNoOperator;
}

void SourcePointers::set_in_program(uint32_t id, OperatorId op) {
  const size_t i = index_of(id);
  if (i != kNotFound) nodes_[i].op = static_cast<uint32_t>(op);
}

void SourcePointers::finish() {
  finished_ = true;
  key_cache_.reset();
  // Only traces look for nodes the finished program does not hold, and for
  // the places where only such nodes stood.
  if (!has_written_form()) keep_program_nodes_only();
  places_.shrink_to_fit();
  if (written_names_ != nullptr) written_names_->shrink_to_fit();
  nodes_.shrink_to_fit();
  text_.shrink_to_fit();
}

void SourcePointers::keep_program_nodes_only() {
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.op == kNotInProgram; }),
               nodes_.end());
  // A place stays when a node stands there or below it. Parents come before
  // their children, so the kept places keep their order and renumber in one pass.
  std::vector<uint32_t> index(places_.size(), kNoParent);
  index[kRootPlace] = 0;
  for (const Node& n : nodes_)
    for (uint32_t p = n.place; index[p] == kNoParent; p = places_[p].parent) index[p] = 0;
  uint32_t next = 0;
  for (uint32_t p = 0; p < places_.size(); ++p) {
    if (index[p] == kNoParent) continue;
    Place kept = places_[p];
    if (p != kRootPlace) kept.parent = index[kept.parent];
    index[p] = next;
    places_[next++] = kept;
  }
  places_.resize(next);
  for (Node& n : nodes_) n.place = index[n.place];
}

size_t SourcePointers::memory_bytes() const noexcept {
  return places_.capacity() * sizeof(Place) +
         (written_names_ != nullptr ? written_names_->capacity() * sizeof(uint32_t) : 0) +
         nodes_.capacity() * sizeof(Node) + text_.capacity() +
         (key_cache_ != nullptr ? kKeyCacheSlots * sizeof(uint32_t) : 0);
}

const SourcePointers::Node* SourcePointers::find(uint32_t id) const noexcept {
  const size_t i = index_of(id);
  return i == kNotFound ? nullptr : &nodes_[i];
}

size_t SourcePointers::index_of(uint32_t id) const noexcept {
  if (nodes_.empty() || id < nodes_.front().id) return kNotFound;
  // Ids are handed out one after the other, so the id's offset from the
  // first is its index; the search covers records made otherwise.
  const size_t guess = id - nodes_.front().id;
  if (guess < nodes_.size() && nodes_[guess].id == id) return guess;
  size_t lo = 0;
  size_t hi = nodes_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (nodes_[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < nodes_.size() && nodes_[lo].id == id ? lo : kNotFound;
}

std::optional<std::string> SourcePointers::operator_name(const Node& n) const {
  if (n.op == kNotInProgram || n.op == kNoOperator) return std::nullopt;
  return std::string(name_text(n.op));
}

void SourcePointers::append_segment(uint32_t place, Form form, std::string& out) const {
  const Place& p = places_[place];
  const uint32_t name = form == Form::Written && written_names_ != nullptr ? (*written_names_)[place] : p.source_name;
  if (name == kPositionSegment) {
    json_pointer_push_index(out, p.position);
  } else if (name != kNoSegment) {
    json_pointer_push(out, name_text(name));
  }
}

std::string SourcePointers::pointer_of(uint32_t place, Form form, size_t max_bytes) const {
  std::vector<uint32_t> chain;
  for (uint32_t p = place; p != kRootPlace; p = places_[p].parent) chain.push_back(p);
  std::string out;
  for (size_t i = chain.size(); i-- > 0 && out.size() <= max_bytes;) {
    const Place& p = places_[chain[i]];
    const uint32_t name =
        form == Form::Written && written_names_ != nullptr ? (*written_names_)[chain[i]] : p.source_name;
    if (name == kPositionSegment || name == kNoSegment) {
      append_segment(chain[i], form, out);
    } else {
      // An escaped prefix of a key is a prefix of the escaped key.
      const std::string_view text = name_text(name);
      const size_t room = max_bytes - out.size();
      json_pointer_push(out, text.size() > room ? text.substr(0, room + 1) : text);
    }
  }
  return out;
}

}  // namespace keldra

#include "value/parser.h"

#include <cstring>
#include <vector>

#include "value/json_reader_core.h"

namespace keldra {
namespace {

// Containers collect their children on two scratch stacks and are copied into
// exact-size arena runs when they close, so no arena space is lost to spare
// capacity. The stacks are kept per thread between calls.
struct Scratch {
  std::vector<ArenaValue> items;
  std::vector<ObjectEntry> entries;
  std::string text;
  bool busy = false;
};

struct ArenaBuilder {
  using Value = ArenaValue;
  using Key = std::string_view;

  Arena& arena;
  Scratch& s;

  void make_null(Value& v) { v = ArenaValue::null(); }
  void make_bool(Value& v, bool b) { v = ArenaValue::boolean(b); }
  void make_int(Value& v, int64_t i) { v = ArenaValue::integer(i); }
  bool make_float(Value& v, double d) {
    v = ArenaValue::float64(d);
    return true;
  }
  bool make_wide_integer(Value& v, const char* first, const char* last) {
    double d;
    if (!parse_decimal_double(first, last, d)) return false;
    v = ArenaValue::float64(d);
    return true;
  }
  std::string_view text(const char* p, size_t n, bool borrowed) {
    return borrowed ? std::string_view(p, n) : arena.copy_text(std::string_view(p, n));
  }
  void make_string(Value& v, const char* p, size_t n, bool borrowed) { v = ArenaValue::string(text(p, n, borrowed)); }
  Key make_key(const char* p, size_t n, bool borrowed) { return text(p, n, borrowed); }

  size_t array_mark() { return s.items.size(); }
  void array_push(Value&& v) { s.items.push_back(v); }
  void make_array(Value& v, size_t mark) {
    size_t n = s.items.size() - mark;
    if (n == 0) {
      v = *static_empty_array();
      return;
    }
    ArenaValue* run = arena.alloc_array<ArenaValue>(n);
    std::memcpy(static_cast<void*>(run), s.items.data() + mark, n * sizeof(ArenaValue));
    s.items.resize(mark);
    v = ArenaValue::array(run, n);
  }

  size_t object_mark() { return s.entries.size(); }
  void object_push(Key&& k, Value&& v) { s.entries.push_back(ObjectEntry(k, v)); }
  void make_object(Value& v, size_t mark) {
    size_t n = s.entries.size() - mark;
    if (n == 0) {
      v = *static_empty_object();
      return;
    }
    ObjectEntry* run = arena.alloc_array<ObjectEntry>(n);
    std::memcpy(static_cast<void*>(run), s.entries.data() + mark, n * sizeof(ObjectEntry));
    s.entries.resize(mark);
    v = ArenaValue::object(run, n);
  }
};

thread_local Scratch tls_scratch;

// Lends the thread's scratch stacks for one read and empties them on every
// exit (an allocation failure included); very large stacks are not kept.
class ScratchLease {
 public:
  ScratchLease() : s_(tls_scratch.busy ? own_ : tls_scratch) { s_.busy = true; }
  ~ScratchLease() {
    constexpr size_t kKeep = size_t{1} << 16;
    if (s_.items.capacity() > kKeep) std::vector<ArenaValue>().swap(s_.items);
    if (s_.entries.capacity() > kKeep) std::vector<ObjectEntry>().swap(s_.entries);
    if (s_.text.capacity() > kKeep) std::string().swap(s_.text);
    s_.items.clear();
    s_.entries.clear();
    s_.busy = false;
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return s_; }

 private:
  Scratch own_;
  Scratch& s_;
};

}  // namespace

Expected<ArenaValue, JsonParseError> parse_json_arena(std::string_view text, Arena& arena) {
  ScratchLease lease;
  ArenaBuilder b{arena, lease.get()};
  detail::JsonReader<ArenaBuilder> r(text.data(), text.size(), b, lease.get().text);
  ArenaValue v;
  if (!r.parse(v)) return unexpected(r.error());
  return v;
}

Expected<OwnedValue, JsonParseError> parse_json_owned(std::string_view text) {
  Arena arena;
  auto v = parse_json_arena(text, arena);
  if (!v) return unexpected(v.error());
  return arena_to_owned(*v);
}

}  // namespace keldra

// The sizes of the forms in which a value leaves the engine, measured without
// making them.
//
// Values share their parts: an array in the arena may hold one array many
// times (a `reduce` that pairs its accumulator with itself does so at every
// step), so a value whose memory grows with its distinct parts can stand for
// a tree that grows exponentially with them. Every writer and converter walks
// that tree, so each road that writes or converts a value measures it here
// first and refuses what passes its limits before anything is allocated.
// The walk measures each shared container, long string and long key once,
// and compares each pair of long keys that the sorted forms order once (once
// a value is past a small allowance, they are memoised by their storages),
// so it takes time linear in the value's distinct parts; every sum
// saturates at the largest count instead of wrapping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "value/storage_memo.h"
#include "value/value.h"

namespace keldra {

enum class WrittenForm : uint8_t {
  // write_json's text: compact, objects in stored order with their repeated
  // keys, date-times and durations as strings.
  Text,
  // arena_to_json_value's value, as the host converts it: objects with
  // sorted keys, the last of repeated keys kept.
  Converted,
  // arena_to_json_value_tagged's value written as JSON text (the steps of a
  // trace): sorted unique keys, date-times as {"datetime": text} and
  // durations as {"timestamp": text}.
  Tagged,
};

struct WrittenSize {
  // Text and Tagged: the bytes of the JSON text. Converted: the UTF-8 bytes
  // of its strings and object keys (each occurrence counted).
  uint64_t bytes = 0;
  // The values of the form: every container, element and member value; a
  // tensor counts as its object form (5 values and one per dimension).
  uint64_t values = 0;
  // The levels of arrays and objects, the outermost one included; a
  // tensor's object form has 3.
  uint64_t nesting = 0;
};

// Limits on a form's size: a size may reach a limit, not pass it.
struct SizeLimits {
  uint64_t bytes = UINT64_MAX;
  uint64_t values = UINT64_MAX;
  uint64_t nesting = UINT64_MAX;
};

enum class SizeVerdict : uint8_t {
  Within,
  // A limit was passed; a form past several reports the first of these.
  TooDeep,
  TooMany,
  TooLong,
  // The thread's stack is too small for the value's nesting (stack_limit.h).
  StackExhausted,
};

// Whether the form of `v` keeps within `limits`. A form that passes several
// limits reports the stack first, then its nesting, its values, its bytes.
SizeVerdict check_written_size(const ArenaValue& v, WrittenForm form, const SizeLimits& limits);

// The exact size of the form of `v`; none when the thread's stack is too
// small for the value's nesting.
struct ExactSize {
  bool stack_exhausted = false;
  WrittenSize size;
};
// The work of one measurement, for tests of its growth: the elements and
// members of the containers it walked, and the bytes of the strings and keys
// it scanned, with those of long keys it compared (as many as the shorter
// key holds).
struct MeasureWork {
  uint64_t elements = 0;
  uint64_t bytes = 0;
};
// With `work` given, it receives the work the measurement took.
ExactSize exact_written_size(const ArenaValue& v, WrittenForm form, MeasureWork* work = nullptr);

// Appends to `order` the indices of the entries of an object that the sorted
// forms keep, in key order (byte order): of entries with equal keys only the
// last. Keys already ascending are kept as they are, without a sort.
void append_kept_entries(const ObjectEntry* entries, size_t n, std::vector<uint32_t>& order);

// Whether the keys are strictly ascending in byte order: then the sorted
// forms keep every entry as it stands. Reads no further than the first pair
// out of order, so it never reads more entries than the object keeps.
bool keys_strictly_ascending(const ObjectEntry* entries, size_t n) noexcept;

// The kept entries (as append_kept_entries finds them) of the objects one
// walk writes or converts. A value may hold one object many times (it
// shares its parts), and an object may hold a key many times, so sorting
// its entries at every occurrence could cost far more than what the walk
// keeps of it: the order of an object of kMemoisedEntries entries or more
// whose keys are not ascending is found once and kept by the address and
// count of its entries. The walk that owns this record
// is the only one that writes and reads it; the objects it names must not
// change or go while it is in use, which holds for values in an arena until
// the arena is rewound.
class KeptEntries {
 public:
  static constexpr size_t kMemoisedEntries = 16;

  // Appends the indices of the kept entries, in key order, to `order`:
  // all of them, as they stand, where the keys are strictly ascending.
  void append_to(const ObjectEntry* entries, size_t n, std::vector<uint32_t>& order);

 private:
  struct Run {
    uint64_t from;
    uint64_t count;
  };
  StorageMemo<Run> memo_;
  std::vector<uint32_t> orders_;  // the memoised orders, one run each
};

}  // namespace keldra

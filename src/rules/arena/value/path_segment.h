// One compiled step of a data path.
//
// A segment has one of two forms. The key form holds a key and steps only
// into objects. The index form holds the text as the rule wrote it (a leading
// "+" and leading zeros kept) and the array index that text stands for: it
// steps into arrays by the index and into objects by the text, so "007"
// reaches element 7 of an array but only the key "007" of an object.
// Path texts are split and indexes parsed once, when the rule is compiled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace keldra {

class PathSegment {
 public:
  static PathSegment key(std::string key) { return PathSegment(std::move(key), false, 0); }
  static PathSegment index(std::string text, uint64_t index) {
    return PathSegment(std::move(text), true, index);
  }

  bool is_index() const noexcept { return is_index_; }
  // The key of a key-form segment, the written text of an index-form one:
  // what an object lookup compares and what messages show.
  std::string_view text() const noexcept { return text_; }
  // Meaningful only for the index form.
  uint64_t array_index() const noexcept { return index_; }

  friend bool operator==(const PathSegment& a, const PathSegment& b) noexcept {
    return a.is_index_ == b.is_index_ && a.index_ == b.index_ && a.text_ == b.text_;
  }

 private:
  PathSegment(std::string text, bool is_index, uint64_t index)
      : text_(std::move(text)), index_(index), is_index_(is_index) {}

  std::string text_;
  uint64_t index_;
  bool is_index_;
};

}  // namespace keldra

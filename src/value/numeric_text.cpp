#include "value/numeric_text.h"

#include <charconv>
#include <cmath>

#include "value/float_text.h"

namespace keldra {

namespace {

// Drops one leading "+"; false when another sign follows it or nothing does.
bool strip_plus(std::string_view& text) noexcept {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  return !text.empty() && text.front() != '+' && text.front() != '-';
}

}  // namespace

std::optional<double> parse_numeric_text(std::string_view text) noexcept {
  if (!strip_plus(text) || text.empty()) return std::nullopt;
  // The float layer reads the words inf and nan too; they fail the finiteness
  // test below, as does an overflow, which it reads as an infinity.
  double v = 0;
  if (!parse_decimal_double(text.data(), text.data() + text.size(), v)) return std::nullopt;
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_integer_text(std::string_view text) noexcept {
  if (!strip_plus(text) || text.empty()) return std::nullopt;
  int64_t v = 0;
  const char* last = text.data() + text.size();
  const auto r = std::from_chars(text.data(), last, v);
  if (r.ec != std::errc() || r.ptr != last) return std::nullopt;
  return v;
}

}  // namespace keldra

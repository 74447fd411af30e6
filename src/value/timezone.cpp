#include "value/timezone.h"

#include <algorithm>
#include <iterator>

namespace keldra {

namespace {

constexpr std::string_view kTimeZoneNames[] = {
#include "value/tz_names.inc"
};

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned char: the byte order the generator sorts by.
static_assert(std::is_sorted(std::begin(kTimeZoneNames), std::end(kTimeZoneNames)));
static_assert(std::adjacent_find(std::begin(kTimeZoneNames), std::end(kTimeZoneNames)) ==
              std::end(kTimeZoneNames));

}  // namespace

bool is_known_time_zone(std::string_view name) {
  return std::binary_search(std::begin(kTimeZoneNames), std::end(kTimeZoneNames), name);
}

}  // namespace keldra

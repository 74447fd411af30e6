#include "value/timezone.h"

#include <gtest/gtest.h>

#include <string>

namespace keldra {
namespace {

TEST(TimeZoneNames, ExactLookup) {
  struct Case {
    std::string_view name;
    bool known;
  };
  const Case cases[] = {
      // zones
      {"America/New_York", true},
      {"Europe/London", true},
      {"Asia/Kolkata", true},
      {"Etc/UTC", true},
      {"Etc/GMT+5", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Africa/Abidjan", true},
      // links
      {"UTC", true},
      {"GMT", true},
      {"US/Eastern", true},
      {"Asia/Calcutta", true},
      {"Europe/Kiev", true},
      // case variants
      {"utc", false},
      {"america/new_york", false},
      {"AMERICA/NEW_YORK", false},
      {"Europe/london", false},
      // near misses, paths and other texts
      {"", false},
      {" UTC", false},
      {"UTC ", false},
      {"Europe/", false},
      {"Europe", false},
      {"America/New_York/", false},
      {"/America/New_York", false},
      {"../etc/passwd", false},
      {"../../usr/share/zoneinfo/UTC", false},
      {"/usr/share/zoneinfo/UTC", false},
      {"Europe/../UTC", false},
      {"posixrules", false},
      {"zone.tab", false},
      {"+05:00", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_known_time_zone(c.name), c.known) << c.name;
  EXPECT_FALSE(is_known_time_zone(std::string_view("UTC\0", 4)));
}

}  // namespace
}  // namespace keldra

// The embedded zones against the system's compiled zoneinfo, read here with a
// test-only TZif reader. Runs only where the system's tzdata is the release
// the embedded data was generated from; elsewhere it skips and says why.
//
// The system's files carry every transition up to 2037, while the embedded
// data drops those its footer rules reproduce, so this also checks the rule
// evaluation against 30 years of real transitions in every zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "value/datetime.h"
#include "value/timezone.h"

namespace keldra {
namespace {

constexpr const char* kZoneinfo = "/usr/share/zoneinfo/";

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TzifType {
  int32_t offset;
  std::string abbreviation;
};

// The 64-bit block of a TZif file of version 2 or later.
struct Tzif {
  std::vector<int64_t> times;
  std::vector<uint8_t> indices;
  std::vector<TzifType> types;
};

uint64_t be(const std::string& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::optional<Tzif> read_tzif(const std::string& b) {
  if (b.size() < 44 || b.compare(0, 4, "TZif") != 0 || b[4] < '2') return std::nullopt;
  auto counts = [&](size_t at, uint64_t (&c)[6]) {
    if (at + 44 > b.size()) return false;
    for (size_t i = 0; i < 6; ++i) c[i] = be(b, at + 20 + 4 * i, 4);
    return true;
  };
  uint64_t c[6];  // isut, isstd, leap, time, type, char
  if (!counts(0, c)) return std::nullopt;
  const size_t v2 = 44 + c[3] * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
  if (!counts(v2, c) || c[2] != 0) return std::nullopt;
  size_t at = v2 + 44;
  if (at + c[3] * 9 + c[4] * 6 + c[5] > b.size()) return std::nullopt;
  Tzif z;
  for (uint64_t i = 0; i < c[3]; ++i) z.times.push_back(static_cast<int64_t>(be(b, at + 8 * i, 8)));
  at += 8 * c[3];
  for (uint64_t i = 0; i < c[3]; ++i) z.indices.push_back(static_cast<uint8_t>(b[at + i]));
  at += c[3];
  const size_t chars = at + 6 * c[4];
  for (uint64_t i = 0; i < c[4]; ++i) {
    const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(be(b, at + 6 * i, 4)));
    const size_t abbr = chars + static_cast<unsigned char>(b[at + 6 * i + 5]);
    z.types.push_back({offset, std::string(b.c_str() + abbr)});
  }
  for (uint8_t i : z.indices)
    if (i >= z.types.size()) return std::nullopt;
  return z;
}

// The offset the file gives at `t`, for `t` up to its last transition.
const TzifType& tzif_type_at(const Tzif& z, int64_t t) {
  const size_t n = static_cast<size_t>(std::upper_bound(z.times.begin(), z.times.end(), t) - z.times.begin());
  return n == 0 ? z.types[0] : z.types[z.indices[n - 1]];
}

TEST(TimeZoneSystem, AgreesWithTheSystemZoneinfo) {
  const auto zi = read_file(std::string(kZoneinfo) + "tzdata.zi");
  if (!zi) GTEST_SKIP() << "no system tzdata at " << kZoneinfo << "tzdata.zi";
  std::istringstream lines(*zi);
  std::string line, version;
  std::vector<std::string> names;
  while (std::getline(lines, line)) {
    if (line.rfind("# version ", 0) == 0) version = line.substr(10);
    std::istringstream fields(line);
    std::string kind, a, b;
    fields >> kind >> a >> b;
    if (kind == "Z") names.push_back(a);
    if (kind == "L") names.push_back(b);
  }
  if (version != time_zone_database_version())
    GTEST_SKIP() << "system tzdata is " << version << ", the embedded data " << time_zone_database_version();

  size_t instants = 0;
  for (const std::string& name : names) {
    const auto zone = find_time_zone(name);
    ASSERT_TRUE(zone) << name;
    const auto file = read_file(kZoneinfo + name);
    ASSERT_TRUE(file) << name;
    const auto tzif = read_tzif(*file);
    ASSERT_TRUE(tzif) << name;
    auto expect_at = [&](int64_t t) {
      const TzifType& want = tzif_type_at(*tzif, t);
      const ZoneOffset got = zone->offset_at(t);
      ++instants;
      if (got.offset != want.offset || got.abbreviation != want.abbreviation) {
        ADD_FAILURE() << name << " at " << datetime_to_string(*datetime_from_epoch_secs(t, 0, 1, 0)) << ": "
                      << got.offset << " " << got.abbreviation << ", system " << want.offset << " "
                      << want.abbreviation;
        return false;
      }
      // The local time at `t` resolves back to `t`.
      const LocalTimeInstants r = zone->resolve_local(t + got.offset);
      const bool found = (r.count > 0 && r.instants[0] == t) || (r.count > 1 && r.instants[1] == t);
      EXPECT_TRUE(found) << name << " local time of " << t;
      return found;
    };
    const int64_t first = tzif->times.empty() ? 0 : tzif->times.front();
    const int64_t last = tzif->times.empty() ? 0 : tzif->times.back();
    bool ok = true;
    for (int64_t t : tzif->times) ok = ok && expect_at(t - 1) && expect_at(t);
    // Between transitions, and before the first, every 5 days and a bit.
    for (int64_t t = first - 20 * 365 * kSecsPerDay; ok && t <= last; t += 5 * kSecsPerDay + 3601) ok = expect_at(t);
  }
  std::cout << "[          ] " << names.size() << " names, " << instants << " instants compared with tzdata "
            << version << "\n";
}

}  // namespace
}  // namespace keldra

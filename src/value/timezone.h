// IANA time-zone names known to the engine, embedded at build time from the
// system's tzdata (tools/gen_tz_names.js); nothing is read at run time.
#pragma once

#include <string_view>

namespace keldra {

// Exact, case-sensitive lookup of a zone or link name ("Europe/Paris",
// "US/Eastern", "UTC"). Any other text, paths included, is unknown.
bool is_known_time_zone(std::string_view name);

}  // namespace keldra

// The identities of the module's four classes. A native record that backs a
// class names its identity as `static constexpr const ClassInfo& kClass`.
#pragma once

#include <cstdint>

#include "addon/registry.h"

#ifndef KELDRA_PACKAGE_VERSION
#error "KELDRA_PACKAGE_VERSION is set by the build from package.json"
#endif

namespace keldra::addon {

namespace class_tags {

constexpr uint64_t fnv1a(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 0x100000001b3ULL;
  return hash;
}

// An object made by another copy of this module in the same process passes
// the tag check, and its record is then read in place. A copy from another
// version or compiler may lay its records out differently, so the tags carry
// the build's identity: such an object is refused as not an instance instead
// of being read with the wrong layout.
inline constexpr uint64_t kBuildIdentity = fnv1a("keldra " KELDRA_PACKAGE_VERSION " " __VERSION__);

constexpr napi_type_tag of(uint64_t lower, uint64_t upper) { return {lower ^ kBuildIdentity, upper}; }

// The mark of the function by which a copy of the module (of any version)
// lets the other copies in its environment ask it for its objects
// (addon/registry.h, `adopted`): the same in every build, since copies of
// other versions must be told apart by their objects' tags, not by this.
inline constexpr napi_type_tag kPeer{0x6b656c6472612070ULL, 0x9d3e51c07a24f18bULL};

}  // namespace class_tags

// The brands are the order of the stamps that lib/methods.js returns.
inline constexpr ClassInfo kEngineClass{"Engine", "keldra_node::engine::Engine",
                                        class_tags::of(0xc086f6c41df54168ULL, 0x38f0b3f8e0243561ULL), 3};
inline constexpr ClassInfo kRuleClass{"Rule", "keldra_node::engine::Rule",
                                      class_tags::of(0xe9782f60de0c2560ULL, 0xe61ffb2980c5cfefULL), 0};
inline constexpr ClassInfo kSessionClass{"Session", "keldra_node::session::Session",
                                         class_tags::of(0x35e585cb17d427c2ULL, 0x83e3d7341b8d40c0ULL), 1};
inline constexpr ClassInfo kDataHandleClass{"DataHandle", "keldra_node::data::DataHandle",
                                            class_tags::of(0xf5c54cd023dc0d3dULL, 0xd2acaf9e27ecb3caULL), 2};

}  // namespace keldra::addon

#include "addon/classes.h"

// Written by the build (tools/build_identity.cmake): the digest of the
// module's sources, compile flags and compiler.
#include "build_identity.h"

namespace keldra::addon::class_tags {
namespace {

constexpr uint64_t fnv1a(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 0x100000001b3ULL;
  return hash;
}

// An object made by another copy of this module in the same process passes
// the tag check, and its record is then read in place. A copy built from
// other sources, with other flags or by another compiler may lay its records
// out differently, so the tags carry the build's identity: the digest of its
// sources, flags (the package's version among them) and compiler (the file
// it is, not the name it was called by), which the build renews whenever
// one of them changes, and the version of the compiler that compiled this
// file. Such an object is refused as not an instance instead of being read
// with the wrong layout; copies of one built file still read each other's
// objects.
constexpr uint64_t kIdentityLow = KELDRA_BUILD_DIGEST_LOW ^ fnv1a(__VERSION__);
constexpr uint64_t kIdentityHigh = KELDRA_BUILD_DIGEST_HIGH;

constexpr napi_type_tag of(uint64_t lower, uint64_t upper) { return {lower ^ kIdentityLow, upper ^ kIdentityHigh}; }

}  // namespace

constinit const napi_type_tag kEngine = of(0xc086f6c41df54168ULL, 0x38f0b3f8e0243561ULL);
constinit const napi_type_tag kRule = of(0xe9782f60de0c2560ULL, 0xe61ffb2980c5cfefULL);
constinit const napi_type_tag kSession = of(0x35e585cb17d427c2ULL, 0x83e3d7341b8d40c0ULL);
constinit const napi_type_tag kDataHandle = of(0xf5c54cd023dc0d3dULL, 0xd2acaf9e27ecb3caULL);

}  // namespace keldra::addon::class_tags

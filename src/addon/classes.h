// The identities of the module's four classes. A native record that backs a
// class names its identity as `static constexpr const ClassInfo& kClass`.
#pragma once

#include "addon/registry.h"

namespace keldra::addon {

inline constexpr ClassInfo kEngineClass{"Engine", "keldra_node::engine::Engine",
                                        {0xc086f6c41df54168ULL, 0x38f0b3f8e0243561ULL}};
inline constexpr ClassInfo kRuleClass{"Rule", "keldra_node::engine::Rule",
                                      {0xe9782f60de0c2560ULL, 0xe61ffb2980c5cfefULL}};
inline constexpr ClassInfo kSessionClass{"Session", "keldra_node::session::Session",
                                         {0x35e585cb17d427c2ULL, 0x83e3d7341b8d40c0ULL}};
inline constexpr ClassInfo kDataHandleClass{"DataHandle", "keldra_node::data::DataHandle",
                                            {0xf5c54cd023dc0d3dULL, 0xd2acaf9e27ecb3caULL}};

}  // namespace keldra::addon

// The identities of the module's four classes. A native record that backs a
// class names its identity as `static constexpr const ClassInfo& kClass`.
#pragma once

#include <cstdint>

#include "addon/protocol.h"
#include "addon/registry.h"

namespace keldra::addon {

namespace class_tags {

// The classes' type tags (addon/classes.cpp), which carry the build's identity.
extern const napi_type_tag kEngine;
extern const napi_type_tag kRule;
extern const napi_type_tag kSession;
extern const napi_type_tag kDataHandle;

// The mark of the function by which a copy of the module (of any build)
// lets the other copies in its environment find it and ask it for its
// objects (addon/registry.h): the same in every build, since copies of
// other builds must be told apart by their objects' tags, not by this.
inline constexpr napi_type_tag kPeer{0x6b656c6472612070ULL, 0x9d3e51c07a24f18bULL};

}  // namespace class_tags

// The brands: the order of the stamps that lib/methods.js returns (addon/protocol.h).
inline constexpr ClassInfo kEngineClass{"Engine", "keldra_node::engine::Engine", class_tags::kEngine,
                                        protocol::kEngineBrand};
inline constexpr ClassInfo kRuleClass{"Rule", "keldra_node::engine::Rule", class_tags::kRule, protocol::kRuleBrand};
inline constexpr ClassInfo kSessionClass{"Session", "keldra_node::session::Session", class_tags::kSession,
                                         protocol::kSessionBrand};
inline constexpr ClassInfo kDataHandleClass{"DataHandle", "keldra_node::data::DataHandle", class_tags::kDataHandle,
                                            protocol::kDataHandleBrand};

}  // namespace keldra::addon

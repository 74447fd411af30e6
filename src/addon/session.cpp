// The `Session` class: evaluations in an arena of its own, rewound per call.
#include "addon/call.h"
#include "addon/classes.h"

namespace keldra::addon {
namespace {

MemberDecl later(const char* name) { return method(name, &js_unavailable<kSessionClass>); }

const RegisterClass session_class{
    kSessionClass,
    {later("allocatedBytes"), later("evaluate"), later("evaluateBatch"), later("evaluateBool"),
     later("evaluateData"), later("evaluateDataStr"), later("evaluateFloat"), later("evaluateInt"),
     later("evaluateMany"), later("evaluateNumber"), later("evaluateStr"), later("evaluateTruthy"),
     later("reset")}};

}  // namespace
}  // namespace keldra::addon

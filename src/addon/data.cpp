// The `DataHandle` class: data converted once and read in place by many evaluations.
#include "addon/call.h"
#include "addon/classes.h"

namespace keldra::addon {
namespace {

const RegisterClass data_handle_class{
    kDataHandleClass,
    {getter("allocatedBytes", &js_unavailable<kDataHandleClass>),
     constructor(&js_unavailable_constructor<kDataHandleClass>),
     static_method("fromValue", &js_unavailable<kDataHandleClass>)}};

}  // namespace
}  // namespace keldra::addon

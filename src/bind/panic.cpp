#include "bind/panic.h"

#include <exception>
#include <new>

namespace keldra {

std::string current_panic_message() noexcept {
  // Building the text needs memory too; when that fails the fault is reported
  // as what it has become.
  try {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      return "out of memory";
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
      return "the engine panicked (non-string panic payload)";
    }
  } catch (...) {
    return "out of memory";
  }
}

}  // namespace keldra

// The text of an internal fault, for hosts that report faults instead of
// letting them end the process.
#pragma once

#include <string>

namespace keldra {

// The message of the exception being handled: "out of memory" for an
// allocation failure, what() of a standard exception, else "the engine
// panicked (non-string panic payload)". Call only inside a catch handler.
std::string current_panic_message() noexcept;

}  // namespace keldra

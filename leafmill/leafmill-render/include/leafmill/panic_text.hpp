#pragma once
// Text of a caught crash, for guards that report what went wrong instead of passing it on.
#include <exception>
#include <string>

namespace leafmill {

// A std::exception gives its what(); a thrown `const char*` or `std::string` its text;
// anything else "unknown panic".
std::string panic_payload_text(std::exception_ptr payload);

}  // namespace leafmill

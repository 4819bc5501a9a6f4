#pragma once
// The text of a caught failure, for the messages of page jobs and of inspection.
#include <exception>
#include <string>

namespace leafmill {

// A std::exception gives its what(), a thrown `const char*` or `std::string` its text, anything
// else "unknown panic". Call it with the exception caught by `catch (...)`.
std::string panic_payload_text(const std::exception_ptr& payload);

}  // namespace leafmill

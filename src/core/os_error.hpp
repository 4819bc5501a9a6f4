#pragma once
#include <string>

namespace tw {

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace tw

#pragma once
#include <string>

namespace tw {

// The system's text for an errno value: "No such file or directory (os error 2)". errno is left as it
// was, so a caller of a function that failed with this text may still tell the error apart or word it
// itself.
std::string os_error_text(int code);

}  // namespace tw

#pragma once
// Errors are values: the string is the exact text the interface receives.
#include <expected>
#include <string>

namespace tw {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tw

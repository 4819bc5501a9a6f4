#pragma once
// The parser's own result type: the same shape as the program's, so callers on either side of the
// toolkit boundary take it as is, without this library depending on theirs.
#include <expected>
#include <string>
#include <utility>

namespace tw {

template <class T>
using UrlResult = std::expected<T, std::string>;

using UrlStatus = std::expected<void, std::string>;

inline std::unexpected<std::string> url_fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace tw

#pragma once
// Writing a whole file so that a reader never sees it half written: the bytes go to a new file beside
// the target, which is then renamed over it. A failed write leaves the old file whole.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/result.hpp"

namespace tw::platform {

// Errors are the system's text (os_error_text). A new file gets the usual permissions (the process's
// umask applies); a replaced one keeps its own.
Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
inline Status replace_file(const std::filesystem::path& target, std::string_view bytes) {
  return replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace tw::platform

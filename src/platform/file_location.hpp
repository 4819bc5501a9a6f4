#pragma once
// A location a file dialog answers, as a file-system path.
#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::platform {

// An absolute path as it is; a file URL as the path it names. Nothing for any other URL.
std::optional<std::filesystem::path> path_of_location(std::string_view location);

}  // namespace tw::platform

#pragma once
// Confining a path the page names to the application data folder (app_data_dir) and, where allowed,
// to files opened with the program. Canonical forms resolve ".", ".." and links, so a path that leads
// out through either is refused.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tw {

inline constexpr const char* kOutsideAppData = "refused: path is outside the app data directory";

// The canonical path when it lies in the application data folder or is a file opened with the
// program; the canonicalization's error text (a missing path included) or the refusal otherwise.
Result<std::filesystem::path> resolve_in_app_data(std::string_view path);
// The same without the opened files; "app data dir unavailable" when there is no data folder.
Result<std::filesystem::path> resolve_in_app_data_only(std::string_view path);

}  // namespace tw

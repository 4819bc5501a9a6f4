#pragma once
// Confining a path the page names to the application data folder (app_data_dir) and, where allowed,
// to files opened with the program. Canonical forms resolve ".", ".." and links, so a path that leads
// out through either is refused. The data folder itself serves only while it is a folder of the
// user's own that nobody else may write to: a link put in its place would take the confinement
// anywhere the link leads.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace tw {

inline constexpr const char* kOutsideAppData = "refused: path is outside the app data directory";

// Why `folder` may not serve as the data folder, if it may not: a link (not followed), not a folder,
// another user's, or writable by the group or others.
Status check_data_folder(const std::filesystem::path& folder);

// The data folder `dir`, made when missing (only the user may enter it), its write bits for the group
// and others dropped when it is the user's own, and checked; what made it fail otherwise. A folder
// that cannot be made answers the system's text.
Result<std::filesystem::path> prepare_data_folder(const std::filesystem::path& dir);

// The canonical path when it lies in the application data folder or is a file opened with the
// program; the canonicalization's error text (a missing path included) or the refusal otherwise.
Result<std::filesystem::path> resolve_in_app_data(std::string_view path);
// The same without the opened files; "app data dir unavailable" when there is no data folder, the
// check's text when it may not serve.
Result<std::filesystem::path> resolve_in_app_data_only(std::string_view path);

}  // namespace tw

#pragma once
// The uninstall clean-up mode: sign out at the service when the base URL was recorded, clear the
// stored tokens and delete the application folders. Runs before any display is opened.
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tw {

inline constexpr const char* kUninstallCleanupSwitch = "--uninstall-cleanup";

// Whether any argument, the program path included, is exactly the switch.
bool is_uninstall_cleanup(const std::vector<std::string>& args);

// Deletes `folder` (a directory with its contents, else the single entry; a link is not followed);
// a missing folder is skipped silently, a failure writes the "[cleanup] could not remove " line.
// `remove_all` is the deletion (a test seam: CI runs as root, where nothing is undeletable).
using RemoveAll = std::function<void(const std::filesystem::path&, std::error_code&)>;
void remove_app_folder(const std::filesystem::path& folder, const RemoveAll& remove_all);

// All steps; never fails.
void run_uninstall_cleanup();

}  // namespace tw

#pragma once
// The process-wide values every subsystem reads: the service's base URL and the application data root.
#include <filesystem>
#include <optional>
#include <string>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw {

// Replaces the API base URL; on a poisoned lock the new text is dropped.
void set_api_base_url(std::string url);
// The base URL exactly as given (untrimmed), if any; none when the lock is poisoned.
std::optional<std::string> api_base_url_raw();

// Written once by the start-up, with the folder's descriptor when it was opened there
// (prepare_data_folder); on a poisoned lock nothing is stored.
void set_data_root(std::filesystem::path root, std::shared_ptr<const FileHandle> opened = {});
// "data root not set" when none was stored or the lock is poisoned.
Result<std::filesystem::path> data_root();
// The data root with the descriptor the start opened it by, when it did.
std::optional<OpenedFolder> opened_data_root();

inline constexpr const char* kAppIdentifier = "com.tarnwell.desktop";

// The application folder under APPDATA when that variable is set, else under the XDG data folder. The
// data root and the APPDATA application folder are this one folder.
std::optional<std::filesystem::path> app_data_dir();
// The same, or why there is none ("no home folder: …").
Result<std::filesystem::path> app_data_dir_or_reason();
// The same under LOCALAPPDATA, else under the XDG cache folder.
std::optional<std::filesystem::path> local_app_data_dir();
// Only the folders the environment variables name (the clean-up removes exactly these).
std::optional<std::filesystem::path> appdata_env_dir();
std::optional<std::filesystem::path> localappdata_env_dir();

// Test seam: poisons (or heals) the base-URL and data-root locks.
void set_globals_poisoned_for_test(bool poisoned);
// Test seam: forgets the data root.
void reset_data_root_for_test();

}  // namespace tw

#pragma once
// The folders auto-import offers: the user's Downloads, Documents and Desktop, and the folders the
// user picked, remembered in "auto_import_folders.json" in the data root.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "platform/known_folders.hpp"

namespace tw::auto_import {

inline constexpr std::string_view FOLDER_STORE_FILE = "auto_import_folders.json";

enum class FolderKind { downloads, documents, desktop, custom };

std::string_view folder_kind_text(FolderKind kind);
// "downloads", "documents" and "desktop" name their kind (exactly); any other text is custom.
FolderKind requested_folder_kind(std::string_view text);

// One remembered folder.
struct Saved {
  FolderKind kind = FolderKind::custom;
  std::string path;
  std::optional<std::string> bookmark;  // never made here; kept as found
  bool operator==(const Saved&) const = default;
};

// The file's text: pretty-printed with two spaces, keys kind, path(, bookmark).
std::string folder_store_text(const std::vector<Saved>& folders);
// Strict: a repeated key, a value of the wrong type, a missing kind or path, or an unknown kind makes
// the whole text unreadable.
Result<std::vector<Saved>> folder_store_from_text(std::string_view text);

// Empty when there is no data root or nothing readable is stored.
std::vector<Saved> folder_store_load();
// Replaces the file whole through a temporary file; "no app data dir" without a data root, else the
// system's text of a failed write.
Status folder_store_save(const std::vector<Saved>& folders);
// Load, change and save under one process-wide lock, so that two changes never undo each other.
Status folder_store_update(const std::function<std::vector<Saved>(std::vector<Saved>)>& change);

// The user's known folder of that kind (XDG user dirs); none for custom or without a home folder. On
// the host's event loop it is looked up as last read (platform::known_folder).
std::optional<std::filesystem::path> known_folder_path(FolderKind kind,
                                                       platform::FolderReading reading = platform::FolderReading::Now);

// Paths are separated by "/" only. The last component that is neither empty nor "."; the whole text
// when there is none or it is "..".
std::string offered_folder_name(std::string_view path);

struct FolderStatus {
  FolderKind kind = FolderKind::custom;
  std::string path;
  std::string name;
  bool exists = false;  // a directory, links followed
  bool granted = true;
  bool needsPicker = false;
  bool operator==(const FolderStatus&) const = default;
};

// The known folders that resolve (downloads, documents, desktop), then the custom entries of the
// store in stored order.
std::vector<FolderStatus> folder_status_list(platform::FolderReading reading = platform::FolderReading::Now);
// Compact, keys kind, path, name, exists, granted, needsPicker.
std::string folder_status_json(const FolderStatus& status);

}  // namespace tw::auto_import

#pragma once
// The application data folder held open. The start makes it private and opens it once, following no
// link at its name, and keeps the descriptor with the data root; a file later named in it is opened
// beneath that descriptor, never through the folder's name again, so a program that swaps the name
// for a link, or for another folder, after the start reaches nothing outside the folder opened then.
#include <filesystem>

#include "core/own_files.hpp"
#include "core/result.hpp"

namespace tw {

inline constexpr const char* kOutsideAppData = "refused: path is outside the app data directory";

// Why `folder` may not serve as the data folder, if it may not: a link (not followed), not a folder,
// another user's, or writable by the group or others.
Status check_data_folder(const std::filesystem::path& folder);

// The data folder `dir`, made when missing, made private when it is the user's own (0700: the group
// and others may neither read nor enter it, and a setgid bit goes), opened and checked; what made it
// fail otherwise. A folder that cannot be made answers the system's text.
Result<OpenedFolder> prepare_data_folder(const std::filesystem::path& dir);

// The data root as the start opened it when `path` names it, else `path` opened now; either way
// checked on its descriptor at this call, so a folder opened to others since serves nothing.
Result<OpenedFolder> data_folder_named(const std::filesystem::path& path);

// Where a path leads in a data folder: its canonical form and the part of it below the folder.
struct PlaceInFolder {
  std::filesystem::path canonical, relative;
};

// `path`'s canonical form when it lies where the open `folder` lies now (not where its name leads);
// "refused: path is outside the app data directory" otherwise. A path that does not resolve answers
// the system's text, and errno tells why.
Result<PlaceInFolder> place_in_data_folder(const OpenedFolder& folder, const std::filesystem::path& path);

struct FolderFile {
  PlaceInFolder place;
  RegularFile file;
};

// The file `path` names when it lies in `folder` (place_in_data_folder), opened beneath the folder's
// descriptor (open_regular_file_beneath): a name swapped meanwhile cannot lead the open elsewhere.
// When the system refused, errno tells why.
Result<FolderFile> open_in_data_folder(const OpenedFolder& folder, const std::filesystem::path& path,
                                       FileType type = FileType::Checked);

}  // namespace tw

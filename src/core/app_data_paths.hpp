#pragma once
// Confining a path the page names to the application data folder (app_data_dir) and, where allowed,
// to files opened with the program. Canonical forms resolve ".", ".." and links, so a path that leads
// out through either is refused. A path resolves to its file opened, so that what is read is what
// was checked; the data folder is the one held open (data_folder.hpp), compared by where it lies and
// opened beneath, so a link or another folder put in its place confines nowhere.
#include <filesystem>
#include <string_view>

#include "core/data_folder.hpp"
#include "core/result.hpp"

namespace tw {

// The file `path` names, opened, with its canonical path, when that lies in the application data folder
// (opened beneath the folder's descriptor) or is a file opened with the program (opened by that path;
// `relative` is then empty); the canonicalization's error text (a missing path included), the
// refusal, or the open's error otherwise.
Result<FolderFile> resolve_in_app_data(std::string_view path);
// The same without the opened files; "app data dir unavailable" when there is no data folder, the
// check's text when it may not serve.
Result<FolderFile> resolve_in_app_data_only(std::string_view path);

}  // namespace tw

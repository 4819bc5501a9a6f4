/*
 * Resolves a path to an open regular file, provided it leads into the data folder or, in the wider
 * form, to a file opened with the program. locate decides on the canonical path, and open_located
 * opens what it found.
 */
#include "core/app_data_paths.hpp"

#include <optional>

#include "core/globals.hpp"
#include "core/opened_files.hpp"
#include "core/os_error.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

enum class Scope { DataFolderOrOpenedFiles, DataFolderOnly };

// Where a path leads: a place in the data folder (with the folder), or a file opened with the program.
struct Located {
  PlaceInFolder place;
  std::optional<OpenedFolder> folder;
};

Result<OpenedFolder> app_data_folder() {
  auto dir = app_data_dir();
  if (!dir) return fail("app data dir unavailable");
  return data_folder_named(*dir);
}

Result<Located> locate(std::string_view path, Scope scope) {
  auto folder = app_data_folder();
  // In the wider scope a missing data folder is no error yet, as the path may still be an opened
  // file.
  if (!folder && scope == Scope::DataFolderOnly) return fail(std::move(folder.error()));
  std::error_code ec;
  // Resolves links and ".." before any comparison; a path that does not exist fails here.
  auto canonical = fs::canonical(fs::path(path), ec);
  if (ec) return fail(os_error_text(ec.value()));
  if (folder)
    if (auto place = place_in_data_folder(*folder, canonical)) return Located{std::move(*place), std::move(*folder)};
  if (scope == Scope::DataFolderOrOpenedFiles && is_canonical_opened_file(canonical))
    return Located{PlaceInFolder{std::move(canonical), {}}, std::nullopt};
  return fail(kOutsideAppData);
}

Result<FolderFile> open_located(Result<Located> located) {
  if (!located) return fail(std::move(located.error()));
  // A folder is present only for places inside it; the file is then opened relative to the
  // folder's handle, which Located keeps.
  auto file = located->folder ? open_regular_file_beneath(located->folder->handle->get(), located->place.relative)
                              : open_regular_file(located->place.canonical);
  if (!file) return fail(std::move(file.error()));
  return FolderFile{std::move(located->place), std::move(*file)};
}

}  // namespace

Result<FolderFile> resolve_in_app_data(std::string_view path) {
  return open_located(locate(path, Scope::DataFolderOrOpenedFiles));
}

Result<FolderFile> resolve_in_app_data_only(std::string_view path) {
  return open_located(locate(path, Scope::DataFolderOnly));
}

}  // namespace tw

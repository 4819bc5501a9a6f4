#include "auto_import/candidate.hpp"

#include <sys/stat.h>

#include "auto_import/name_filters.hpp"
#include "auto_import/scan.hpp"
#include "auto_import/walk.hpp"

namespace tw::auto_import {

std::optional<FileAnalysis> detect_candidate(const std::filesystem::path& path, const std::string& folder) {
  // The last non-empty component: a trailing "/" is ignored, a root or ".." has none.
  const std::string name = folder_display_name(path);
  if (name.empty() || is_temp_download(name) || is_junk_name(name)) return std::nullopt;
  // Without its trailing separators, so that a link named with a final "/" is not followed.
  const std::filesystem::path entry = path.has_filename() ? path : path.parent_path();
  struct stat info {};
  if (::lstat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!within_scan_size(size)) return std::nullopt;
  std::optional<std::string> ext = document_extension(name);
  if (!ext) return std::nullopt;
  const ScannedFile file{path, name, std::move(*ext), folder, size, modified_ms_of(info.st_mtim)};
  return analyse_file(file, CANDIDATE_PAGE_LIMIT, CANDIDATE_TEXT_LIMIT);
}

}  // namespace tw::auto_import

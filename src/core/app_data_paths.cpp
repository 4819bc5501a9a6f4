#include "core/app_data_paths.hpp"

#include "core/globals.hpp"
#include "core/opened_files.hpp"
#include "core/os_error.hpp"
#include "core/path_compare.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

Result<fs::path> canonical_or_error(const fs::path& path) {
  std::error_code ec;
  auto resolved = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return resolved;
}

}  // namespace

Result<fs::path> resolve_in_app_data(std::string_view path) {
  auto resolved = canonical_or_error(fs::path(path));
  if (!resolved) return resolved;
  if (auto dir = app_data_dir())
    if (auto root = canonical_or_error(*dir); root && path_starts_with(*resolved, *root)) return resolved;
  if (is_canonical_opened_file(*resolved)) return resolved;
  return fail(kOutsideAppData);
}

Result<fs::path> resolve_in_app_data_only(std::string_view path) {
  auto dir = app_data_dir();
  if (!dir) return fail("app data dir unavailable");
  auto root = canonical_or_error(*dir);
  if (!root) return root;
  auto resolved = canonical_or_error(fs::path(path));
  if (!resolved) return resolved;
  if (!path_starts_with(*resolved, *root)) return fail(kOutsideAppData);
  return resolved;
}

}  // namespace tw

// The folders offered to auto-import: listed with their status, removed, and picked in the system's
// folder dialog.

#include "auto_import/command_handlers.hpp"
#include "auto_import/folder_store.hpp"
#include "core/path_compare.hpp"
#include "core/unicode.hpp"
#include "json/json.hpp"

namespace tw::auto_import::handlers {
namespace {

namespace fs = std::filesystem;

std::string folder_status_array(const std::vector<FolderStatus>& list) {
  std::string out = "[";
  for (const auto& status : list) {
    if (out.size() > 1) out += ',';
    out += folder_status_json(status);
  }
  return out + "]";
}

// The kind a pick is stored under: the requested known kind when the pick is that known folder.
FolderKind picked_kind(FolderKind requested, const fs::path& picked) {
  if (requested == FolderKind::custom) return FolderKind::custom;
  auto known = known_folder_path(requested);
  return known && same_path(*known, picked) ? requested : FolderKind::custom;
}

}  // namespace

// A sync command: the known folders as last read, never a read of user-dirs.dirs on the event loop.
Result<JsonText> folders(const Args&) {
  return JsonText{folder_status_array(folder_status_list(platform::FolderReading::AsLastRead))};
}

Result<nlohmann::json> remove_folder(const Args& args) {
  auto path = arg_string(args, "path");
  if (!path) return fail(std::move(path.error()));
  auto saved = folder_store_update([&](std::vector<Saved> folders) {
    std::erase_if(folders, [&](const Saved& s) { return s.path == *path; });
    return folders;
  });
  if (!saved) return fail(std::move(saved.error()));
  return nullptr;
}

Result<nlohmann::json> sandboxed(const Args&) { return false; }

Result<JsonText> pick_folder(const Args& args) {
  auto kind_text = arg_string(args, "kind");
  if (!kind_text) return fail(std::move(kind_text.error()));
  const FolderKind requested = requested_folder_kind(*kind_text);
  auto picked = tw::pick_folder(known_folder_path(requested));
  if (!picked) return fail(std::move(picked.error()));
  if (!*picked) return JsonText{"null"};
  const FolderKind kind = picked_kind(requested, **picked);
  const std::string text = utf8_lossy((*picked)->native());
  auto saved = folder_store_update([&](std::vector<Saved> folders) {
    std::erase_if(folders, [&](const Saved& s) { return s.path == text || (kind != FolderKind::custom && s.kind == kind); });
    folders.push_back({kind, text, std::nullopt});
    return folders;
  });
  if (!saved) return fail(std::move(saved.error()));
  for (const auto& status : folder_status_list())
    if (status.path == text) return JsonText{folder_status_json(status)};
  return JsonText{"null"};
}

}  // namespace tw::auto_import::handlers

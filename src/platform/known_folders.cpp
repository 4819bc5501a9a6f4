#include "platform/known_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

struct FolderNames {
  std::string_view key;       // in user-dirs.dirs
  std::string_view fallback;  // under the home folder
};

FolderNames names_of(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Downloads: return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case KnownFolder::Desktop: return {"XDG_DESKTOP_DIR", "Desktop"};
    case KnownFolder::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
  }
  return {};
}

std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

// The value of `key` in user-dirs.dirs: a quoted absolute path or "$HOME/…" (the only two forms the
// file allows); the last assignment wins.
std::optional<fs::path> configured(std::string_view key, const fs::path& home) {
  auto config = env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  std::ifstream in(config / "user-dirs.dirs");
  std::optional<fs::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view l = line;
    l.remove_prefix(std::min(l.find_first_not_of(" \t"), l.size()));
    if (!l.starts_with(key) || l.substr(key.size(), 2) != "=\"") continue;
    l.remove_prefix(key.size() + 2);
    auto close = l.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view value = l.substr(0, close);
    if (value.starts_with("$HOME")) {
      value.remove_prefix(5);
      if (!value.empty() && value[0] != '/') continue;
      found = value.empty() ? home : home / fs::path(value.substr(1));
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder) {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  auto names = names_of(folder);
  if (auto set = configured(names.key, *home)) return set;
  return *home / names.fallback;
}

}  // namespace tw::platform

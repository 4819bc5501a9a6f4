#include "platform/known_folders.hpp"

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "core/whole_file.hpp"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

// The file holds a dozen short lines; a larger one is not the user's settings.
constexpr ReadCeiling kMaxUserDirsBytes{std::uint64_t{64} << 10, "user-dirs.dirs is larger than 64 KiB"};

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

struct UserDirsPlace {
  fs::path home, file;
};

std::optional<UserDirsPlace> user_dirs_place() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  auto config = env_path("XDG_CONFIG_HOME").value_or(*home / ".config");
  return UserDirsPlace{*home, config / "user-dirs.dirs"};
}

// The file's text; empty when it is missing, unreadable, not a regular file or too large. A link to a
// regular file is followed: dotfile managers keep the file elsewhere.
std::string read_user_dirs(const fs::path& file) {
  auto text = read_whole_file<std::string>(file, kMaxUserDirsBytes, LastName::LinkFollowed);
  return text ? std::move(*text) : std::string();
}

// The value of `key` in the file's text: a quoted absolute path or "$HOME/…" (the only two forms the
// file allows); the last assignment wins.
std::optional<fs::path> configured(std::string_view key, std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  while (!text.empty()) {
    const auto end = std::min(text.find('\n'), text.size());
    std::string_view l = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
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

fs::path resolved(KnownFolder folder, std::string_view text, const fs::path& home) {
  auto names = names_of(folder);
  if (auto set = configured(names.key, text, home)) return *set;
  return home / names.fallback;
}

// The text of the last reading and the file it came from; a home or config folder changed since
// (tests do) makes it count as no reading. Readings are numbered as they start, so one that started
// earlier but ended later never replaces what a later one read.
struct LastReading {
  std::mutex lock;
  std::optional<fs::path> file;
  std::string text;
  std::uint64_t started = 0, kept = 0;
  bool under_way = false;  // a reading on the blocking pool
};

LastReading& last_reading() {
  static auto* last = new LastReading;  // never destroyed: a reading may end during exit
  return *last;
}

std::uint64_t number_reading() {
  auto& last = last_reading();
  const std::lock_guard guard(last.lock);
  return ++last.started;
}

void remember(std::uint64_t number, const fs::path& file, std::string text, bool background_reading_ends) {
  auto& last = last_reading();
  const std::lock_guard guard(last.lock);
  if (background_reading_ends) last.under_way = false;
  if (number < last.kept) return;
  last.kept = number;
  last.file = file;
  last.text = std::move(text);
}

void start_reading(const fs::path& file) {
  auto& last = last_reading();
  std::uint64_t number = 0;
  {
    const std::lock_guard guard(last.lock);
    if (last.under_way) return;  // one at a time: a file on a stuck disk must not pile up threads
    last.under_way = true;
    number = ++last.started;
  }
  spawn_blocking([number, file] { remember(number, file, read_user_dirs(file), true); });
}

}  // namespace

std::optional<fs::path> known_folder(KnownFolder folder, FolderReading reading) {
  auto place = user_dirs_place();
  if (!place) return std::nullopt;
  if (reading == FolderReading::Now) {
    const std::uint64_t number = number_reading();
    std::string text = read_user_dirs(place->file);
    remember(number, place->file, text, false);
    return resolved(folder, text, place->home);
  }
  std::optional<fs::path> found;
  {
    auto& last = last_reading();
    const std::lock_guard guard(last.lock);
    if (last.file == place->file) found = resolved(folder, last.text, place->home);
  }
  start_reading(place->file);
  return found;
}

void read_known_folders_in_background() {
  if (auto place = user_dirs_place()) start_reading(place->file);
}

}  // namespace tw::platform

/*
 * Keeps the base URL and the data root, each behind its own shared lock, and works out the
 * application folders from the environment. Getters hand out copies, so callers do not need the
 * lock afterwards. A poisoned lock makes the setters drop their value and the getters answer as if
 * nothing was stored. The folder functions keep no state and read the environment on each call.
 */
#include "core/globals.hpp"

#include <cstdlib>

#include "core/poison.hpp"

namespace tw {
namespace {

struct BaseUrl {
  PoisonableSharedMutex lock;
  std::optional<std::string> value;
};
BaseUrl& base_url() {
  static auto* b = new BaseUrl;  // never destroyed: background work may read it during exit
  return *b;
}

struct DataRoot {
  PoisonableSharedMutex lock;
  std::optional<std::filesystem::path> value;
  std::shared_ptr<const FileHandle> opened;
};
DataRoot& root() {
  static auto* r = new DataRoot;
  return *r;
}

// An empty variable counts as unset; otherwise the identifier alone would be left as a relative
// path.
std::optional<std::filesystem::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v) / kAppIdentifier;
}

// Only an absolute value of the variable is used; a relative or empty one falls through to HOME.
// With XDG_DATA_HOME "data" and HOME "/home/u", the data folder is kAppIdentifier under
// /home/u/.local/share.
std::optional<std::filesystem::path> xdg_dir(const char* var, const char* home_relative) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home) / home_relative / kAppIdentifier;
}

}  // namespace

void set_api_base_url(std::string url) {
  auto& b = base_url();
  PoisonGuard g(b.lock);
  if (g.poisoned()) return;
  b.value = std::move(url);
}

std::optional<std::string> api_base_url_raw() {
  auto& b = base_url();
  SharedPoisonGuard g(b.lock);
  if (g.poisoned()) return std::nullopt;
  return b.value;
}

void set_data_root(std::filesystem::path path, std::shared_ptr<const FileHandle> opened) {
  auto& r = root();
  PoisonGuard g(r.lock);
  if (g.poisoned()) return;
  // Path and descriptor change under one exclusive lock, so a reader never pairs the path of one
  // call with the descriptor of another. Leaving out `opened` clears an earlier descriptor.
  r.value = std::move(path);
  r.opened = std::move(opened);
}

Result<std::filesystem::path> data_root() {
  auto& r = root();
  SharedPoisonGuard g(r.lock);
  if (g.poisoned() || !r.value) return fail("data root not set");
  return *r.value;
}

std::optional<OpenedFolder> opened_data_root() {
  auto& r = root();
  SharedPoisonGuard g(r.lock);
  // A path stored without a descriptor gives none here, although data_root still succeeds.
  if (g.poisoned() || !r.value || !r.opened) return std::nullopt;
  return OpenedFolder{*r.value, r.opened};
}

std::optional<std::filesystem::path> appdata_env_dir() { return env_dir("APPDATA"); }
std::optional<std::filesystem::path> localappdata_env_dir() { return env_dir("LOCALAPPDATA"); }

std::optional<std::filesystem::path> app_data_dir() {
  if (auto d = appdata_env_dir()) return d;
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

Result<std::filesystem::path> app_data_dir_or_reason() {
  if (auto d = app_data_dir()) return *d;
  return fail("no home folder: neither APPDATA, XDG_DATA_HOME nor HOME is set");
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto d = localappdata_env_dir()) return d;
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

void set_globals_poisoned_for_test(bool poisoned) {
  if (poisoned) {
    base_url().lock.poison();
    root().lock.poison();
  } else {
    base_url().lock.clear_poison_for_test();
    root().lock.clear_poison_for_test();
  }
}

void reset_data_root_for_test() {
  auto& r = root();
  // The guard's poisoned() is not consulted, so the values are cleared even when the lock is
  // poisoned.
  PoisonGuard g(r.lock);
  r.value.reset();
  r.opened.reset();
}

}  // namespace tw

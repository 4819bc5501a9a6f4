#include "core/opened_files.hpp"

#include <algorithm>

#include "core/path_compare.hpp"
#include "core/poison.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct OpenedFiles {
  PoisonableMutex lock;
  std::vector<fs::path> paths;
};

OpenedFiles& opened() {
  static auto* l = new OpenedFiles;  // never destroyed: readers may run during exit
  return *l;
}

bool contains(const std::vector<fs::path>& list, const fs::path& p) {
  return std::any_of(list.begin(), list.end(), [&](const fs::path& q) { return same_path(p, q); });
}

}  // namespace

void allow_opened_files(const std::vector<fs::path>& paths) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  if (guard.poisoned()) return;
  for (const auto& p : paths)
    if (!contains(set.paths, p)) set.paths.push_back(p);
}

bool is_opened_file(const fs::path& path) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  return !guard.poisoned() && contains(set.paths, path);
}

bool is_canonical_opened_file(const fs::path& canonical) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  if (guard.poisoned()) return false;
  return std::any_of(set.paths.begin(), set.paths.end(), [&](const fs::path& stored) {
    std::error_code ec;
    auto resolved = fs::canonical(stored, ec);
    return same_path(canonical, stored) || (!ec && same_path(canonical, resolved));
  });
}

void set_opened_files_poisoned_for_test(bool poisoned) {
  if (poisoned) opened().lock.poison();
  else opened().lock.clear_poison_for_test();
}

void reset_opened_files_for_test() {
  std::lock_guard lock(opened().lock.raw());
  opened().paths.clear();
}

}  // namespace tw

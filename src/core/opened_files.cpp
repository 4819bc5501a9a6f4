/*
 * Keeps one process-wide list of handed-over paths, each with the identity its file had at that
 * moment, and answers questions about it. Every use of the list holds the one lock. Once that lock
 * is poisoned, adding does nothing and the queries answer no or nothing. Entries are found by path
 * components, not by identity.
 */
#include "core/opened_files.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/os_error.hpp"
#include "core/path_compare.hpp"
#include "core/poison.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct OpenedFile {
  fs::path path;
  std::optional<FileIdentity> identity;  // when handed over (links followed)
};

struct OpenedFiles {
  PoisonableMutex lock;
  std::vector<OpenedFile> files;
};

OpenedFiles& opened() {
  static auto* l = new OpenedFiles;  // never destroyed: readers may run during exit
  return *l;
}

// The result points into the vector, so it holds only while the caller keeps the lock: a later
// push_back may move the elements.
const OpenedFile* find(const std::vector<OpenedFile>& list, const fs::path& p) {
  auto it = std::find_if(list.begin(), list.end(), [&](const OpenedFile& f) { return same_path(p, f.path); });
  return it == list.end() ? nullptr : &*it;
}

std::optional<FileIdentity> identity_now(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return identity_of(info);
}

}  // namespace

void allow_opened_files(const std::vector<fs::path>& paths) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  if (guard.poisoned()) return;
  // A path already stored keeps its first identity, even if another file has taken its name since.
  for (const auto& p : paths)
    if (!find(set.files, p)) set.files.push_back({p, identity_now(p)});
}

bool is_opened_file(const fs::path& path) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  return !guard.poisoned() && find(set.files, path);
}

std::optional<FileIdentity> opened_file_identity(const fs::path& path) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  if (guard.poisoned()) return std::nullopt;
  const OpenedFile* file = find(set.files, path);
  return file ? file->identity : std::nullopt;
}

bool is_canonical_opened_file(const fs::path& canonical) {
  auto& set = opened();
  PoisonGuard guard(set.lock);
  if (guard.poisoned()) return false;
  // Stored paths are resolved afresh on each call, so a link matches where it leads now; if
  // resolving fails, only the stored spelling can match.
  return std::any_of(set.files.begin(), set.files.end(), [&](const OpenedFile& stored) {
    std::error_code ec;
    auto resolved = fs::canonical(stored.path, ec);
    return same_path(canonical, stored.path) || (!ec && same_path(canonical, resolved));
  });
}

Result<HandedOverFile> handed_over_file(const fs::path& path) {
  auto identity = opened_file_identity(path);
  // A path never handed over, a failed stat at that time and a poisoned lock all end here.
  if (!identity) return fail(kFileReplaced);
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return HandedOverFile{std::move(canonical), *identity};
}

void set_opened_files_poisoned_for_test(bool poisoned) {
  if (poisoned) opened().lock.poison();
  else opened().lock.clear_poison_for_test();
}

void reset_opened_files_for_test() {
  // Takes the raw mutex, so it also works on a poisoned lock and leaves the poison mark as it is.
  std::lock_guard lock(opened().lock.raw());
  opened().files.clear();
}

}  // namespace tw

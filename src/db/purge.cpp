/*
 * Wipes the local data of all users and ends on a guest scope. The scope lock is held from closing
 * the connection until the guest database is open, so no other holder of that lock sees the
 * half-deleted state. Deletion errors are only printed, and the later steps still run.
 */
#include "db/purge.hpp"

#include <atomic>
#include <iostream>

#include "core/globals.hpp"
#include "db/db_slot.hpp"
#include "db/guard.hpp"
#include "db/scope.hpp"

namespace tw::db {
namespace {

namespace fs = std::filesystem;

std::atomic<void (*)()> watcher_stopper{nullptr};

std::error_code remove_recursively(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

// Never freed, so it stays usable during static destruction.
PathRemover& remover() {
  static auto* r = new PathRemover(remove_recursively);
  return *r;
}

void remove_reporting(const fs::path& path) {
  std::error_code exists_ec;
  // symlink_status looks at the link itself, so a dangling link still gets removed.
  if (!fs::exists(fs::symlink_status(path, exists_ec))) return;
  if (auto ec = remover()(path); ec && ec != std::errc::no_such_file_or_directory)
    std::cerr << "[db] purge " << path.string() << ": " << ec.message() << '\n';
}

}  // namespace

void set_folder_watcher_stopper(void (*stop)()) { watcher_stopper.store(stop); }

void set_purge_remover_for_test(PathRemover r) { remover() = r ? std::move(r) : PathRemover(remove_recursively); }

Status purge_user_scope() {
  if (auto stop = watcher_stopper.load()) stop();
  auto& state = scope_state();
  std::lock_guard lock(state.scope_lock);
  // Must precede the deletions; a failure returns with the files untouched.
  if (auto r = install_connection(std::nullopt); !r) return r;
  set_current_scope(std::nullopt);
  if (auto root = data_root()) {
    for (const char* name : {"users", "files", "tarnwell.db", "tarnwell.db-wal", "tarnwell.db-shm"})
      remove_reporting(*root / name);
  }
  write_current_scope(std::nullopt);
  return open_scope_db_locked(kGuestScope);
}

}  // namespace tw::db

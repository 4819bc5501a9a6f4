#pragma once
// Process-wide state of the local store, shared by the guard, the scope switch and the purge. Never
// destroyed: detached background work may still reach it while the process exits.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/poison.hpp"
#include "db/sqlite.hpp"

namespace tw::db {

struct DbSlot {
  PoisonableMutex lock;
  std::optional<Connection> conn;
  // Counts every replacement of `conn`; changed only while `lock` is held (see scope_generation).
  std::atomic<std::uint64_t> generation{0};
};
DbSlot& db_slot();
// Replaces (or clears) the connection and moves the generation on; `slot.lock` must be held.
void replace_connection_locked(DbSlot& slot, std::optional<Connection> conn);

struct ScopeState {
  // Serialises opening, switching and purging; taken before the DB lock, never while holding it.
  std::mutex scope_lock;
  PoisonableSharedMutex files_lock;
  std::optional<std::filesystem::path> files_dir;
  PoisonableSharedMutex current_lock;
  std::optional<std::string> current_scope;
};
ScopeState& scope_state();

// Replaces (or clears) the open connection; the old one is closed while the lock is held.
// Fails with "db lock poisoned" and leaves everything as it was when the lock is poisoned.
Status install_connection(std::optional<Connection> conn);
void set_files_dir(std::optional<std::filesystem::path> dir);
void set_current_scope(std::optional<std::string> scope);

}  // namespace tw::db

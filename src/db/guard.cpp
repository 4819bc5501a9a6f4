/*
 * Hands out locked access to the one open connection and replaces it. Each replacement moves the
 * generation on, which lets db_guard_if_scope turn down work begun under an earlier connection. An
 * exception that unwinds through a guard poisons the lock, and later guards and installs then
 * fail.
 */
#include "db/guard.hpp"

#include "db/db_slot.hpp"

namespace tw::db {

DbSlot& db_slot() {
  static auto* slot = new DbSlot;
  return *slot;
}

ScopeState& scope_state() {
  static auto* state = new ScopeState;
  return *state;
}

DbGuard::~DbGuard() {
  // A moved-from guard owns no lock and so poisons nothing. lock_ is released only after this
  // body, so the mark is set while the lock is still held.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) db_slot().lock.poison();
}

Result<DbGuard> db_guard() {
  auto& slot = db_slot();
  std::unique_lock lock(slot.lock.raw());
  if (slot.lock.poisoned()) return fail(kDbLockPoisoned);
  if (!slot.conn) return fail(kDbNotInitialised);
  return DbGuard(std::move(lock), *slot.conn);
}

void replace_connection_locked(DbSlot& slot, std::optional<Connection> conn) {
  slot.conn = std::move(conn);
  slot.generation.fetch_add(1);
}

std::uint64_t scope_generation() { return db_slot().generation.load(); }

Result<DbGuard> db_guard_if_scope(std::uint64_t generation) {
  // A poisoned lock or a missing connection is reported before a changed scope.
  auto guard = db_guard();
  if (!guard) return guard;
  // The generation only moves under the guard's lock, so it stays put while the guard is held.
  if (scope_generation() != generation) return fail(kDbScopeChanged);
  return guard;
}

Status install_connection(std::optional<Connection> conn) {
  auto& slot = db_slot();
  std::unique_lock lock(slot.lock.raw());
  if (slot.lock.poisoned()) return fail(kDbLockPoisoned);
  replace_connection_locked(slot, std::move(conn));
  return {};
}

void set_files_dir(std::optional<std::filesystem::path> dir) {
  auto& s = scope_state();
  PoisonGuard g(s.files_lock);
  // With a poisoned lock the old value stays and the caller is not told.
  if (!g.poisoned()) s.files_dir = std::move(dir);
}

void set_current_scope(std::optional<std::string> scope) {
  auto& s = scope_state();
  PoisonGuard g(s.current_lock);
  if (!g.poisoned()) s.current_scope = std::move(scope);
}

void reset_db_for_test() {
  auto& slot = db_slot();
  {
    std::unique_lock lock(slot.lock.raw());
    slot.lock.clear_poison_for_test();
    // This moves the generation too, so numbers taken before the reset no longer match.
    replace_connection_locked(slot, std::nullopt);
  }
  set_files_dir(std::nullopt);
  set_current_scope(std::nullopt);
}

}  // namespace tw::db

#pragma once
// The one open connection of the process, reached only through `db_guard`. The guard is not
// re-entrant: while a thread holds it, it must not call anything that takes it again (kv_*, caches,
// queries, the quiz-score push).
#include <cstdint>
#include <exception>
#include <mutex>

#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace tw::db {

class DbGuard {
 public:
  DbGuard(DbGuard&& other) noexcept = default;
  DbGuard& operator=(DbGuard&&) = delete;
  ~DbGuard();
  Connection& conn() { return *conn_; }

 private:
  friend Result<DbGuard> db_guard();
  DbGuard(std::unique_lock<std::mutex> lock, Connection& conn)
      : lock_(std::move(lock)), conn_(&conn), exceptions_(std::uncaught_exceptions()) {}
  std::unique_lock<std::mutex> lock_;
  Connection* conn_;
  int exceptions_;
};

// "db lock poisoned" once a holder was released by an exception; "db not initialised" while no
// database is open.
Result<DbGuard> db_guard();

// Moves on with every scope switch, purge or close: whatever replaces the open database. A caller that
// fetched something for one user compares it, under the guard, before storing the result (kv_set_if_scope).
std::uint64_t scope_generation();

// db_guard, refused with "db scope changed" when the database open at `generation` is no longer the
// open one: a local write that follows a request never lands in the next user's database.
Result<DbGuard> db_guard_if_scope(std::uint64_t generation);
inline constexpr const char* kDbScopeChanged = "db scope changed";

// Runs one statement under the guard.
template <class... A>
Status guarded_execute(std::string_view sql, const A&... args) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  return guard->conn().execute(sql, args...);
}

// guarded_execute, but only while the database open at `generation` is still the open one; answers
// whether it ran. The generation moves only under the guard's lock, so it cannot change between the
// check and the statement.
template <class... A>
Result<bool> guarded_execute_if_scope(std::uint64_t generation, std::string_view sql, const A&... args) {
  auto guard = db_guard();
  if (!guard) return fail(std::move(guard.error()));
  if (scope_generation() != generation) return false;
  auto done = guard->conn().execute(sql, args...);
  if (!done) return fail(std::move(done.error()));
  return true;
}

inline constexpr const char* kDbLockPoisoned = "db lock poisoned";
inline constexpr const char* kDbNotInitialised = "db not initialised";

// Test seam: closes the database and heals a poisoned lock.
void reset_db_for_test();

}  // namespace tw::db

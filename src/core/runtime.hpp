#pragma once
// The blocking pool (HTTP, SQLite, files, PDF) and the task wrapper that turns a failed job into the
// runtime's failed-task text. Elastic: commands may hold a thread for minutes, so the pool grows on
// demand and reaps idle threads.
#include <cstdint>
#include <functional>
#include <string>

#include "core/result.hpp"

namespace tw {

// Runs `job` on a blocking-pool thread.
void spawn_blocking(std::function<void()> job);

// Runs `job` and turns an escaping exception into "task N panicked with message \"…\"" (or
// "task N panicked" when it carries no message). Allocation failure never reaches here: it ends the
// process.
template <class T>
Result<T> run_task(const std::function<Result<T>()>& job);

std::string task_panicked_text(std::uint64_t task, const std::string* message);
std::string task_cancelled_text(std::uint64_t task);
std::uint64_t next_task_id();

// Waits until every job handed to the pool so far (and the ones they started) has ended, or
// `timeout_ms` passed; answers whether the pool is idle. Used by tools and tests before exit.
bool wait_blocking_idle(int timeout_ms);

// Names the calling thread (cut to 15 bytes for the OS name).
void set_thread_name(const std::string& name);
// The full name given to the calling thread (empty when none).
const std::string& thread_name();

// Implementation of run_task, kept out of line so no header needs <exception> machinery.
Result<void> run_guarded(std::uint64_t task, const std::function<void()>& body);

template <class T>
Result<T> run_task(const std::function<Result<T>()>& job) {
  std::uint64_t id = next_task_id();
  Result<T> out = fail(std::string());
  auto guarded = run_guarded(id, [&] { out = job(); });
  if (!guarded) return fail(std::move(guarded.error()));
  return out;
}

}  // namespace tw

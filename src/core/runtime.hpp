#pragma once
// The blocking pool (HTTP, SQLite, files, PDF) and the task wrapper that turns a failed job into the
// runtime's failed-task text. Elastic: commands may hold a thread for minutes, so the pool grows on
// demand and reaps idle threads.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/limits.hpp"
#include "core/result.hpp"

namespace tw {

// Runs `job` on a blocking-pool thread.
void spawn_blocking(std::function<void()> job);

// Work a command starts that must begin only after the command's reply has reached the host, so the
// page sees the reply before the work's first event (stream readers). Inside a dispatched command the
// job is held until the dispatcher has handed the reply over; elsewhere it starts at once.
void spawn_after_reply(std::function<void()> job);

// The dispatcher's side of spawn_after_reply: while one lives on a thread, the jobs deferred there are
// collected; `release` (or the end of its life) hands them to the blocking pool.
class DeferredJobs {
 public:
  DeferredJobs();
  ~DeferredJobs();
  DeferredJobs(const DeferredJobs&) = delete;
  DeferredJobs& operator=(const DeferredJobs&) = delete;
  void release();

 private:
  friend void spawn_after_reply(std::function<void()> job);
  std::vector<std::function<void()>> jobs_;
  DeferredJobs* outer_;
  bool collecting_ = true;
};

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

// Starts `body` on a detached thread of its own with a stack of `stack_bytes` (std::thread cannot
// choose one); fails with the system's reason when the thread cannot be made.
Status spawn_detached_thread(std::function<void()> body, std::size_t stack_bytes = kThreadStackBytes);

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

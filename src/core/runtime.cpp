/*
 * Passes jobs to one shared blocking pool, at once or after a DeferredJobs on the calling thread
 * lets them go, and starts detached threads with a chosen stack size. Collectors nest through a
 * thread-local pointer, each remembering the one before it, so they must be released on their own
 * thread in reverse order of creation. Exceptions that escape a guarded job come back as error
 * text carrying the task's number.
 */
#include "core/runtime.hpp"

#include "core/blocking_pool.hpp"
#include "core/debug_quoted.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace tw {
namespace {

BlockingPool& pool() {
  static auto* p = new BlockingPool;  // never destroyed: detached workers outlive main
  return *p;
}

std::atomic<std::uint64_t> task_counter{0};

}  // namespace

void spawn_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

namespace {
thread_local DeferredJobs* deferring = nullptr;
}

DeferredJobs::DeferredJobs() : outer_(deferring) { deferring = this; }

DeferredJobs::~DeferredJobs() { release(); }

void DeferredJobs::release() {
  if (!collecting_) return;
  // Makes a second call do nothing, such as the destructor's after an explicit release.
  collecting_ = false;
  // Restored before the jobs are submitted, so later deferred work goes to the outer collector, or
  // straight to the pool when there is none.
  deferring = outer_;
  for (auto& job : jobs_) spawn_blocking(std::move(job));
  jobs_.clear();
}

void spawn_after_reply(std::function<void()> job) {
  if (deferring) deferring->jobs_.push_back(std::move(job));
  else spawn_blocking(std::move(job));
}

bool wait_blocking_idle(int timeout_ms) { return pool().wait_idle(timeout_ms); }

// The increment is atomic, so threads get distinct numbers; the first is 1.
std::uint64_t next_task_id() { return ++task_counter; }

std::string task_panicked_text(std::uint64_t task, const std::string* message) {
  // Null stands for a thrown value not derived from std::exception, which has no text to show.
  if (!message) return fmt::format("task {} panicked", task);
  return fmt::format("task {} panicked with message {}", task, debug_quoted(*message));
}

std::string task_cancelled_text(std::uint64_t task) { return fmt::format("task {} was cancelled", task); }

Result<void> run_guarded(std::uint64_t task, const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    std::string message = e.what();
    return fail(task_panicked_text(task, &message));
  } catch (...) {
    return fail(task_panicked_text(task, nullptr));
  }
}

namespace {
thread_local std::string current_thread_name;
}

Status spawn_detached_thread(std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int error = pthread_attr_setstacksize(&attr, stack_bytes);
  // pthread_create passes a single pointer, so the job moves to the heap; the new thread frees it,
  // or the failure path below does when no thread was made.
  auto* job = new std::function<void()>(std::move(body));
  pthread_t thread;
  if (error == 0)
    error = pthread_create(&thread, &attr, [](void* arg) -> void* {
      std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(arg));
      (*owned)();
      return nullptr;
    }, job);
  pthread_attr_destroy(&attr);
  if (error == 0) return {};
  delete job;
  // The pthread calls return their error code instead of setting errno.
  return fail(std::strerror(error));
}

void set_thread_name(const std::string& name) {
  current_thread_name = name;
  // Linux allows 16 bytes with the terminator and refuses longer names, so only the first 15 are
  // passed on.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

const std::string& thread_name() { return current_thread_name; }

}  // namespace tw

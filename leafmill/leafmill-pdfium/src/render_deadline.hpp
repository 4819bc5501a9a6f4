#pragma once
// The stop signal of one drawing: raised once the drawing thread has spent its time limit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace leafmill::pdfium {

// Raises the flag once the thread that made the deadline has used `limit` of processor time after
// its making. Processor time, not time passed: a busy machine stretches a drawing's wall time, and a
// page cut short by that would be kept as if it were the whole page.
class RenderDeadline {
 public:
  explicit RenderDeadline(std::chrono::milliseconds limit);
  ~RenderDeadline();
  RenderDeadline(const RenderDeadline&) = delete;
  RenderDeadline& operator=(const RenderDeadline&) = delete;
  std::shared_ptr<const std::atomic<bool>> flag() const { return cancel_; }

 private:
  std::chrono::nanoseconds used() const;

  std::shared_ptr<std::atomic<bool>> cancel_;
  clockid_t clock_ = CLOCK_MONOTONIC;
  std::chrono::nanoseconds start_{};
  std::mutex lock_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace leafmill::pdfium

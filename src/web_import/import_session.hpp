#pragma once
// What the reader-window and Quizlet imports share: the one-shot hand-over from the page to the
// waiting command, the wait's length, and which invocation owns the import window of a label.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tw::web_import {

// At most one value ever reaches the waiter: the first delivery wins, later ones are dropped.
template <class T>
class OneShot {
 public:
  // Answers whether `value` was taken; `on_accept` runs (under the slot's lock) only when it was.
  bool deliver(T value, const std::function<void()>& on_accept = {}) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    open_ = false;
    if (on_accept) on_accept();
    value_ = std::move(value);
    ready_.notify_all();
    return true;
  }
  // Waits until a value arrives or `timeout` passes.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool open_ = true;
  std::optional<T> value_;
};

// How long an import waits for its page (150 s; tests shorten it).
std::chrono::milliseconds page_wait();
void set_page_wait_for_test(std::chrono::milliseconds wait);

// The page scripts' tick interval in ms, or the given default (tests shorten it).
int page_tick_ms(int default_ms);
void set_page_tick_ms_for_test(int ms);
// The script text with its tick placeholder filled in.
std::string with_tick(std::string_view script, int default_ms);

// The import window of a label belongs to the invocation that built it last, until it is destroyed.
// Page events count only for their window's owner, and clean-up closes only its own window.
void claim_window(const std::string& label, const void* owner);
void release_window(const std::string& label, const void* owner);
bool owns_window(const std::string& label, const void* owner);

}  // namespace tw::web_import

#pragma once
// A page that takes paced events only when the test lets it: the headless host's record of every
// event, with what holds each paced event it has not taken yet kept here (see core/event_window.hpp).
// Header only: tests that use it link tw_shell.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/headless_host.hpp"

namespace tw::test {

class SlowPage : public HeadlessHost {
 public:
  ~SlowPage() override { stall(); }
  void emit_text_held(std::string_view event, JsonText payload, std::shared_ptr<const void> held) override {
    emit_text(event, payload);
    std::lock_guard lock(mutex_);
    untaken_.push_back(std::move(held));
    untaken_bytes_ += payload.text.size();
    sizes_.push_back(payload.text.size());
    most_untaken_ = std::max(most_untaken_, untaken_.size());
    most_untaken_bytes_ = std::max(most_untaken_bytes_, untaken_bytes_);
    changed_.notify_all();
  }
  // From now on a page thread takes the events one by one, oldest first.
  void start_taking() {
    taker_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        if (!changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !untaken_.empty(); })) continue;
        auto taken = take_oldest_locked();
        lock.unlock();
        taken.reset();
        lock.lock();
      }
    });
  }
  // The page takes nothing more until start_taking; the most counted from here on.
  void stall() {
    if (taker_.joinable()) {
      taker_.request_stop();
      taker_.join();
    }
    std::lock_guard lock(mutex_);
    most_untaken_ = untaken_.size();
    most_untaken_bytes_ = untaken_bytes_;
  }
  // Waits until `n` events wait untaken.
  bool wait_untaken(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return untaken_.size() >= n; });
  }
  std::size_t most_untaken() {
    std::lock_guard lock(mutex_);
    return most_untaken_;
  }
  // The most wire bytes of paced events that waited untaken at one time.
  std::size_t most_untaken_bytes() {
    std::lock_guard lock(mutex_);
    return most_untaken_bytes_;
  }

 private:
  std::shared_ptr<const void> take_oldest_locked() {
    auto taken = std::move(untaken_.front());
    untaken_.pop_front();
    untaken_bytes_ -= sizes_.front();
    sizes_.pop_front();
    return taken;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<const void>> untaken_;
  std::deque<std::size_t> sizes_;  // the wire bytes of each untaken event
  std::size_t untaken_bytes_ = 0;
  std::size_t most_untaken_ = 0, most_untaken_bytes_ = 0;
  std::jthread taker_;
};

// Installs a host for as long as it lives, and `after` again once it ends.
class InstalledHost {
 public:
  InstalledHost(Host& host, Host* after) : after_(after) { set_host(&host); }
  ~InstalledHost() { set_host(after_); }
  InstalledHost(const InstalledHost&) = delete;
  InstalledHost& operator=(const InstalledHost&) = delete;

 private:
  Host* after_;
};

}  // namespace tw::test

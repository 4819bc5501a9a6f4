#pragma once
// A channel for exactly one value between two threads: the sender sends once or is dropped, the
// receiver blocks until either happens. A sender dropped without sending closes the channel, so a job
// that is thrown away unrun still wakes whoever waits for its answer.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.hpp"

namespace tw {

inline constexpr const char* kClosedChannelText = "receiving on a closed channel";

namespace one_shot_detail {
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;
};
}  // namespace one_shot_detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<one_shot_detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Hands the value over; the sender is spent afterwards.
  void send(T value) && {
    auto slot = std::move(slot_);
    if (!slot) return;
    {
      std::lock_guard lock(slot->mutex);
      slot->value.emplace(std::move(value));
      slot->closed = true;
    }
    slot->ready.notify_all();
  }

 private:
  void close() {
    auto slot = std::move(slot_);
    if (!slot) return;
    {
      std::lock_guard lock(slot->mutex);
      slot->closed = true;
    }
    slot->ready.notify_all();
  }
  std::shared_ptr<one_shot_detail::Slot<T>> slot_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  // Waits for the value; kClosedChannelText when the sender went without sending.
  Result<T> receive() {
    std::unique_lock lock(slot_->mutex);
    slot_->ready.wait(lock, [&] { return slot_->closed; });
    if (!slot_->value) return fail(kClosedChannelText);
    T value = std::move(*slot_->value);
    slot_->value.reset();
    return value;
  }

 private:
  std::shared_ptr<one_shot_detail::Slot<T>> slot_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot_channel() {
  auto slot = std::make_shared<one_shot_detail::Slot<T>>();
  return {OneShotSender<T>(slot), OneShotReceiver<T>(slot)};
}

}  // namespace tw

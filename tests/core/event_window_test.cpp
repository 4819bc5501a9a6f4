#include "core/event_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/host.hpp"
#include "json/json.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A page that takes no event until the test says so: it keeps what holds each one.
class HoldingHost : public Host {
 public:
  void emit_text(std::string_view, const JsonText&) override {}
  void emit_text_held(std::string_view, const JsonText& payload, std::shared_ptr<const void> held) override {
    std::lock_guard lock(mutex_);
    sizes_.push_back(payload.text.size());
    holds_.push_back(std::move(held));
    changed_.notify_all();
  }
  // Waits until `n` events have arrived; answers how many have.
  std::size_t wait_arrived(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return sizes_.size() >= n; });
    return sizes_.size();
  }
  void take_oldest() {
    std::shared_ptr<const void> taken;
    std::lock_guard lock(mutex_);
    taken = std::move(holds_.front());
    holds_.pop_front();
  }
  std::vector<std::size_t> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

  void show_main_window() override {}
  std::optional<std::string> save_file_dialog(const SaveDialogRequest&) override { return std::nullopt; }
  Result<std::optional<std::filesystem::path>> pick_folder(const std::optional<std::filesystem::path>&) override {
    return std::optional<std::filesystem::path>();
  }
  Status show_notification(std::string_view, std::string_view) override { return {}; }
  NotificationPermission notification_permission() override { return NotificationPermission::Granted; }
  Result<NotificationPermission> request_notification_permission() override { return NotificationPermission::Granted; }
  Status queue_raster_post(std::string_view, RasterBufferPost) override { return {}; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::size_t> sizes_;
  std::deque<std::shared_ptr<const void>> holds_;
};

TEST(EventWindow, SenderWaitsWhileTheWindowIsFullByCountOrBytesAndGoesOnAsThePageTakes) {
  struct Case {
    const char* name;
    std::size_t max_events, max_bytes;
    std::vector<std::size_t> sizes;  // payload bytes, in the order sent
    std::size_t at_once;             // how many leave before the page takes any
  };
  const Case cases[] = {
      {"by count", 3, 1000, {10, 10, 10, 10, 10}, 3},
      {"by bytes", 10, 100, {40, 40, 40, 40}, 2},
      {"a large one goes alone", 10, 100, {500, 10, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingHost host;
    set_host(&host);
    EventWindow window(c.max_events, c.max_bytes);
    std::thread sender([&] {
      for (std::size_t size : c.sizes) window.emit("e", std::string(size - 2, 'x'));  // a JSON string: 2 quotes
    });
    EXPECT_EQ(host.wait_arrived(c.at_once), c.at_once);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(host.sizes().size(), c.at_once);
    // Each event the page takes lets more go.
    for (std::size_t arrived = c.at_once; arrived < c.sizes.size();) {
      host.take_oldest();
      std::size_t now = host.wait_arrived(arrived + 1);
      ASSERT_GT(now, arrived);
      arrived = now;
    }
    sender.join();
    EXPECT_EQ(host.sizes(), c.sizes);
    set_host(nullptr);
  }
}

}  // namespace
}  // namespace tw

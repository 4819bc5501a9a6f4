#include "core/event_window.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/host.hpp"
#include "json/json.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

// A page that takes no event until the test says so: it keeps what holds each one. It listens to
// every event, or to those given.
class HoldingHost : public Host {
 public:
  void emit_text(std::string_view, const JsonText&) override {}
  void listen_only(std::set<std::string, std::less<>> events) { listened_ = std::move(events); }
  bool listens_to(std::string_view event) const override { return !listened_ || listened_->contains(event); }
  void emit_text_held(std::string_view, JsonText payload, std::shared_ptr<const void> held) override {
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
  std::optional<std::set<std::string, std::less<>>> listened_;
};

// A JSON string whose wire text is `size` bytes (its two quotes included).
nlohmann::json payload_of(std::size_t size) { return std::string(size - 2, 'x'); }
// What the host holds for it: the wire text and the value.
std::size_t cost_of(std::size_t size) { return size + json_footprint(payload_of(size)); }

TEST(EventWindow, SenderWaitsWhileTheWindowIsFullByCountOrBytesAndGoesOnAsThePageTakes) {
  struct Case {
    const char* name;
    std::size_t max_events, max_bytes;
    std::vector<std::size_t> sizes;  // payload bytes, in the order sent
    std::size_t at_once;             // how many leave before the page takes any
  };
  const std::size_t unit = cost_of(40);
  const Case cases[] = {
      {"by count", 3, 1000 * unit, {10, 10, 10, 10, 10}, 3},
      {"by bytes", 10, 2 * unit + unit / 2, {40, 40, 40, 40}, 2},
      {"a large one goes alone", 10, 2 * unit, {500, 10, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldingHost host;
    set_host(&host);
    EventWindow window(PageBound::No, c.max_events, c.max_bytes);
    std::thread sender([&] {
      for (std::size_t size : c.sizes) window.emit("e", payload_of(size));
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

// An event the page does not listen to is dropped before its text is written and never reaches the
// host, while the events the page listens to go on in order.
TEST(EventWindow, EventThePageDoesNotListenToIsDroppedUnwritten) {
  HoldingHost host;
  host.listen_only({"heard"});
  set_host(&host);
  EventWindow window;
  for (std::size_t size : {10, 20, 30, 40}) window.emit(size % 20 == 0 ? "heard" : "unheard", payload_of(size));
  EXPECT_EQ(host.sizes(), (std::vector<std::size_t>{20, 40}));
  set_host(nullptr);
}

// Sends `sizes` on a thread of its own; `done` is ready once each has gone (or been dropped).
std::future<void> send_all(EventWindow& window, std::vector<std::size_t> sizes) {
  return std::async(std::launch::async, [&window, sizes] {
    for (std::size_t size : sizes) window.emit("e", payload_of(size));
  });
}

constexpr std::size_t kWide = std::size_t{1} << 40;  // an own window that never holds a sender back

// A holding page installed, and a budget of all senders of kBudget, for as long as it lives.
constexpr std::size_t kBudget = 1 << 20;
struct BudgetedPage {
  BudgetedPage() {
    set_host(&host);
    set_event_budget_for_test(kBudget);
  }
  ~BudgetedPage() {
    set_event_budget_for_test(std::nullopt);
    set_host(nullptr);
  }
  HoldingHost host;
};

TEST(EventWindow, AllSendersShareOneBudgetWithTheRecordsReadersHold) {
  BudgetedPage page;
  HoldingHost& host = page.host;
  EventWindow reader(PageBound::No, 10, kWide), first(PageBound::No, 10, kWide), second(PageBound::No, 10, kWide);
  // A reader's record leaves room for one event of either sender: the other's waits for it to be taken.
  const std::size_t cost = cost_of(1000);
  reader.hold(kBudget - cost - cost / 2);
  auto a = send_all(first, {1000});
  EXPECT_EQ(host.wait_arrived(1), 1u);
  auto b = send_all(second, {1000});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host.sizes().size(), 1u);
  host.take_oldest();
  EXPECT_EQ(host.wait_arrived(2), 2u);
  a.get();
  b.get();
  host.take_oldest();

  // A reader holding the whole budget: another sender's events go one at a time (nothing else on its
  // way), and freely again once the reader lets go.
  reader.hold(kBudget);
  auto c = send_all(first, {10, 10, 10, 10});
  EXPECT_EQ(host.wait_arrived(3), 3u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host.sizes().size(), 3u);
  host.take_oldest();
  EXPECT_EQ(host.wait_arrived(4), 4u);
  reader.hold(0);
  EXPECT_EQ(host.wait_arrived(6), 6u);
  c.get();
  for (int i = 0; i < 3; ++i) host.take_oldest();
}

// What senders say they may add is counted as each is let on, so two let on one after the other
// cannot both take room the budget has for one; the second goes once the first has said what it holds.
TEST(EventWindow, RoomToGrowIsCountedAsItIsLetOn) {
  BudgetedPage page;
  HoldingHost& host = page.host;
  EventWindow sender(PageBound::No, 10, kWide), first(PageBound::No, 10, kWide), second(PageBound::No, 10, kWide);
  // An event on its way, so that no sender is let past the budget.
  auto sent = send_all(sender, {1000});
  ASSERT_EQ(host.wait_arrived(1), 1u);
  const std::size_t on_its_way = event_budget_counted_for_test();

  EXPECT_TRUE(first.wait_for_room(kBudget / 2));
  EXPECT_EQ(event_budget_counted_for_test(), on_its_way + kBudget / 2);
  auto grown = std::async(std::launch::async, [&] { return second.wait_for_room(kBudget / 2); });
  EXPECT_EQ(grown.wait_for(100ms), std::future_status::timeout);
  first.hold(1000);  // what it grew by, in the end
  EXPECT_TRUE(grown.get());
  EXPECT_EQ(event_budget_counted_for_test(), on_its_way + 1000 + kBudget / 2);

  first.hold(0);
  second.hold(0);
  sent.get();
  host.take_oldest();
}

TEST(EventWindow, SendersOfAPageThatHasLeftEndWhileOthersGoOn) {
  HoldingHost host;
  set_host(&host);
  EventWindow of_page(PageBound::Yes, 1, kWide), of_none(PageBound::No, 1, kWide);
  auto paged = send_all(of_page, {10, 11});
  auto other = send_all(of_none, {12, 13});
  EXPECT_EQ(host.wait_arrived(2), 2u);
  EXPECT_EQ(paged.wait_for(100ms), std::future_status::timeout);  // its own window is full

  page_left();
  // Its wait ends with nothing taken, and what it sends from now on is dropped.
  EXPECT_EQ(paged.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(of_page.wait_for_room());
  of_page.emit("e", payload_of(14));
  EXPECT_EQ(other.wait_for(100ms), std::future_status::timeout);
  // The other sender still waits for the page, and goes on as it takes.
  host.take_oldest();
  host.take_oldest();
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  // A sender that begins now belongs to the page shown now.
  EventWindow of_new_page(PageBound::Yes, 1, kWide);
  EXPECT_TRUE(of_new_page.wait_for_room());
  of_new_page.emit("e", payload_of(15));
  EXPECT_EQ(host.wait_arrived(4), 4u);
  auto sizes = host.sizes();
  EXPECT_EQ(std::set<std::size_t>(sizes.begin(), sizes.begin() + 2), (std::set<std::size_t>{10, 12}));
  EXPECT_EQ(std::vector<std::size_t>(sizes.begin() + 2, sizes.end()), (std::vector<std::size_t>{13, 15}));
  set_host(nullptr);
}

}  // namespace
}  // namespace tw

// Replies of many service commands at once share one budget: a reply's share is held from the moment
// its body has been read until the host lets go of the reply, so with the budget spent the next reply
// waits before it is parsed.
#include "core/reply_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/globals.hpp"
#include "core/runtime.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "shell/dispatcher.hpp"
#include "support/fake_service.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

Result<nlohmann::json> large_list(const Args&) { return net::api_request_json("GET", "/list", nullptr, false); }
constexpr CommandDef kLargeList[] = {{"large_list", Mode::Async, large_list}};

TEST(ReplyBudget, ManyLargeRepliesAtOnceArePassedOnOneByOneWhileTheHostHoldsThem) {
  test::FakeService svc;
  set_api_base_url(svc.base_url());
  // About 1 MiB of small numbers: what its parse may make is past the budget by itself.
  std::string body = "[7";
  while (body.size() < (std::size_t{1} << 20)) body += ",7";
  body += "]";
  svc.on("GET", "/list", test::Reply::text(200, body, "application/json"));
  set_reply_budget_for_test(std::size_t{4} << 20);

  // The host: keeps each reply, with what it holds of the budget, until the test lets go of it.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<Reply, std::shared_ptr<const void>>> kept;
  const Dispatcher dispatcher(kLargeList);
  constexpr std::size_t kCalls = 8;
  for (std::size_t n = 0; n < kCalls; ++n) {
    Call call;
    call.command = "large_list";
    call.resolve = [&](Reply reply) {
      std::lock_guard lock(mutex);
      kept.emplace_back(std::move(reply), reply_shares_here());
      arrived.notify_all();
    };
    ASSERT_TRUE(dispatcher.dispatch(call));
  }

  for (std::size_t taken = 0; taken < kCalls; ++taken) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 60s, [&] { return !kept.empty(); }));
    // No other reply is parsed while this one is held, however long it is held.
    arrived.wait_for(lock, 300ms, [&] { return kept.size() > 1; });
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(kept.front().first) << kept.front().first.error();
    EXPECT_EQ(std::get<nlohmann::json>(*kept.front().first).size(), body.size() / 2);
    EXPECT_GT(reply_bytes_held(), body.size());
    kept.clear();
  }
  EXPECT_TRUE(wait_blocking_idle(60000));
  EXPECT_EQ(reply_bytes_held(), 0u);
  set_reply_budget_for_test(std::nullopt);
}

}  // namespace
}  // namespace tw

// Want lists and the one road out of a session, on sessions whose pool work the test holds: the
// test stands in for the collector by delivering outcomes itself.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "json/json.hpp"
#include "support/command_calls.hpp"
#include "viewer/raster_sessions.hpp"
#include "viewer/raster_wait.hpp"
#include "viewer/viewer_commands.hpp"
#include "viewer_test_support.hpp"

namespace tw::viewer {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kId = 900;

// Wants for the same page made here share one key whatever their visibility, which several tests
// below rely on.
Want page(std::uint64_t number, bool visible = true) { return make_want(number, 65536, std::nullopt, visible, false); }

using test::rendered;

// Holds one session under a fixed id and reads its state directly, so a test can check both what a
// caller is told and what the session still keeps.
class Waits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(raster_session_insert(kId, "held.pdf", session)); }
  void TearDown() override { close_every_raster_session_for_test(); }

  std::string command(std::string_view name, const nlohmann::json& args) {
    return tw::test::call_text(viewer_commands(), name, args);
  }
  // Gives the pages in list order, with repeats, so the tests can check where a want was added.
  std::vector<std::uint64_t> listed_pages() {
    std::lock_guard guard(session->state_lock.raw());
    std::vector<std::uint64_t> pages;
    for (const auto& want : session->state.wants) pages.push_back(leafmill::page_number(want.key));
    return pages;
  }
  std::uint64_t stored() {
    std::lock_guard guard(session->state_lock.raw());
    return session->state.stored_bytes;
  }
  // A failed assertion here is recorded and leaves this helper only; the calling test goes on.
  void until_listed(const Want& want) { ASSERT_TRUE(test::until_listed(*session, want.key)); }
  // The outcome as a short text: "ready WxH ms bytes", "failed TEXT", "gone" or "err TEXT".
  static std::string text(const Result<RasterWaitOutcome>& outcome) {
    if (!outcome) return "err " + outcome.error();
    if (auto* ready = std::get_if<RasterReady>(&*outcome))
      return fmt::format("ready {}x{} {}ms {}", ready->width, ready->height, ready->millis, ready->pixels.size());
    if (auto* failed = std::get_if<RasterFailed>(&*outcome)) return "failed " + failed->message;
    return "gone";
  }

  // The budget is 1000 bytes. At four bytes a pixel a raster of 10 by 20 takes 800, so one fits
  // and a second of 10 by 10 does not.
  std::shared_ptr<RasterSession> session = test::held_session(4, 1000);
};

TEST_F(Waits, TheWantCommandDropsPageZeroAndTagZeroAndRefusesUnreadableLists) {
  EXPECT_EQ(command("pdf_raster_want", {{"id", kId}, {"wanted", nlohmann::json::parse("[[0,65536],[3,0],[2,65536]]")}}), "ok null");
  EXPECT_EQ(listed_pages(), std::vector<std::uint64_t>{2});
  // One unreadable entry refuses the whole list: page 4 is not taken over, and the list from
  // before stays.
  EXPECT_EQ(command("pdf_raster_want", {{"id", kId}, {"wanted", nlohmann::json::parse("[[4,65536],[5]]")}}),
            "err invalid args `wanted` for command `pdf_raster_want`: invalid length 1, expected struct Want with 5 elements");
  EXPECT_EQ(command("pdf_raster_want", {{"id", kId}, {"wanted", {{"page", 1}}}}).rfind("err invalid args `wanted`", 0), 0u);
  EXPECT_EQ(listed_pages(), std::vector<std::uint64_t>{2});
  // Wants for an unknown session are ignored without an error, while a missing id is refused.
  EXPECT_EQ(command("pdf_raster_want", {{"id", 77}, {"wanted", nlohmann::json::array()}}), "ok null");
  EXPECT_EQ(command("pdf_raster_want", {{"wanted", nlohmann::json::array()}}).rfind("err invalid args `id`", 0), 0u);
}

TEST_F(Waits, AKeptResultIsHandedOutAtOnceAndItsWantsLeave) {
  // Page 1 is listed twice with different visibility. One result answers both entries, and taking
  // it removes both, leaving page 2.
  raster_set_wants(*session, {page(1), page(2), page(1, false)});
  ASSERT_TRUE(session->deliver(rendered(page(1), 10, 20)));
  EXPECT_EQ(stored(), 800u);
  EXPECT_EQ(text(raster_wait(kId, page(1, false))), "ready 10x20 7ms 800");
  EXPECT_EQ(listed_pages(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(stored(), 0u);
}

TEST_F(Waits, AFailedRenderIsConsumedLikeASuccess) {
  raster_set_wants(*session, {page(1)});
  // The failure is kept until someone asks for it; the first wait takes it and its want leaves the
  // list.
  ASSERT_TRUE(session->deliver(leafmill::message_outcome("the page could not be drawn", page(1).key)));
  EXPECT_EQ(text(raster_wait(kId, page(1))), "failed the page could not be drawn");
  EXPECT_TRUE(listed_pages().empty());
}

TEST_F(Waits, AnUnlistedWantIsAppendedAndAWaiterSeesItsResultOrItsRemoval) {
  raster_set_wants(*session, {page(1)});
  auto waiter = std::async(std::launch::async, [] { return text(raster_wait(kId, page(3, false))); });
  // The waiter asked with visibility false and this want says true; they match because the key
  // leaves visibility out.
  until_listed(page(3));
  // The waiter's want goes behind the ones already listed, so it does not displace them.
  EXPECT_EQ(listed_pages(), (std::vector<std::uint64_t>{1, 3}));
  ASSERT_TRUE(session->deliver(rendered(page(3), 2, 2)));
  EXPECT_EQ(waiter.get(), "ready 2x2 7ms 16");

  auto gone = std::async(std::launch::async, [] { return text(raster_wait(kId, page(4))); });
  until_listed(page(4));
  // The empty list takes away the want the thread is waiting for, and that ends its wait at once
  // with "gone" and not with a timeout.
  EXPECT_EQ(command("pdf_raster_want", {{"id", kId}, {"wanted", nlohmann::json::array()}}), "ok null");
  EXPECT_EQ(gone.get(), "gone");
}

TEST_F(Waits, ATimedOutWantStaysListedAndItsLaterResultIsKept) {
  // Nothing is delivered, so the short limits run out. The want stays listed, which is why the
  // result below is still accepted and kept for the next wait.
  EXPECT_EQ(text(raster_wait(kId, page(5), WaitLimits{30ms, 10ms})), "err timed out");
  EXPECT_EQ(listed_pages(), std::vector<std::uint64_t>{5});
  ASSERT_TRUE(session->deliver(rendered(page(5), 1, 1)));
  EXPECT_EQ(text(raster_wait(kId, page(5))), "ready 1x1 7ms 4");
}

TEST_F(Waits, ClosedUnknownAndNeverScheduledWants) {
  // Page 0 and tag 0 never reach the list, so no result could come; the wait answers at once even
  // though the session is open.
  EXPECT_EQ(text(raster_wait(kId, make_want(0, 65536))), "gone");
  EXPECT_EQ(text(raster_wait(kId, make_want(1, 0))), "gone");
  EXPECT_TRUE(listed_pages().empty());
  EXPECT_EQ(text(raster_wait(12345, page(1))), "err no such document");
  raster_set_wants(*session, {page(1)});
  ASSERT_TRUE(session->deliver(rendered(page(1), 1, 1)));
  EXPECT_EQ(command("pdf_raster_close", {{"id", kId}}), "ok null");
  // The fixture still owns the session, so its state can be read after the close, which has
  // emptied both the results and the list.
  EXPECT_EQ(stored(), 0u);
  EXPECT_TRUE(listed_pages().empty());
  // Closing an id that is already closed is not an error.
  EXPECT_EQ(command("pdf_raster_close", {{"id", kId}}), "ok null");
  EXPECT_EQ(text(raster_wait(kId, page(1))), "err no such document");
}

TEST_F(Waits, OnlyTheMainWebViewStartingALoadClosesSessions) {
  // The row that closes the session comes last, as the rows before it need the session to be open.
  const struct {
    const char* label;
    bool started;
    bool closes;
  } cases[] = {{"main", false, false}, {"pdf", true, false}, {"main", true, true}};
  for (const auto& c : cases) {
    close_all_raster_sessions(c.label, c.started);
    EXPECT_EQ(raster_session_get(kId) == nullptr, c.closes) << c.label << " " << c.started;
  }
}

TEST_F(Waits, APoisonedStateLockAnswersThePoisonText) {
  session->state_lock.poison();
  EXPECT_EQ(text(raster_wait(kId, page(1))), "err poisoned lock: another task failed inside");
  // With the lock poisoned the new list is dropped silently, and the delivery below reports false.
  raster_set_wants(*session, {page(1)});
  EXPECT_FALSE(session->deliver(rendered(page(1), 1, 1)));
  session->state_lock.clear_poison_for_test();
  // Still empty after the poison is cleared: neither the wait nor the new list added anything.
  EXPECT_TRUE(listed_pages().empty());
}

TEST_F(Waits, AResultOverTheBudgetHoldsItsWantBackUntilBytesAreFreed) {
  raster_set_wants(*session, {page(1), page(2)});
  ASSERT_TRUE(session->deliver(rendered(page(1), 10, 20)));  // 800 of 1000 bytes
  ASSERT_TRUE(session->deliver(rendered(page(2), 10, 10)));  // 400 more: over the budget
  // 800 + 400 = 1200 is over 1000, so the second result is not stored, although its delivery
  // returned true.
  EXPECT_EQ(stored(), 800u);
  {
    // The inner scope gives the lock back before `raster_wait` below, which takes the same lock.
    std::lock_guard guard(session->state_lock.raw());
    // Page 2 is still wanted but gets no job: rendering it again now would run into the same full
    // budget.
    EXPECT_TRUE(plan_raster_jobs(session->state, session->threads).empty());
  }
  EXPECT_EQ(text(raster_wait(kId, page(1))), "ready 10x20 7ms 800");
  std::lock_guard guard(session->state_lock.raw());
  ASSERT_EQ(plan_raster_jobs(session->state, session->threads).size(), 1u);
  // Taking page 1 has freed its 800 bytes, so page 2 is planned again. Planning alone changes
  // nothing, as the second call gives the same job.
  EXPECT_EQ(plan_raster_jobs(session->state, session->threads)[0], page(2).key);
}

TEST_F(Waits, ReplacingTheListFreesHeldBackWantsAndDropsUnwantedResults) {
  raster_set_wants(*session, {page(1), page(2)});
  // 100 * 100 * 4 = 40000 bytes exceed the whole budget, so page 2 is held back even with nothing
  // stored.
  ASSERT_TRUE(session->deliver(rendered(page(2), 100, 100)));
  ASSERT_TRUE(session->deliver(rendered(page(1), 10, 10)));
  // Page 1 is no longer wanted, so its 400 stored bytes go. Page 2 loses its hold with the new
  // list and can be planned once more.
  raster_set_wants(*session, {page(2)});
  EXPECT_EQ(stored(), 0u);
  std::lock_guard guard(session->state_lock.raw());
  EXPECT_EQ(plan_raster_jobs(session->state, session->threads).size(), 1u);
}

}  // namespace
}  // namespace tw::viewer

// A stream that floods records keeps pace with the page: no more than the window of its events waits
// to be taken there, its reading stops while the page takes nothing, and every record still arrives,
// in order, with the stream's own end last.
#include <gmock/gmock.h>

#include <fmt/format.h>

#include <thread>

#include "chat_fixture.hpp"
#include "net/event_stream.hpp"
#include "support/slow_page.hpp"

namespace tw::chat::testing {
namespace {

using nlohmann::json;
using test::Reply;
using namespace std::chrono_literals;

using test::SlowPage;

class StreamPace : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    set_host(&page);
  }
  void TearDown() override {
    page.start_taking();  // a failed case must not leave its stream waiting
    ChatTest::TearDown();
  }
  // The events from `from` on, once there are `n` of them.
  std::vector<RecordedEvent> wait_for_events(std::size_t from, std::size_t n) {
    auto end = std::chrono::steady_clock::now() + 60s;
    while (page.events().size() < from + n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    auto all = page.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  SlowPage page;
};

constexpr int kRecords = 3000;

std::string flood() {
  std::string body;
  for (int n = 0; n < kRecords; ++n) body += fmt::format("event: part\ndata: {{\"n\":{}}}\n\n", n);
  return body;
}

TEST_F(StreamPace, AFloodWaitsForThePageAndDeliversEveryRecordInOrderWithItsEndLast) {
  struct Case {
    const char* name;
    Reply reply;
    const char* last;  // in the last event: the stream's own end (its done record, a break-off or a cut-off)
  };
  std::string records = flood();
  svc.on("GET", "/library/untagged", Reply::json(200, json::array({"u"})));
  Case cases[] = {
      {"done", Reply::text(200, records + "event: done\ndata: {}\n\n", "text/event-stream"), R"("event":"done")"},
      {"break-off", Reply::text(200, records + "x", "text/event-stream").cut_off_after(records.size()),
       R"("error":"transfer closed)"},
      {"cut-off", Reply::text(200, records, "text/event-stream"),
       R"("error":"The reply was cut off before it finished.")"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    page.stall();
    std::size_t before = page.events().size();
    svc.on("POST", "/modules/m/assignment/stream", c.reply);
    ASSERT_TRUE(page.call("assignment_stream", {{"streamId", "a1"}, {"moduleId", "m"},
                                                {"assignmentDocIds", json::array()}, {"rubricDocIds", json::array()}}));

    // The page takes nothing: the stream stops at its window and reads no further.
    ASSERT_TRUE(page.wait_untaken(kMaxSenderEventsWaiting));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(page.events().size() - before, kMaxSenderEventsWaiting);
    // Meanwhile the program answers other commands.
    auto other = page.call("list_untagged");
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(std::get<json>(*other), json::array({"u"}));

    page.start_taking();
    auto events = wait_for_events(before, kRecords + 1);
    wait_blocking_idle(20000);
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kRecords + 1));
    for (int n = 0; n < kRecords; ++n) {
      ASSERT_EQ(events[n].name, "assignment-stream");
      ASSERT_EQ(events[n].payload_text, fmt::format(R"({{"data":{{"n":{}}},"event":"part","streamId":"a1"}})", n));
    }
    EXPECT_EQ(events.back().name, "assignment-stream");
    EXPECT_THAT(events.back().payload_text, ::testing::HasSubstr(c.last));
    EXPECT_LE(page.most_untaken(), kMaxSenderEventsWaiting);
  }
}

}  // namespace
}  // namespace tw::chat::testing

// The event-stream reader against the fake service: the request it sends, the one refresh on 401,
// which statuses are streams, the per-read time-out, the line and record rules, and the error object.
#include "json/json.hpp"
#include "net/event_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/event_window.hpp"
#include "core/runtime.hpp"
#include "net/event_records.hpp"
#include "net/tokens.hpp"
#include "net_fixture.hpp"
#include "support/slow_page.hpp"

namespace tw::net {
namespace {

using nlohmann::json;
using test::Reply;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A kind that passes every record on as "t-record" and finishes on "done" or "error".
void record_everything(StreamContext& stream, std::string_view event, StreamRecord record) {
  if (event == "done" || event == "error") stream.finished = true;
  emit("t-record", {{"event", event}, {"data", record.data()}});
}
constexpr StreamKind kRecording{"t-error", &record_everything, RefusalText::Readable, &common_failure_payload,
                                &common_cut_off_payload};

Reply sse(int status, std::string body) { return Reply::text(status, std::move(body), "text/event-stream"); }

class EventStream : public NetTest {
 protected:
  // Runs a stream of the recording kind to its end; answers its events as compact JSON lines.
  std::vector<std::string> run(const json& body = json::object()) {
    std::size_t before = host.events().size();
    read_event_stream(kRecording, {"s9", "/stream", body, json::object(), 0});
    std::vector<std::string> out;
    auto events = host.events();
    for (std::size_t i = before; i < events.size(); ++i) out.push_back(events[i].name + " " + events[i].payload_text);
    return out;
  }
};

TEST_F(EventStream, RequestHeadersAreExactlyTheStreamOnes) {
  svc.on("POST", "/stream", sse(200, "event: done\ndata: 1\n\n"));
  run({{"b", 1}, {"a", "x"}});
  ASSERT_TRUE(store_access_token("tok"));
  run();
  auto sent = svc.requests_to("POST", "/stream");
  ASSERT_EQ(sent.size(), 2u);
  auto own_headers = [](const test::Recorded& r) {
    std::vector<std::string> names;
    for (const auto& n : r.header_names())
      if (n != "Host" && n != "Content-Length") names.push_back(n);
    return names;
  };
  EXPECT_THAT(own_headers(sent[0]), ElementsAre("Content-Type", "Accept"));
  EXPECT_THAT(own_headers(sent[1]), ElementsAre("Content-Type", "Accept", "Authorization"));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent[0].body, R"({"a":"x","b":1})");
}

TEST_F(EventStream, Unauthorised401IsRefreshedOnceAndResentWithTheNewToken) {
  ASSERT_TRUE(store_access_token("old"));
  ASSERT_TRUE(store_refresh_token("r"));
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "new"}, {"refreshToken", "r2"}}));
  svc.on("POST", "/stream", std::vector<Reply>{Reply::json(401, {{"error", {{"message", "expired"}}}}),
                                               sse(200, "event: done\ndata: 1\n\n")});
  EXPECT_THAT(run(), ElementsAre(R"x(t-record {"data":"1","event":"done"})x"));
  auto sent = svc.requests_to("POST", "/stream");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer new");
}

TEST_F(EventStream, Second401IsReportedWithoutAThirdRequest) {
  ASSERT_TRUE(store_access_token("old"));
  ASSERT_TRUE(store_refresh_token("r"));
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "new"}}));
  svc.on("POST", "/stream", std::vector<Reply>{Reply::json(401, {{"error", {{"message", "first"}}}}),
                                               Reply::json(401, {{"error", {{"message", "second"}}}})});
  EXPECT_THAT(run(), ElementsAre(R"x(t-error {"error":"second (401)","streamId":"s9"})x"));
  EXPECT_EQ(svc.requests_to("POST", "/stream").size(), 2u);
  EXPECT_EQ(svc.requests_to("POST", "/auth/refresh").size(), 1u);
}

TEST_F(EventStream, FailedRefreshReportsTheFirst401) {
  svc.on("POST", "/stream", Reply::json(401, {{"error", {{"code", "auth"}, {"message", "signed out"}}}}));
  EXPECT_THAT(run(), ElementsAre(R"x(t-error {"error":"[auth] signed out (401)","streamId":"s9"})x"));
  EXPECT_EQ(svc.requests_to("POST", "/stream").size(), 1u);
}

TEST_F(EventStream, AnyTwoHundredIsAStreamAndRedirectionStatusesAreRefused) {
  struct Case {
    int status;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {200, {R"x(t-record {"data":"1","event":"done"})x"}},
      {299, {R"x(t-record {"data":"1","event":"done"})x"}},
      {204, {R"x(t-error {"error":"[internal] The reply was cut off before it finished.","streamId":"s9"})x"}},
      {300, {R"x(t-error {"error":"[no] moved (300)","streamId":"s9"})x"}},
      {304, {R"x(t-error {"error":"request failed (304)","streamId":"s9"})x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    if (c.status == 300) svc.on("POST", "/stream", Reply::json(300, {{"error", {{"code", "no"}, {"message", "moved"}}}}));
    else if (c.status == 204 || c.status == 304) svc.on("POST", "/stream", Reply::empty(c.status));
    else svc.on("POST", "/stream", sse(c.status, "event: done\ndata: 1\n\n"));
    EXPECT_EQ(run(), c.events);
  }
}

// The gaps sit far from the time-out on both sides, so a busy machine's scheduling delays decide nothing.
TEST_F(EventStream, SilencePastTheTimeOutFailsButSteadySendingDoesNot) {
  set_http_timeouts_for_test(std::chrono::seconds(10), std::chrono::milliseconds(1200));
  svc.on("POST", "/stream", Reply::chunked({"event: a\ndata: 1\n\n", "event: b\ndata: 2\n", "\n", "event: done\n",
                                            "data: 3\n\n"},
                                           std::chrono::milliseconds(150), "text/event-stream"));
  EXPECT_THAT(run(), ElementsAre(R"x(t-record {"data":"1","event":"a"})x", R"x(t-record {"data":"2","event":"b"})x",
                                 R"x(t-record {"data":"3","event":"done"})x"));

  svc.on("POST", "/stream", Reply::chunked({"event: a\ndata: 1\n\n", "event: done\ndata: 2\n\n"},
                                           std::chrono::milliseconds(3600), "text/event-stream"));
  EXPECT_THAT(run(), ElementsAre(R"x(t-record {"data":"1","event":"a"})x",
                                 R"x(t-error {"error":"operation timed out","streamId":"s9"})x"));
}

TEST_F(EventStream, AnEndlessLineEndsTheStreamWithItsErrorEvent) {
  // The rest follows a second later; the reader has stopped and closed the connection by then.
  svc.on("POST", "/stream", Reply::chunked({"event: a\ndata: 1\n\ndata: " + std::string(kMaxStreamLineBytes, 'x'),
                                            "\n\nevent: done\ndata: 2\n\n"},
                                           std::chrono::seconds(1), "text/event-stream"));
  EXPECT_THAT(run(), ElementsAre(R"x(t-record {"data":"1","event":"a"})x",
                                 R"x(t-error {"error":"stream line longer than 16777216 bytes","streamId":"s9"})x"));
}

TEST_F(EventStream, InsecureBaseUrlIsRefusedUnsent) {
  set_api_base_url("http://example.com");
  EXPECT_THAT(run(), ElementsAre(R"x(t-error {"error":"refused to send a request over an insecure connection: )x"
                                 R"(the API base URL must use https","streamId":"s9"})"));
}

// The line and record stage on its own, fed in pieces of `piece` bytes.
std::vector<std::string> split_bytewise(std::string_view body, std::string* error = nullptr, std::size_t piece = 1) {
  EventRecordSplitter splitter;
  std::vector<std::string> out;
  auto on_record = [&](std::string_view e, StreamRecord r) { out.push_back(std::string(e) + "|" + std::string(r.data())); };
  for (std::size_t at = 0; at < body.size(); at += piece)
    if (auto r = splitter.feed(body.substr(at, piece), on_record); !r) {
      if (error) *error = r.error();
      return out;
    }
  if (auto r = splitter.finish(on_record); !r && error) *error = r.error();
  return out;
}

// A kind that passes every record on through its stream's window.
void pace_everything(StreamContext& stream, std::string_view event, StreamRecord record) {
  if (event == "done") stream.finished = true;
  stream.events.emit("t-paced", {{"event", event}, {"data", record.data()}});
}
constexpr StreamKind kPaced{"t-error", &pace_everything, RefusalText::Readable, &common_failure_payload,
                            &common_cut_off_payload};

// Starts `streams` streams of `kind`, each sending one record of `record_bytes`, then "done".
void spawn_large_record_streams(test::FakeService& svc, const StreamKind& kind, std::size_t streams,
                                std::size_t record_bytes) {
  svc.on("POST", "/stream", sse(200, "data: " + std::string(record_bytes, 'r') + "\n\nevent: done\ndata: 1\n\n"));
  for (std::size_t n = 0; n < streams; ++n)
    spawn_event_stream(kind, {fmt::format("s{}", n), "/stream", json::object(), json::object(), 0});
}

TEST_F(EventStream, ManyOpenStreamsShareOneBudgetAndEndOnceTheirPageHasLeft) {
  test::SlowPage page;
  test::InstalledHost installed(page, &host);
  // Each stream's first record is large; together they are well past the budget.
  constexpr std::size_t kBudget = std::size_t{2} << 20, kStreams = 14, kRecordBytes = std::size_t{256} << 10;
  ASSERT_GT(kStreams * kRecordBytes, kBudget);
  set_event_budget_for_test(kBudget);
  spawn_large_record_streams(svc, kPaced, kStreams, kRecordBytes);

  // The page takes nothing: the streams stop once the budget is spent, not each after its own window.
  ASSERT_TRUE(page.wait_untaken(1));
  std::size_t arrived = 0;
  for (int quiet = 0; quiet < 10; ++quiet) {  // until nothing more has come for a while
    std::this_thread::sleep_for(100ms);
    if (page.events().size() != arrived) quiet = 0;
    arrived = page.events().size();
  }
  EXPECT_LE(page.most_untaken_bytes(), kBudget);
  EXPECT_LT(arrived, kStreams);

  // The page leaves: every stream ends although the page took none of their events, and none of them
  // sends another event.
  page_left();
  EXPECT_TRUE(wait_blocking_idle(60000));
  EXPECT_EQ(page.events().size(), arrived);
  set_event_budget_for_test(std::nullopt);
}

// A kind that passes every record on through its stream's window, and counts the readers that are
// handing a record on (building its event, or waiting for room to send it) at once.
std::atomic<int> handing_on{0}, most_handing_on{0};
void count_handing_on(StreamContext& stream, std::string_view event, StreamRecord record) {
  int now = ++handing_on;
  for (int most = most_handing_on; now > most && !most_handing_on.compare_exchange_weak(most, now);) {
  }
  pace_everything(stream, event, std::move(record));
  --handing_on;
}
constexpr StreamKind kCounted{"t-error", &count_handing_on, RefusalText::Readable, &common_failure_payload,
                              &common_cut_off_payload};

TEST_F(EventStream, AFinishedRecordIsCountedWithWhatHandingItOnMakesBeforeThatIsMade) {
  test::SlowPage page;
  test::InstalledHost installed(page, &host);
  // The records of all streams together fit the budget; with what handing each on makes, they do not.
  constexpr std::size_t kBudget = std::size_t{4} << 20, kStreams = 12, kRecordBytes = std::size_t{256} << 10;
  ASSERT_LE(kStreams * kRecordBytes, kBudget);
  ASSERT_LE(kStreams, kMaxOpenStreams);
  set_event_budget_for_test(kBudget);
  most_handing_on = 0;
  spawn_large_record_streams(svc, kCounted, kStreams, kRecordBytes);

  // The page takes nothing. One reader hands its large record on past the budget, since nothing else
  // is on its way; every other one waits with its record alone, before it builds anything of it. (The
  // first reader's small "done" may still fit beside it while the others have read little.)
  ASSERT_TRUE(page.wait_untaken(1));
  ASSERT_TRUE(svc.wait_for_requests(kStreams));
  std::this_thread::sleep_for(500ms);
  const auto events = page.events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.payload.value("data", "").size() == kRecordBytes; }), 1);
  EXPECT_EQ(most_handing_on, 1);

  page_left();
  EXPECT_TRUE(wait_blocking_idle(60000));
  EXPECT_EQ(handing_on, 0);
  set_event_budget_for_test(std::nullopt);
}

TEST_F(EventStream, StreamsPastTheMostOpenAtOnceAreRefusedUnsent) {
  svc.on("POST", "/held", Reply::stall_after_headers(200));
  for (std::size_t n = 0; n < kMaxOpenStreams; ++n)
    spawn_event_stream(kRecording, {fmt::format("h{}", n), "/held", json::object(), json::object(), 0});
  ASSERT_TRUE(svc.wait_for_requests(kMaxOpenStreams));

  EXPECT_THAT(run(), ElementsAre(std::string(R"(t-error {"error":")") + kTooManyStreams + R"(","streamId":"s9"})"));
  EXPECT_EQ(svc.requests().size(), kMaxOpenStreams);

  // Once those end, a stream opens again.
  svc.release_stalls();
  ASSERT_TRUE(wait_blocking_idle(60000));
  svc.on("POST", "/stream", sse(200, "event: done\ndata: 1\n\n"));
  EXPECT_THAT(run(), ElementsAre(R"(t-record {"data":"1","event":"done"})"));
}

TEST(EventRecords, LineAndRecordRules) {
  struct Case {
    const char* body;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"event: x\ndata: {\"a\":\ndata:  1}  \n\n", {"x|{\"a\":1}"}},
      {"data: 1\n\n", {"message|1"}},
      {"event: done\n\nevent: y\ndata: 2\n\n", {"y|2"}},
      {"event:\ndata: 3\n\n", {"|3"}},
      {"event: \xC2\xA0spaced\xE3\x80\x80\ndata:\t4\r\n\r\n", {"spaced|4"}},
      {"Data: 1\ndata : 2\n data: 3\nid: 4\nretry: 5\n: note\nEvent: z\n  \n\n", {}},
      {"data: a\rb\n\n", {"message|a\rb"}},
      {"event: last\ndata: 5", {"last|5"}},
      {"data: 1\n\n\n\ndata: 2\n\n", {"message|1", "message|2"}},
      {"data:   \ndata: 5\n\ndata:\n\ndata: 6\n\n", {"message|5", "message|6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(split_bytewise(c.body), c.records);
    EXPECT_EQ(split_bytewise(c.body, nullptr, 4096), c.records);
  }
}

TEST(EventRecords, LineThatIsNotUtf8FailsAndDropsTheRecordBeingBuilt) {
  std::string error;
  EXPECT_THAT(split_bytewise("data: 1\n\nevent: x\ndata: \xFF\n\n", &error), ElementsAre("message|1"));
  EXPECT_EQ(error, kStreamNotUtf8);
}

TEST(EventRecords, LinesAndRecordsPastTheirCapFail) {
  const std::string at_cap = "data: " + std::string(kMaxStreamLineBytes - 6, 'a');
  struct Case {
    std::string name, body, error;
    std::size_t records;
  } cases[] = {
      {"a line at the cap", at_cap + "\r\n\n", "", 1},
      {"a line past the cap", at_cap + "a\n\n", kStreamLineTooLong, 0},
      {"a line past the cap that never ends", at_cap + "aa", kStreamLineTooLong, 0},
      {"a line past the cap at the end", at_cap + "a", kStreamLineTooLong, 0},
      {"a record at the cap", "data: " + std::string(kMaxStreamRecordBytes / 2, 'b') + "\ndata: " +
                                  std::string(kMaxStreamRecordBytes / 2, 'b') + "\n\n", "", 1},
      {"a record past the cap", "data: " + std::string(kMaxStreamRecordBytes / 2, 'b') + "\ndata: " +
                                    std::string(kMaxStreamRecordBytes / 2 + 1, 'b') + "\n\n", kStreamRecordTooLarge, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(split_bytewise(c.body, &error, 65'536).size(), c.records);
    EXPECT_EQ(error, c.error);
  }
}

// Records of megabytes fed in pieces: once one has been handed on, the splitter holds no more than
// the piece it was fed, so many streams that once had a large record do not each keep that much.
TEST(EventRecords, LargeBuffersAreLetGoOfBetweenRecords) {
  constexpr std::size_t kPiece = std::size_t{256} << 10;
  const std::string record = "event: token\ndata: " + std::string(std::size_t{4} << 20, 'd') + "\n\n";
  const std::string body = record + record + record;
  EventRecordSplitter splitter;
  std::size_t records = 0;
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    std::size_t before = records;
    ASSERT_TRUE(splitter.feed(std::string_view(body).substr(at, kPiece), [&](std::string_view, StreamRecord) { ++records; }));
    if (records != before) {
      EXPECT_LE(splitter.held_bytes(), kPiece) << "after record " << records;
    }
  }
  EXPECT_EQ(records, 3u);
}

TEST(StreamErrorObject, StructuredAndPlainTexts) {
  struct Case {
    std::string text;
    json object;
  };
  const Case cases[] = {
      {R"(api_error:{"code":"gone","details":null,"message":"Not here","status":404})",
       {{"code", "gone"}, {"details", nullptr}, {"error", "Not here"}, {"status", 404}}},
      {R"(api_error:{"code":"x","details":{"k":1},"message":"m","status":500})",
       {{"code", "x"}, {"details", {{"k", 1}}}, {"error", "m"}, {"status", 500}}},
      {R"(api_error:{"message":7,"status":-1})", {{"code", ""}, {"details", nullptr}, {"error", "error"}, {"status", 0}}},
      {R"(api_error:{"status":404.5})", {{"code", ""}, {"details", nullptr}, {"error", "error"}, {"status", 0}}},
      {R"(api_error:{"status":404.0})", {{"code", ""}, {"details", nullptr}, {"error", "error"}, {"status", 0}}},
      {R"(api_error:[1,2])", {{"code", ""}, {"details", nullptr}, {"error", "error"}, {"status", 0}}},
      {"api_error:not json", {{"code", ""}, {"error", "api_error:not json"}, {"status", 0}}},
      {kStreamCutOff, {{"code", ""}, {"error", kStreamCutOff}, {"status", 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_error_object(c.text), c.object) << c.text;
}

}  // namespace
}  // namespace tw::net

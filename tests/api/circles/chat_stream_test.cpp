// The circle chat through the real event-stream reader: records become circle-chat-* events in order,
// and every failure after the null reply arrives as one circle-chat-error.
#include <gmock/gmock.h>

#include "circles_fixture.hpp"

namespace tw::api::circles::testing {
namespace {

using ::testing::ElementsAre;

using CircleChat = CirclesTest;

constexpr const char* kPath = "/circles/c/chat/stream";
// Expected when the reply ends with neither a done nor an error record. The stream id is fixed to
// s1, so the test with an empty id spells the event out itself.
constexpr const char* kCutOff =
    R"(circle-chat-error {"error":"[internal] The reply was cut off before it finished.","streamId":"s1"})";

// The spaces around "hi" have no effect on the events checked here; the trimming of the body is
// checked by the table in rows_test.cpp.
const json kArgs = {{"streamId", "s1"}, {"circleId", "c"}, {"clientId", "x"}, {"body", " hi "}};

Reply event_stream(std::string body) { return Reply::text(200, std::move(body), "text/event-stream"); }

// The pieces break inside the word "token", mix CRLF with LF and split the key "message". The two
// data lines are joined with a newline, giving {"delta":\n"hi"}, which is still one JSON value
// because a newline is allowed between its tokens.
TEST_F(CircleChat, ATokenSplitOverTwoDataLinesThenDone) {
  svc.on("POST", kPath,
         Reply::chunked({"event: tok", "en\r\ndata: {\"delta\":\n", "data: \"hi\"}\n", "\n", "event: done\ndata: {\"mes",
                         "sage\":1}\n\n"},
                        std::chrono::milliseconds(10), "text/event-stream"));
  // call() returns once the stream's reader has ended, so the events can be compared without
  // waiting for them.
  EXPECT_EQ(call("circles_chat_stream", kArgs), "ok null");
  EXPECT_THAT(events(), ElementsAre(R"(circle-chat-token {"delta":"hi","streamId":"s1"})",
                                    R"(circle-chat-done {"message":1,"streamId":"s1"})"));
}

TEST_F(CircleChat, RecordsByName) {
  // In the first case the unnamed record, "message", "Event: token" and "Done" emit nothing. A
  // delta of 5 and data that is not JSON each give an empty delta, while a token without any data
  // line emits nothing, so two tokens come before the error. In the second case an error's text
  // falls back to "error" unless a string is found, and an empty string counts as one.
  struct Case {
    const char* body;
    std::vector<std::string> events;
  } cases[] = {
      // Only token, done and error count; the name must be written in lower case.
      {"data: {\"delta\":\"a\"}\n\nevent: message\ndata: {\"delta\":\"b\"}\n\nEvent: token\ndata: {\"delta\":\"c\"}\n\n"
       "event: Done\ndata: {}\n\nevent: token\ndata: {\"delta\":5}\n\nevent: token\ndata: not json\n\n"
       "event: token\n\nevent: error\ndata: {\"error\":{\"message\":\"busy\"}}\n\n",
       {R"(circle-chat-token {"delta":"","streamId":"s1"})", R"(circle-chat-token {"delta":"","streamId":"s1"})",
        R"(circle-chat-error {"error":"busy","streamId":"s1"})"}},
      {"event: error\ndata: {\"error\":{\"code\":1}}\n\nevent: error\ndata: {\"error\":\"\"}\n\n"
       "event: error\ndata: nope\n\nevent: error\ndata: {\"error\":{\"message\":7}}\n\n",
       {R"(circle-chat-error {"error":"error","streamId":"s1"})", R"(circle-chat-error {"error":"","streamId":"s1"})",
        R"(circle-chat-error {"error":"error","streamId":"s1"})", R"(circle-chat-error {"error":"error","streamId":"s1"})"}},
      // The last event line names the record; records after done are still handled.
      {"event: token\nevent: done\ndata: {\"message\":{\"b\":1,\"a\":[2]}}\n\nevent: token\ndata: {\"delta\":\"late\"}\n\n",
       {R"(circle-chat-done {"message":{"a":[2],"b":1},"streamId":"s1"})",
        R"(circle-chat-token {"delta":"late","streamId":"s1"})"}},
      // A done that is not JSON, or has no message, carries null; a last record without its blank line
      // still counts.
      {"event: done\ndata: nope\n\nevent: done\ndata: {\"x\":1}",
       {R"(circle-chat-done {"message":null,"streamId":"s1"})", R"(circle-chat-done {"message":null,"streamId":"s1"})"}},
      {"event: token\ndata: {\"delta\":\"a\"}\n\nevent: token\ndata: {\"delta\":\"b\"}\n\n",
       {R"(circle-chat-token {"delta":"a","streamId":"s1"})", R"(circle-chat-token {"delta":"b","streamId":"s1"})",
        kCutOff}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The host keeps the events of all the cases in this test, so only those after this count
    // belong to the case at hand.
    std::size_t before = host.events().size();
    svc.on("POST", kPath, event_stream(c.body));
    EXPECT_EQ(call("circles_chat_stream", kArgs), "ok null");
    auto all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.events);
  }
}

// The token has its data line but no blank line when the connection breaks, and it is dropped:
// only done and the error arrive. This differs from a reply that ends normally, where such a last
// record still counts.
TEST_F(CircleChat, ABreakOffAfterDoneStillReportsTheFailure) {
  svc.on("POST", kPath,
         Reply::chunked({"event: done\ndata: {\"message\":\"m\"}\n\n", "event: token\ndata: {\"delta\":\"x\"}\n"}, {},
                        "text/event-stream")
             .breaking_off());
  call("circles_chat_stream", kArgs);
  auto all = host.events();
  // Stops the test here if an event is missing, since the lines below index both.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name + " " + all[0].payload_text, R"(circle-chat-done {"message":"m","streamId":"s1"})");
  EXPECT_EQ(all[1].name, "circle-chat-error");
  EXPECT_THAT(all[1].payload["error"].get<std::string>(), ::testing::HasSubstr("transfer closed"));
}

TEST_F(CircleChat, AnEmptyStreamIdIsCarriedByEveryEvent) {
  svc.on("POST", kPath, event_stream("event: token\ndata: {\"delta\":\"a\"}\n\n"));
  // An empty id is a valid value, not a missing argument: the command is accepted and the id is
  // passed on as it is.
  json args = kArgs;
  args["streamId"] = "";
  EXPECT_EQ(call("circles_chat_stream", args), "ok null");
  EXPECT_THAT(events(), ElementsAre(R"(circle-chat-token {"delta":"a","streamId":""})",
                                    R"(circle-chat-error {"error":"[internal] The reply was cut off before it finished.","streamId":""})"));
}

// The refusal comes after the command has answered null, so it can only reach the page as an
// event. Its text is itself JSON behind "api_error:", with the HTTP status and a null "details"
// added, hence the escaped quotes inside the payload.
TEST_F(CircleChat, ARefusedStreamReportsTheStructuredError) {
  svc.on("POST", kPath, Reply::json(500, {{"error", {{"code", "overloaded"}, {"message", "Busy"}}}}));
  EXPECT_EQ(call("circles_chat_stream", kArgs), "ok null");
  EXPECT_THAT(events(),
              ElementsAre(R"(circle-chat-error {"error":"api_error:{\"code\":\"overloaded\",\"details\":null,\"message\":\"Busy\",\"status\":500}","streamId":"s1"})"));
}

}  // namespace
}  // namespace tw::api::circles::testing

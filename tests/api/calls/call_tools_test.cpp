// call_start and the lesson tools: what goes out (method, target, body bytes), what comes back, the
// readable error form, and the client secret kept out of call_start's reply.
#include <gtest/gtest.h>

#include <vector>

#include "api/calls/calls_fixture.hpp"
#include "support/service_commands.hpp"

namespace tw::api::test_calls {
namespace {

// Each row holds a command, its arguments, the expected method, target and body, the reply the
// fake service gives, and the expected outcome. The rows run twice: once with their own reply and
// once against a 404.
TEST_F(CallsTest, EveryToolSendsItsRequestAndAnswersReadableErrors) {
  // nlohmann::json keeps object keys sorted, so this item, written with b first, is dumped with a
  // first. The expected bodies below are in sorted order for the same reason, whatever order the
  // arguments have.
  const json item = {{"b", 1}, {"a", "x"}};
  const std::string item_text = R"(ok {"a":"x","b":1})";
  // Rules the rows pin: a module id is percent-encoded except for letters, digits and `-._~`, so
  // "a b/c" becomes a%20b%2Fc. An empty `language` is left out, while an empty or missing
  // `lessonPlanId` of call_start goes out differently: missing becomes "" only where `language` is
  // "en" here, so compare rows before changing defaults. The entries of `tokens` are merged over
  // `seconds`: 90 with {"seconds":"5"} sends "5". A `tokens` that is an array adds nothing.
  // Repeated document ids and their order are kept.
  const std::vector<test::SentCase> cases = {
      {"call_start", {{"moduleId", "a b/c"}, {"resourceDocumentIds", {"d2", "d1"}}, {"language", "en"}},
       "POST", "/modules/a%20b%2Fc/call/start", R"({"language":"en","lessonPlanId":"","resourceDocumentIds":["d2","d1"]})",
       Reply::json(200, item), item_text},
      {"call_start",
       {{"moduleId", "m-1_x.y~z"}, {"resourceDocumentIds", json::array()}, {"lessonPlanId", "p"}, {"language", ""}},
       "POST", "/modules/m-1_x.y~z/call/start", R"({"lessonPlanId":"p","resourceDocumentIds":[]})", Reply::empty(200),
       "ok null"},
      {"call_complete_topic", {{"moduleId", "m"}, {"lessonPlanId", ""}, {"topic", 4294967295LL}}, "POST", "/modules/m/call/topic",
       R"({"lessonPlanId":"","topic":4294967295})", Reply::json(200, item), item_text},
      {"call_report_usage", {{"moduleId", "m"}, {"seconds", 90}, {"tokens", {{"b", 20}, {"a", {{"n", 1}}}}}},
       "POST", "/modules/m/call/usage", R"({"a":{"n":1},"b":20,"seconds":90})", Reply::text(200, "not json"), "ok null"},
      {"call_report_usage", {{"moduleId", "m"}, {"seconds", 90}, {"tokens", {{"seconds", "5"}}}}, "POST", "/modules/m/call/usage",
       R"({"seconds":"5"})", Reply::empty(204), "ok null"},
      {"call_report_usage", {{"moduleId", "m"}, {"seconds", 0}, {"tokens", {1, 2}}}, "POST", "/modules/m/call/usage",
       R"({"seconds":0})", Reply::empty(204), "ok null"},
      {"call_figure", {{"moduleId", "m"}, {"description", "d"}, {"resourceDocumentIds", {"x"}}, {"language", ""}},
       "POST", "/modules/m/call/figure", R"({"description":"d","resourceDocumentIds":["x"]})", Reply::json(200, item),
       item_text},
      {"call_figure", {{"moduleId", "m"}, {"description", ""}, {"resourceDocumentIds", json::array()}, {"language", "de"}},
       "POST", "/modules/m/call/figure", R"({"description":"","language":"de","resourceDocumentIds":[]})", Reply::empty(200),
       "ok null"},
      {"call_write", {{"moduleId", "a/b c"}, {"text", ""}}, "POST", "/modules/a%2Fb%20c/call/write", R"({"text":""})",
       Reply::json(200, item), item_text},
      {"call_draw", {{"moduleId", ""}, {"kind", ""}, {"args", R"({"x":1})"}}, "POST", "/modules//call/draw",
       R"({"args":"{\"x\":1}","kind":""})", Reply::json(200, item), item_text},
      {"call_search", {{"moduleId", "m"}, {"query", ""}, {"resourceDocumentIds", {"a", "a"}}}, "POST", "/modules/m/call/search",
       R"({"query":"","resourceDocumentIds":["a","a"]})", Reply::text(200, " \n "), "ok null"},
      // The socket and the exchange never reach the study service's request layer.
      {"call_ws_open", {{"wsPath", "@x/y"}, {"docs", json::array()}}, "", "", "", Reply::empty(200),
       "err invalid wsPath"},
      {"call_ws_send", {{"text", "t"}}, "", "", "", Reply::empty(200), "err no active call socket"},
      {"call_end", json::object(), "", "", "", Reply::empty(200), "ok null"},
      {"call_sdp_exchange", {{"offerSdp", "v=0"}}, "", "", "", Reply::empty(200), "err no active call session"},
  };
  // A 2xx reply whose body is empty, blank or not JSON still counts as success and reads `ok
  // null`.
  test::expect_sent_cases(svc, table, cases, [](std::string_view) { return "Bearer tok-1"; });
  for (const auto& c : cases) {
    // Rows without a method send no request, so there is no route that could answer them with a
    // 404.
    if (c.method.empty()) continue;
    // The new answer takes the place of the row's earlier one for the same route. The readable
    // form is the code in brackets, the message, then the status.
    svc.on(c.method, c.target, Reply::json(404, {{"error", {{"code", "not_found"}, {"message", "no route"}}}}));
    EXPECT_EQ(call(c.command, c.args), "err [not_found] no route (404)") << c.command;
  }
  // The replies above carry no client secret, so nothing may be stored after all these starts.
  EXPECT_EQ(calls::call_secret(), std::nullopt);
}

// A `clientSecret` is taken out and stored when it is a string at the top level of an object
// reply. Null, an object, a nested key and a key inside an array stay in the reply and store
// nothing.
TEST_F(CallsTest, CallStartKeepsAStringClientSecretOutOfTheReply) {
  const json start_args = {{"moduleId", "m"}, {"resourceDocumentIds", json::array()}};
  // `stored` tells an empty secret from none: the reply with "" stores an empty string, while the
  // rows that store nothing expect nullopt.
  struct SecretCase {
    json reply;
    std::string outcome;
    std::optional<std::string> stored;
  } cases[] = {
      {{{"clientSecret", "sec-1"}, {"callId", "c"}}, R"(ok {"callId":"c"})", "sec-1"},
      {{{"clientSecret", ""}}, "ok {}", ""},
      {{{"clientSecret", nullptr}, {"callId", "c"}}, R"(ok {"callId":"c","clientSecret":null})", std::nullopt},
      {{{"clientSecret", {{"value", "s"}}}}, R"(ok {"clientSecret":{"value":"s"}})", std::nullopt},
      {{{"session", {{"clientSecret", "inner"}}}}, R"(ok {"session":{"clientSecret":"inner"}})", std::nullopt},
      {json::array({{{"clientSecret", "s"}}}), R"(ok [{"clientSecret":"s"}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.dump());
    // Ending the call clears the secret of the previous row. Without it the "" stored by the
    // second row would still be there when the third expects nullopt.
    end_call();
    svc.on("POST", "/modules/m/call/start", Reply::json(200, c.reply));
    EXPECT_EQ(call("call_start", start_args), c.outcome);
    EXPECT_EQ(calls::call_secret(), c.stored);
  }

  // A failed start leaves the secret of an earlier one in place.
  svc.on("POST", "/modules/m/call/start", Reply::json(200, {{"clientSecret", "kept"}}));
  // An assertion, because the check after the failed start means nothing unless this one stored
  // "kept".
  ASSERT_EQ(call("call_start", start_args), "ok {}");
  svc.on("POST", "/modules/m/call/start", Reply::json(500, {{"error", {{"message", "down"}}}}));
  // This error has no code, so the text has no bracketed part.
  EXPECT_EQ(call("call_start", start_args), "err down (500)");
  EXPECT_EQ(calls::call_secret(), "kept");
  // call_end is what drops the secret.
  EXPECT_EQ(call("call_end"), "ok null");
  EXPECT_EQ(calls::call_secret(), std::nullopt);
}

TEST_F(CallsTest, ArgumentErrorsSendNothing) {
  // `topic` must be an integer from 0 to 4294967295, so -1 and 4294967296 fall just outside and
  // "1" is not converted. `seconds` inside `tokens` does not stand in for the missing argument.
  // `args` of call_draw must be text, not an object, and document ids must be strings. The last
  // row lacks `resourceDocumentIds`, which may be empty but not absent.
  const std::pair<std::string, json> refusals[] = {
      {"call_complete_topic", {{"moduleId", "m"}, {"lessonPlanId", nullptr}, {"topic", 1}}},
      {"call_complete_topic", {{"moduleId", "m"}, {"lessonPlanId", "p"}, {"topic", -1}}},
      {"call_complete_topic", {{"moduleId", "m"}, {"lessonPlanId", "p"}, {"topic", 4294967296LL}}},
      {"call_complete_topic", {{"moduleId", "m"}, {"lessonPlanId", "p"}, {"topic", "1"}}},
      {"call_report_usage", {{"moduleId", "m"}, {"tokens", {{"seconds", 5}}}}},
      {"call_draw", {{"moduleId", "m"}, {"kind", "k"}, {"args", {{"x", 1}}}}},
      {"call_figure", {{"moduleId", "m"}, {"description", "d"}, {"resourceDocumentIds", {1}}}},
      {"call_start", {{"moduleId", "m"}}},
  };
  // Only the common start is compared, as the rest of the text depends on the argument and on what
  // is wrong with it.
  for (const auto& [command, args] : refusals)
    EXPECT_TRUE(call(command, args).starts_with("err invalid args `")) << command << " " << args;
  EXPECT_EQ(call("call_write", {{"moduleId", "m"}}),
            "err invalid args `text` for command `call_write`: command call_write missing required key text");
  // Covers the whole test: arguments are checked before any request is made.
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(CallsTest, OnlyCallStartWaitsLong) {
  // One "second" of a request's own time-out lasts 1 ms; the service answers after 1 s.
  net::set_timeout_second_for_test(std::chrono::milliseconds(1));
  // call_start has a time-out of its own, which now runs in milliseconds and ends before the
  // service answers, so the call fails with the network text.
  EXPECT_EQ(call_slow_service({"call_start", {{"moduleId", "m"}, {"resourceDocumentIds", json::array()}}, "POST",
                               "/modules/m/call/start"},
                              std::chrono::seconds(1)),
            std::string("err ") + test::kNetworkText);
  // call_write has no such time-out for the shortened second to act on, so it waits out the same
  // delay and gets its answer.
  EXPECT_EQ(call_slow_service({"call_write", {{"moduleId", "m"}, {"text", "t"}}, "POST", "/modules/m/call/write"},
                              std::chrono::seconds(1)),
            "ok [1]");
}

}  // namespace
}  // namespace tw::api::test_calls

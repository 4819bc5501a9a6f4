/*
 * Sends requests through the request functions and the HTTP client below them to a fake service,
 * then compares what the service recorded with what the caller got back. A reply is registered
 * with `svc.on` first, the call under test runs next, and the service's log is read last. The base
 * URL, stored tokens, time-outs and JSON member limit are shared by the whole process. The fixture
 * sets the base URL again before a test and the time-outs after it, but a test that changes the
 * poison flag or the member limit must restore it itself.
 */
#include "json/json.hpp"
#include "net/request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "net/tokens.hpp"
#include "net_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/error_of.hpp"

namespace tw::net {
namespace {

using test::Reply;
using ::testing::ElementsAre;

// The one text expected for a refused connection, an unknown host, a time-out and a dropped
// connection alike. Unreadable URLs and bodies that break off must give a different text, so those
// tests compare against this one with EXPECT_NE.
constexpr const char* kNetwork = "[network] No internet connection. Please check your connection and try again.";

using test::error_of;

// Builds the service's error shape, an `error` object holding `code` and `message`. With status
// 500, `error_body("boom", "Broken")` reaches the caller as "[boom] Broken (500)". The nested
// braces become objects because each inner list is a pair that starts with a string.
nlohmann::json error_body(std::string code, std::string message) {
  return {{"error", {{"code", std::move(code)}, {"message", std::move(message)}}}};
}

using RequestLayer = NetTest;

TEST_F(RequestLayer, FixedHeadersInOrderAndBearerOnlyWithToken) {
  svc.on("GET", "/auth/me", Reply::json(200, {{"id", "u"}}));
  svc.on("POST", "/things", Reply::json(201, {{"ok", true}}));

  // Asking for authentication without a stored token is no failure: the request still goes out,
  // just without the Authorization header.
  ASSERT_TRUE(api_request_json("GET", "/auth/me", nullptr, true));  // no token stored yet
  ASSERT_TRUE(store_access_token("tok-1"));
  ASSERT_TRUE(api_request_json("GET", "/auth/me", nullptr, true));
  ASSERT_TRUE(api_request_json("GET", "/auth/me", nullptr, false));
  nlohmann::json body = {{"b", 1}, {"a", "x"}};
  ASSERT_TRUE(api_request_json("POST", "/things", &body, true));

  auto gets = svc.requests_to("GET", "/auth/me");
  ASSERT_EQ(gets.size(), 3u);
  // Keeps only the headers the request layer sets itself, in the order they were sent. Headers the
  // transport adds on its own would otherwise make the exact list below depend on it.
  auto ours = [](const test::Recorded& r) {
    std::vector<std::string> names;
    for (const auto& n : r.header_names())
      if (n == "Content-Type" || n.starts_with("X-App") || n == "Authorization") names.push_back(n);
    return names;
  };
  EXPECT_THAT(ours(gets[0]), ElementsAre("Content-Type", "X-App-Channel", "X-App-Version"));
  EXPECT_THAT(ours(gets[1]), ElementsAre("Content-Type", "X-App-Channel", "X-App-Version", "Authorization"));
  // A token is stored by now, so only the `false` in the third call keeps it out of the request.
  EXPECT_THAT(ours(gets[2]), ElementsAre("Content-Type", "X-App-Channel", "X-App-Version"));
  EXPECT_EQ(gets[0].header("Content-Type"), "application/json");
  EXPECT_EQ(gets[0].header("X-App-Channel"), "release");
  EXPECT_EQ(gets[0].header("X-App-Version"), "0.1.0");
  EXPECT_EQ(gets[1].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(gets[0].body, "");

  auto post = svc.requests_to("POST", "/things").at(0);
  // The keys were given as b, a but go out as a, b, because nlohmann::json keeps object members
  // sorted by key.
  EXPECT_EQ(post.body, R"({"a":"x","b":1})");
  EXPECT_EQ(post.header("Authorization"), "Bearer tok-1");
}

// The four requests run strictly one after the other, so a connection is free each time. The last
// one comes from another thread, which shows that the pool is shared and not kept per thread.
TEST_F(RequestLayer, ConnectionsArePooledAcrossRequestsAndThreads) {
  svc.on("GET", "/a", Reply::json(200, 1));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(api_request_json("GET", "/a", nullptr, false));
  // Joined at once, so the fourth request is finished before the log is read.
  std::thread([] { EXPECT_TRUE(api_request_json("GET", "/a", nullptr, false)); }).join();
  auto log = svc.requests();
  ASSERT_EQ(log.size(), 4u);
  for (const auto& r : log) EXPECT_EQ(r.connection, log[0].connection);
}

TEST_F(RequestLayer, UrlIsBasePlusPathUnchanged) {
  svc.on("GET", "//auth/me", Reply::json(200, "double"));
  svc.on("GET", "/auth/me", Reply::json(200, "single"));
  svc.on("GET", "/q", Reply::json(200, "query"));
  EXPECT_EQ(api_request_json("GET", "/auth/me", nullptr, false), "single");
  EXPECT_EQ(api_request_json("GET", "/q?x=%2F&y=1", nullptr, false), "query");
  // The service picks the reply by the path /q, while the recorded target shows that the query
  // arrived as written, with %2F not decoded.
  EXPECT_EQ(svc.requests().back().target, "/q?x=%2F&y=1");
  // The base now ends in a slash and the path starts with one, so the request goes to //auth/me.
  // The two are joined without tidying, and the separate "double" reply proves it.
  set_api_base_url(svc.base_url() + "/");
  EXPECT_EQ(api_request_json("GET", "/auth/me", nullptr, false), "double");
}

TEST_F(RequestLayer, NoBaseUrlSendsNothing) {
  // Each of the four entry points has to notice the missing base URL itself, whether or not it was
  // asked to authenticate.
  set_globals_poisoned_for_test(true);  // reads as unset
  EXPECT_EQ(error_of(api_request_json("GET", "/x", nullptr, true)), "API base URL not initialised");
  EXPECT_EQ(error_of(api_request_value("GET", "/x", nullptr, true)), "API base URL not initialised");
  EXPECT_EQ(error_of(api_request_bytes("GET", "/x", nullptr)), "API base URL not initialised");
  EXPECT_EQ(error_of(api_send("GET", "/x", nullptr, false)), "API base URL not initialised");
  // TearDown restores only the host and the time-outs, so the flag is cleared here. The checks
  // above are EXPECTs, which do not leave the test early, so this line is always reached.
  set_globals_poisoned_for_test(false);
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(RequestLayer, InsecureBaseUrlIsRefusedBeforeSending) {
  ASSERT_TRUE(store_access_token("secret"));
  // Plain http to another machine, the same behind leading spaces, an address with no scheme, and
  // ftp. The last names this machine and is still refused: the loopback exception holds for http
  // only.
  for (std::string base : {"http://example.com", "  http://example.com", "example.com", "ftp://127.0.0.1"}) {
    set_api_base_url(base);
    auto r = api_request_json("GET", "/auth/me", nullptr, true);
    ASSERT_FALSE(r) << base;
    EXPECT_THAT(r.error(), ::testing::HasSubstr("must use https")) << base;
  }
  // Loopback http is allowed (tests, development), however it is spelled.
  svc.on("GET", "/auth/me", Reply::json(200, 1));
  set_api_base_url(fmt::format("http://localhost:{}", svc.port()));
  EXPECT_EQ(api_request_json("GET", "/auth/me", nullptr, false), 1);
  // The one recorded request is the one sent through localhost.
  EXPECT_EQ(svc.requests().size(), 1u);
}

// Follows the whole exchange: the GET with old-access gets 401, the refresh sends old-refresh, and
// the GET is sent again with new-access. The caller sees only the final answer.
TEST_F(RequestLayer, RefreshOn401ThenResendWithNewToken) {
  ASSERT_TRUE(store_access_token("old-access"));
  ASSERT_TRUE(store_refresh_token("old-refresh"));
  // The two replies are given out in turn, the 401 to the first GET and the 200 to the repeated
  // one.
  svc.on("GET", "/data", {Reply::json(401, error_body("unauthorized", "expired")), Reply::json(200, {{"v", 2}})});
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "new-access"}, {"refreshToken", "new-refresh"}}));

  EXPECT_EQ(api_request_json("GET", "/data", nullptr, true), nlohmann::json({{"v", 2}}));
  auto data = svc.requests_to("GET", "/data");
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].header("Authorization"), "Bearer old-access");
  EXPECT_EQ(data[1].header("Authorization"), "Bearer new-access");
  auto refresh = svc.requests_to("POST", "/auth/refresh");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(refresh[0].body, R"({"refreshToken":"old-refresh"})");
  // The refresh identifies itself by the refresh token in its body. The stale access token is not
  // sent along, although it is still stored at that moment.
  EXPECT_EQ(refresh[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(refresh[0].header("X-App-Version"), "0.1.0");
  EXPECT_EQ(refresh_token(), "new-refresh");
}

TEST_F(RequestLayer, Second401StandsAfterExactlyOneRefresh) {
  ASSERT_TRUE(store_access_token("a"));
  ASSERT_TRUE(store_refresh_token("r"));
  // A single registered reply answers every GET, so the request sent again after the refresh meets
  // a 401 too.
  svc.on("GET", "/data", Reply::json(401, error_body("unauthorized", "still no")));
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "a2"}}));
  EXPECT_EQ(error_of(api_request_json("GET", "/data", nullptr, true)), "[unauthorized] still no (401)");
  // Two GETs and one refresh are the upper limit for one call. Without that limit, a service that
  // keeps answering 401 would hold the caller in a loop.
  EXPECT_EQ(svc.requests_to("GET", "/data").size(), 2u);
  EXPECT_EQ(svc.requests_to("POST", "/auth/refresh").size(), 1u);
}

TEST_F(RequestLayer, FailedRefreshKeepsFirstAnswerAndUnauthenticatedIsNeverRefreshed) {
  ASSERT_TRUE(store_access_token("a"));
  ASSERT_TRUE(store_refresh_token("r"));
  // The replies carry different codes to show which one reached the caller. After the failed
  // refresh the GET is not repeated, so "second" is still waiting for the unauthenticated call
  // below.
  svc.on("GET", "/data", {Reply::json(401, error_body("first", "one")), Reply::json(401, error_body("second", "two"))});
  svc.on("POST", "/auth/refresh", Reply::json(500, error_body("down", "x")));
  // The caller gets the original 401, not the 500 that the refresh ran into.
  EXPECT_EQ(error_of(api_request_json("GET", "/data", nullptr, true)), "[first] one (401)");
  EXPECT_EQ(svc.requests_to("GET", "/data").size(), 1u);

  // Empties only the log, not the queued replies, so the last check counts refreshes made by the
  // second call alone.
  svc.clear_requests();
  EXPECT_EQ(error_of(api_request_json("GET", "/data", nullptr, false)), "[second] two (401)");
  EXPECT_TRUE(svc.requests_to("POST", "/auth/refresh").empty());
}

TEST_F(RequestLayer, StatusesAndBodies) {
  svc.on("GET", "/empty", Reply::empty(204));
  // A body of nothing but white space counts as no body and reads as null, the same as a 204.
  svc.on("GET", "/blank", Reply::text(200, " \r\n\t \n"));
  svc.on("GET", "/text", Reply::text(200, "hello"));
  svc.on("GET", "/err", Reply::json(500, error_body("boom", "Broken")));
  // The literal is split after \xff because a following b is a hex digit and would be taken into
  // the escape.
  svc.on("GET", "/lossy", Reply::text(200, "\"a\xff" "b\""));

  EXPECT_EQ(api_request_json("GET", "/empty", nullptr, false), nullptr);
  EXPECT_EQ(api_request_value("GET", "/empty", nullptr, false), nullptr);
  EXPECT_EQ(api_request_json("GET", "/blank", nullptr, false), nullptr);
  EXPECT_EQ(api_request_value("GET", "/blank", nullptr, false), nullptr);
  EXPECT_EQ(error_of(api_request_json("GET", "/text", nullptr, false)), "expected value at line 1 column 1");
  EXPECT_EQ(error_of(api_request_value("GET", "/text", nullptr, false)), "expected value at line 1 column 1");
  EXPECT_EQ(error_of(api_request_json_timed("GET", "/err", nullptr, 5)), "[boom] Broken (500)");
  // `api_request_value` reports the same failure in structured form: a fixed prefix, then JSON
  // with sorted keys. `details` is null because the error body had none.
  EXPECT_EQ(error_of(api_request_value("GET", "/err", nullptr, false)),
            R"(api_error:{"code":"boom","details":null,"message":"Broken","status":500})");
  EXPECT_EQ(error_of(api_request_bytes("GET", "/err", nullptr)), "[boom] Broken (500)");

  // For `api_send` an error status is still a successful result. Only the lack of an answer is an
  // error here, so its callers must look at `status` themselves.
  auto sent = api_send("GET", "/err", nullptr, false);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 500);
  auto lossy = api_send("GET", "/lossy", nullptr, false);
  ASSERT_TRUE(lossy);
  // The byte 0xFF is not valid UTF-8 and becomes U+FFFD, whose encoding is EF BF BD. The
  // replacement happens before parsing, so the JSON call below gets a string rather than a parse
  // error.
  EXPECT_EQ(lossy->body, "\"a\xEF\xBF\xBD" "b\"");
  EXPECT_EQ(api_request_json("GET", "/lossy", nullptr, false), "a\uFFFDb");
}

TEST_F(RequestLayer, BytesComeBackUnchanged) {
  // The bytes 0xFF and 0xFE are not valid UTF-8. Reading this body as text would replace them, as
  // in the lossy case above, so equality shows that the bytes call skips that step.
  std::string pdf = "%PDF-1.7\n\xff\xfe\x00\x01 binary\r\n%%EOF";
  svc.on("GET", "/file", Reply::text(200, pdf, "application/pdf"));
  auto bytes = api_request_bytes("GET", "/file", nullptr);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), pdf);
}

TEST_F(RequestLayer, TransportFailuresGiveNetworkText) {
  // One second is well below the five seconds /silent waits, so the time-out comes first and the
  // test stays short. TearDown sets the usual values again.
  set_http_timeouts_for_test(std::chrono::seconds(1), std::chrono::seconds(1));
  set_api_base_url(fmt::format("http://127.0.0.1:{}", test::closed_port()));
  EXPECT_EQ(error_of(api_request_json("GET", "/x", nullptr, false)), kNetwork);

  // The .invalid domain is reserved and never resolves. The https scheme gets the URL past the
  // security check, so the failure really comes from the name lookup.
  set_api_base_url("https://no-such-host.invalid");
  EXPECT_EQ(error_of(api_request_json("GET", "/x", nullptr, false)), kNetwork);

  set_api_base_url(svc.base_url());
  svc.on("GET", "/silent", Reply::json(200, 1).after(std::chrono::seconds(5)));
  EXPECT_EQ(error_of(api_request_json("GET", "/silent", nullptr, false)), kNetwork);
  // This call brings its own limit of one second.
  EXPECT_EQ(error_of(api_request_json_timed("GET", "/silent", nullptr, 1)), kNetwork);

  // The status arrives but the body does not, so the time-out strikes while the body is being
  // read. It must give the same text as one that strikes before any answer.
  svc.on("GET", "/stall", Reply::stall_after_headers(200));
  EXPECT_EQ(error_of(api_request_json("GET", "/stall", nullptr, false)), kNetwork);
  EXPECT_EQ(error_of(api_request_bytes("GET", "/stall", nullptr)), kNetwork);

  svc.on("GET", "/drop", Reply::drop());
  EXPECT_EQ(error_of(api_request_json("GET", "/drop", nullptr, false)), kNetwork);
  svc.release_stalls();
}

TEST_F(RequestLayer, BodyThatBreaksOffIsNotAnEmptySuccess) {
  // The pieces add up to "[1,2", with the end of the transfer missing. The status was a success,
  // so only the broken transfer itself can tell the caller that the data is incomplete.
  svc.on("GET", "/cut", Reply::chunked({"[1,", "2"}).breaking_off());
  auto r = api_request_json("GET", "/cut", nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), kNetwork);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(api_request_bytes("GET", "/cut", nullptr));

  // On an error status the broken body reads as empty and the status stands.
  svc.on("GET", "/cut-error", [](const test::Recorded&) {
    Reply r = Reply::chunked({"{\"err"}).breaking_off();
    r.status = 502;
    return r;
  });
  // With the body read as empty there is no code or message to show, so the text falls back to the
  // bare status.
  EXPECT_EQ(error_of(api_request_json("GET", "/cut-error", nullptr, false)), "request failed (502)");
}

TEST_F(RequestLayer, StreamedBodyIsReadPieceByPiece) {
  // The pause of 150 ms lets each piece arrive alone. Sent back to back, several could be read in
  // one go and the exact list below would not match.
  svc.on("POST", "/stream", Reply::chunked({"data: one\n\n", "data: two\n\n", "data: three\n\n"},
                                           std::chrono::milliseconds(150), "text/event-stream"));
  auto base = api_base_url();
  ASSERT_TRUE(base);
  nlohmann::json body = {{"q", 1}};
  // Unlike the `api_request_` functions, this one takes the full URL and the token from its caller
  // and returns with the body still unread. Status and headers can be used before the first chunk.
  auto response = build_api_request("POST", *base + "/stream", &body, std::string("tok"), 10);
  ASSERT_TRUE(response) << response.error().description;
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->header("content-type"), "text/event-stream");
  std::vector<std::string> pieces;
  for (;;) {
    auto chunk = response->read_chunk();
    ASSERT_TRUE(chunk) << chunk.error().description;
    // An empty chunk marks the end of the body. A failure comes as an error instead, so the two
    // cannot be confused.
    if (chunk->empty()) break;
    pieces.push_back(*chunk);
  }
  EXPECT_THAT(pieces, ElementsAre("data: one\n\n", "data: two\n\n", "data: three\n\n"));
  EXPECT_EQ(svc.requests_to("POST", "/stream").at(0).header("Authorization"), "Bearer tok");
}

// A peer that sends faster than the body is read: a pass of the transfer then reads far more than
// its usual 16 KiB, and once that piece is handed out, the transfer keeps no more than a usual room.
TEST_F(RequestLayer, APieceByPieceReadKeepsOnlyTheRoomOfUsualPassesBetweenPieces) {
  constexpr std::size_t kBody = std::size_t{8} << 20;
  svc.on("GET", "/flood", Reply::text(200, std::string(kBody, 'f'), "text/event-stream"));
  // The time-out of ten seconds leaves room for the sleep below and for reading all 8 MiB.
  auto response = build_api_request("GET", svc.base_url() + "/flood", nullptr, std::nullopt, 10);
  ASSERT_TRUE(response);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the peer fills the connection meanwhile
  std::size_t read = 0, largest = 0;
  for (;;) {
    auto chunk = response->read_chunk();
    ASSERT_TRUE(chunk) << chunk.error().description;
    if (chunk->empty()) break;
    read += chunk->size();
    largest = std::max(largest, chunk->size());
    // Checked after every piece, because room kept from one large pass would show up only between
    // reads, not in the total at the end.
    EXPECT_LE(response->held_bytes(), kMaxKeptPieceBytes) << "after " << read << " bytes";
  }
  EXPECT_EQ(read, kBody);
  // Guards the test itself: if every piece were small, the limit above would hold without the
  // transfer ever having to give room back.
  ASSERT_GT(largest, kMaxKeptPieceBytes) << "no pass read more than a usual room: nothing was checked";
}

// The service sends "partial" and then goes silent. The first read must hand over the bytes that
// did arrive, and only the next read may run into the limit of one second.
TEST_F(RequestLayer, StalledStreamTimesOutAfterItsFreshPeriod) {
  Reply stall = Reply::stall_after_headers(200);
  stall.body = "partial";
  svc.on("GET", "/stall", stall);
  auto response = build_api_request("GET", svc.base_url() + "/stall", nullptr, std::nullopt, 1);
  ASSERT_TRUE(response);
  auto first = response->read_chunk();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "partial");
  auto next = response->read_chunk();
  ASSERT_FALSE(next);
  // The stream reports the kind of failure, and turning it into the user's text is a separate
  // step, checked on the next line.
  EXPECT_EQ(next.error().kind, TransportError::Kind::Timeout);
  EXPECT_EQ(network_error_text(next.error()), kNetwork);
  svc.release_stalls();
}

TEST_F(RequestLayer, UrlsThatCannotBeReadAreRefused) {
  // The table separates two refusals: a URL that can be read but is not secure, and one that
  // cannot be read at all, through a space in the host, an unclosed bracket or no text. Nothing is
  // sent, so the hosts need not exist.
  struct Case {
    std::string url, error;  // empty: allowed
  } cases[] = {
      {"https://api.example/x", ""},
      {"http://127.0.0.1:5/x", ""},
      {"http://example.com/x", "refused to send a request over an insecure connection: the API base URL must use https"},
      {"https://bad host/x", "refused to send a request to a URL that cannot be read"},
      {"http://[::1/x", "refused to send a request to a URL that cannot be read"},
      {"", "refused to send a request to a URL that cannot be read"},
  };
  // `error_of` answers "<ok>" for a result without an error, so an empty expectation is translated
  // to that.
  for (const auto& c : cases) EXPECT_EQ(error_of(check_secure_url(c.url)), c.error.empty() ? "<ok>" : c.error) << c.url;
}

// A redirect must not carry the bearer token (or a password) anywhere a request could not go itself.
TEST_F(RequestLayer, RedirectsAreFollowedOnlyToHttpsOrThisMachine) {
  ASSERT_TRUE(store_access_token("secret"));
  svc.on("GET", "/here", Reply::json(200, "arrived"));
  std::string refused = "refused to follow a redirect to a URL that is not https";
  // The refused cases cover plain http elsewhere, an address that takes over the scheme, another
  // scheme to this machine and an unreadable host. The https case ends in the network text, not
  // the refusal, which shows that the redirect was followed.
  struct Case {
    std::string location;
    std::string answer;  // the error text, or "arrived"
  } cases[] = {
      {"http://example.com/steal", refused},
      {"//example.com/steal", refused},  // the scheme of the answering address: http
      {"ftp://127.0.0.1/steal", refused},
      {"http://exa mple.com/steal", refused},
      {"/here", "arrived"},
      {fmt::format("http://localhost:{}/here", svc.port()), "arrived"},
      {"https://127.0.0.1:" + std::to_string(test::closed_port()) + "/here", kNetwork},  // followed, nothing listens
  };
  for (const auto& c : cases) {
    // Registering /away again replaces the reply of the previous round.
    svc.on("GET", "/away", Reply::empty(302).with_header("Location", c.location));
    auto r = api_request_json("GET", "/away", nullptr, true);
    EXPECT_EQ(r ? r->get<std::string>() : r.error(), c.answer) << c.location;
  }
  // Only the relative address and the localhost one lead to /here, which makes two arrivals.
  EXPECT_EQ(svc.requests_to("GET", "/here").size(), 2u);
}

TEST_F(RequestLayer, BodiesReadWholeAreCapped) {
  std::string thousand(1000, 'x');
  svc.on("GET", "/sized", Reply::text(200, thousand));
  // The same 1000 bytes come once with a declared length and once in chunks of 600 and 400. The
  // cap must therefore hold for a body whose size is not known in advance as well.
  svc.on("GET", "/chunked", Reply::chunked({thousand.substr(0, 600), thousand.substr(600)}));
  for (std::string path : {"/sized", "/chunked"}) {
    // The cap is inclusive: 1000 bytes fit a cap of 1000 and are refused at 999.
    for (std::size_t cap : {999u, 1000u}) {
      // Sent anew for each cap, because reading a body uses up its response.
      auto response = http_client().send({"GET", svc.base_url() + path, {}, std::nullopt, std::nullopt});
      ASSERT_TRUE(response) << path;
      auto body = response->read_body(cap);
      if (cap == 999u) {
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error().description, "the answer's body is larger than 999 bytes") << path;
      } else {
        EXPECT_EQ(body.value_or(""), thousand) << path;
      }
    }
  }
  // A service answer announced longer than the cap is refused before a byte of it is read.
  Reply huge = Reply::stall_after_headers(200);
  // One byte over the cap is the smallest length that has to be refused.
  huge.body.assign(kMaxBodyInMemoryBytes + 1, ' ');
  svc.on("GET", "/huge", huge);
  EXPECT_EQ(error_of(api_request_json("GET", "/huge", nullptr, false)),
            "the answer's body is larger than " + std::to_string(kMaxBodyInMemoryBytes) + " bytes");
  svc.release_stalls();
}

// A short reply of many tiny values would be parsed into many times its size: it is refused as it
// is read, both as a plain value and in the structured form.
TEST_F(RequestLayer, RepliesOfTooManyValuesAreRefused) {
  tw::json::set_json_member_limit_for_test(1000);
  // The list gets 1001 zeros, one more than the limit. The first stands in column 2 and each
  // further one two columns on, so the 1001st is in column 2002, where the error points.
  std::string zeros = "[0";
  for (int i = 0; i < 1000; ++i) zeros += ",0";
  svc.on("GET", "/zeros", Reply::text(200, zeros + "]", "application/json"));
  const std::string refused = "more than 1000 array elements and object members at line 1 column 2002";
  EXPECT_EQ(error_of(api_request_json("GET", "/zeros", nullptr, false)), refused);
  EXPECT_EQ(error_of(api_request_value("GET", "/zeros", nullptr, false)), refused);
  // Cuts the last ",0" off, which leaves exactly 1000 elements. That many is still allowed.
  zeros.resize(zeros.size() - 2);
  svc.on("GET", "/fewer", Reply::text(200, zeros + "]", "application/json"));
  auto fewer = api_request_json("GET", "/fewer", nullptr, false);
  // Restored before the ASSERT, which could leave the test early and pass the small limit on to
  // the tests that follow.
  tw::json::set_json_member_limit_for_test(tw::json::kMaxJsonMembers);
  ASSERT_TRUE(fewer) << fewer.error();
  EXPECT_EQ(fewer->size(), 1000u);
}

// An unreadable address is not a lost connection, so the advice to check the connection must not
// appear.
TEST_F(RequestLayer, InvalidUrlGivesTransportDescription) {
  set_api_base_url("https://bad host");
  auto r = api_request_json("GET", "/x", nullptr, false);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error(), kNetwork);
  EXPECT_FALSE(r.error().empty());
}

// A body pulled from a reader: sent with its declared length, never chunked; the reader's failure is
// the send's failure.
TEST_F(RequestLayer, ReaderBodiesGoOutWithTheirLengthOrFailWithTheReadersText) {
  svc.on("POST", "/in", Reply::text(200, "ok"));
  // Shared because the body is copied into the request: every copy of the reader has to take from
  // the same remaining text.
  auto pieces = std::make_shared<std::string>("hello reader");
  StreamedBody body{[pieces](std::span<char> into) -> Result<std::size_t> {
                      // Gives at most five bytes a call, so the 12 bytes need at least three
                      // calls, for instance 5, 5 and 2. This shows that a short read is not taken
                      // for the end of the body.
                      std::size_t n = std::min<std::size_t>({into.size(), pieces->size(), 5});
                      std::copy_n(pieces->data(), n, into.data());
                      pieces->erase(0, n);
                      return n;
                    },
                    12};
  HttpRequest request{"POST", svc.base_url() + "/in", {}, std::nullopt, std::nullopt};
  request.streamed_body = body;
  auto sent = http_client().send(request);
  ASSERT_TRUE(sent) << sent.error().description;
  auto got = svc.requests_to("POST", "/in");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "hello reader");
  EXPECT_EQ(got[0].header("Content-Length"), "12");
  // Chunked encoding would replace the declared length, and an Expect header would announce that
  // the sender waits for a go-ahead before the body.
  EXPECT_FALSE(got[0].header("Transfer-Encoding"));
  EXPECT_FALSE(got[0].header("Expect"));

  // The reader fails before giving a single byte. Its own text must come out as the description,
  // not a general transport error.
  request.streamed_body = StreamedBody{[](std::span<char>) -> Result<std::size_t> { return fail("upload abandoned"); }, 3};
  auto failed = http_client().send(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().description, "upload abandoned");
}

TEST_F(RequestLayer, HeadersThatCouldForgeOthersAreRefusedBeforeSending) {
  // A line break in a value would begin a header of its own. NUL and DEL are refused as control
  // characters, and a name may not be empty or contain a space or colon. The NUL case passes its
  // length because a plain literal would end at the NUL.
  struct Case {
    Header header;
    const char* refusal;
  } cases[] = {
      {{"X-A", "a\r\nX-Evil: 1"}, "invalid HTTP header value"}, {{"X-A", std::string("a\0b", 3)}, "invalid HTTP header value"},
      {{"X-A", "a\x7f"}, "invalid HTTP header value"},            {{"X A", "a"}, "invalid HTTP header name"},
      {{"", "a"}, "invalid HTTP header name"},                      {{"X:A", "a"}, "invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    auto sent = http_client().send({"GET", svc.base_url() + "/x", {c.header}, std::nullopt, std::nullopt});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().description, c.refusal) << c.header.first;
  }
  EXPECT_TRUE(svc.requests().empty());
  svc.on("GET", "/x", Reply::text(200, ""));
  // The check must not go too far: a tab and characters outside ASCII are allowed in a value.
  EXPECT_TRUE(http_client().send({"GET", svc.base_url() + "/x", {{"X-A", "tab\tand é"}}, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tw::net

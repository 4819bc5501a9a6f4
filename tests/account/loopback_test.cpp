/*
 * Checks the building blocks of a browser sign-in first as plain functions: reading the redirect's
 * query, percent decoding, random tokens, the PKCE challenge and form encoding. The listener tests
 * then use real loopback connections: a second thread blocks in wait_for_redirect while the test
 * thread plays the browser. Both threads share `result`, which the waiter writes and the test
 * reads only after join().
 */
#include "account/loopback.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "account/oauth.hpp"
#include "browser_fixture.hpp"

namespace tw::account {
namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The target is the second whitespace-separated word of the first line, and its query starts at
// the first '?', so "/cb?x=1?code=2" gives x = "1?code=2". A piece without '=' is dropped, one
// with an empty value is kept, and "a=b=c" splits at its first '='. Values stay encoded here:
// "a%2Bb" comes back unchanged.
TEST(RedirectQuery, ParsesTheTargetOfTheFirstLineOnly) {
  struct Case {
    std::string_view request;
    Pairs pairs;
  } cases[] = {
      {"GET /?code=a%2Bb&state=x+y HTTP/1.1\r\nHost: h\r\n\r\n", {{"code", "a%2Bb"}, {"state", "x+y"}}},
      {"GET /cb?x=1?code=2 HTTP/1.1\r\n", {{"x", "1?code=2"}}},
      {"GET /?code&code=&a=b=c HTTP/1.1", {{"code", ""}, {"a", "b=c"}}},
      {"POST /cb HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\ncode=1&state=2", {}},
      {"GET\r\n\r\n", {}},
      {"\r\n", {}},
      {"", {}},
      {"GET \t /?k=v   HTTP/1.1", {{"k", "v"}}},
      {"GET\u3000/?k=v HTTP/1.1", {{"k", "v"}}},  // ideographic space is white space too
      {"GET /?cut=ab", {{"cut", "ab"}}},
      {"GET /?a=1\nGET /?b=2", {{"a", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_redirect_query(c.request), c.pairs) << c.request;
}

// Decoding is all or nothing for a value: a bad or cut-off escape, or bytes that are not UTF-8
// such as %ff, return the input unchanged. Hex digits may be of either case.
TEST(RedirectQuery, PercentDecodingKeepsPlusAndUndecodableValues) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a%2Bb", "a+b"}, {"x+y", "x+y"},   {"%zz", "%zz"},           {"%ff", "%ff"},
      {"%", "%"},       {"ab%4", "ab%4"}, {"%C3%A9%c3%a9", "\u00e9\u00e9"}, {"First%20Last", "First Last"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_text(c.in), c.out) << c.in;
}

TEST(RandomUrlToken, LengthAndAlphabet) {
  // Unpadded base64 needs one character per started 6 bits: 64 bytes are 512 bits, hence 86
  // characters, and 16 bytes are 128 bits, hence 22.
  for (auto [bytes, length] : {std::pair{64u, 86u}, std::pair{16u, 22u}}) {
    auto a = random_url_token(bytes);
    auto b = random_url_token(bytes);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), length);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->find_first_of("+/="), std::string::npos);
  }
}

TEST(Pkce, ChallengeOfTheRfcExample) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// A space becomes '+', so a literal plus must become %2B. The é is escaped as its two UTF-8 bytes,
// and an empty value keeps its '='.
TEST(FormEncoding, WhatwgRules) {
  EXPECT_EQ(form_urlencoded({{"a b", "x+y z"}, {"k", "*-._~!é"}, {"e", ""}}), "a+b=x%2By+z&k=*-._%7E%21%C3%A9&e=");
}

TEST(LoopbackListener, ServesEveryRequestUntilTheFinalOne) {
  auto listener = bind_loopback_listener();
  ASSERT_TRUE(listener) << listener.error();
  auto other = bind_loopback_listener();
  ASSERT_TRUE(other);
  // Both listeners are open at once, so each needs a port of its own.
  EXPECT_NE(listener->port(), other->port());

  Result<RedirectParams> result = fail(std::string("<not run>"));
  // Until join() only EXPECT may be used: a failing ASSERT would return from the test and destroy
  // a joinable thread, which terminates the program.
  std::thread waiter(
      [&] { result = wait_for_redirect(*listener, kGoogleFlow, "s", Clock::now() + std::chrono::seconds(20)); });
  std::uint16_t port = listener->port();
  std::string empty = page_response(kEmptyPage);
  EXPECT_EQ(empty, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 41\r\nConnection: close\r\n\r\n"
                   "<!doctype html><html><body></body></html>");
  EXPECT_EQ(browser_get(port, "/favicon.ico"), empty);
  EXPECT_EQ(browser_send(port, "GET\r\n\r\n"), empty);
  EXPECT_EQ(browser_send(port, ""), "");  // opened and closed without a word: no answer
  // Parameters in a body do not count, and in the next request neither do names in another case.
  EXPECT_EQ(browser_send(port, "POST / HTTP/1.1\r\nContent-Length: 13\r\n\r\ncode=1&state=2"), empty);
  EXPECT_EQ(browser_get(port, "/?Code=1&State=2"), empty);
  EXPECT_EQ(browser_get(port, "/?code=only"), page_response(kGoogleDonePage));  // answered, not final
  // This request ends the wait because its state matches "s". Of the two codes the last wins and
  // is then decoded, so "a%2Bb" is reported as "a+b"; the unknown x is ignored.
  EXPECT_EQ(browser_get(port, "/?state=s&code=1&code=a%2Bb&x=y"), page_response(kGoogleDonePage));
  waiter.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->code, "a+b");
  EXPECT_EQ(result->state, "s");
  EXPECT_EQ(result->error, std::nullopt);
}

// Any local program can reach the listener. Requests without this sign-in's state (with an error, or a
// code of the sender's choosing) must not end the wait, and connections that never send a word (more of
// them than the listener keeps open) must not hold it until the sign-in times out.
TEST(LoopbackListener, ForeignRequestsNeitherEndNorHoldTheWait) {
  for (const auto* flow : {&kGoogleFlow, &kAppleFlow}) {
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->port();
    Result<RedirectParams> result = fail(std::string("<not run>"));
    std::thread waiter([&] { result = wait_for_redirect(*listener, *flow, "right", Clock::now() + std::chrono::seconds(20)); });

    std::vector<int> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(open_silent_connection(port));
    std::string done = page_response(flow->done_page);
    EXPECT_EQ(browser_get(port, "/?error=access_denied"), done);
    EXPECT_EQ(browser_get(port, "/?error=access_denied&state=wrong"), done);
    // The state must match as a whole: neither a prefix of "right" nor a longer text starting with
    // it is accepted.
    EXPECT_EQ(browser_get(port, "/?code=evil&id_token=evil&state=righ"), done);
    EXPECT_EQ(browser_get(port, "/?code=evil&id_token=evil&state=right.1234"), done);
    // Carrying both code and id_token lets one request finish either flow; the last check picks
    // the field that flow uses.
    EXPECT_EQ(browser_get(port, "/?code=good&id_token=good&state=right"), done);
    waiter.join();
    // The silent connections stay open for the whole wait and are closed before the ASSERT, which
    // could otherwise return and leak them.
    for (int fd : silent) ::close(fd);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->error, std::nullopt);
    EXPECT_EQ(flow == &kGoogleFlow ? result->code : result->id_token, "good");
  }
}

TEST(LoopbackListener, DeadlineGivesTheFlowsTimeOutText) {
  for (const auto* flow : {&kGoogleFlow, &kAppleFlow}) {
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener);
    // Nobody connects, so the wait can run on the test's own thread and end only by its deadline.
    auto r = wait_for_redirect(*listener, *flow, "s", Clock::now() + std::chrono::milliseconds(300));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), flow == &kGoogleFlow ? "[signin_timeout] Google sign-in timed out"
                                              : "[signin_timeout] Apple sign-in timed out");
  }
}

TEST(LoopbackListener, DonePagesHoldTheirTexts) {
  EXPECT_EQ(kAppleDonePage,
            "<!doctype html><html><body style=\"font-family:system-ui;text-align:center;padding-top:4rem\">"
            "<h2>You can close this tab and return to Tarnwell.</h2></body></html>");
  for (std::string_view piece : {"<html lang=\"en\">", "<title>Signed in</title>", "<h1>You're signed in</h1>",
                                 "<p>Tarnwell is ready and waiting.</p>",
                                 "<a class=\"btn\" id=\"open\" href=\"tarnwell://signed-in\">Open Tarnwell</a>",
                                 "<div class=\"hint\">You can close this tab once the app is open.</div>",
                                 "@media (prefers-color-scheme: dark)"})
    EXPECT_NE(kGoogleDonePage.find(piece), std::string_view::npos) << piece;
}

}  // namespace
}  // namespace tw::account

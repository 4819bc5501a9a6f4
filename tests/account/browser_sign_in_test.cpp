/*
 * Runs the Google and Apple sign-in commands against a loopback listener and the fake service. The
 * command waits behind a future while the test reads port and state from the opened URL and sends
 * the redirect. Google's redirect brings a code, which is exchanged at the token endpoint for an
 * id token; Apple's brings the id token itself. Either token is then posted to the service, whose
 * answer supplies the stored access and refresh tokens. A redirect counts only if it carries the
 * exact state, so many cases check what happens to requests that do not.
 */
#include <gtest/gtest.h>


#include "browser_fixture.hpp"
#include "net/tokens.hpp"

namespace tw::account {
namespace {

using GoogleSignIn = BrowserSignInTest;
using AppleSignIn = BrowserSignInTest;

std::uint16_t port_of_redirect(const std::string& redirect_uri) {
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)));
}

TEST_F(GoogleSignIn, BrowserRoundTripSignsIn) {
  svc.on("POST", "/token", Reply::json(200, {{"access_token", "g"}, {"id_token", "id-tok"}, {"expires_in", 3599}}));
  svc.on("POST", "/auth/google", Reply::json(200, auth_json()));
  for (bool with_secret : {false, true}) {
    svc.clear_requests();
    nlohmann::json args = {{"clientId", "my client+id"}, {"device", {{"k", 1}}}};
    // A null secret has to act like none at all: the first round expects no client_secret in the
    // token request.
    args["clientSecret"] = with_secret ? nlohmann::json("s3cret") : nlohmann::json();
    auto reply = start("google_sign_in", args);

    // Port and state are known only from the opened URL, so nothing can be sent to the listener
    // before this.
    std::string url = next_url();
    auto query = url_query(url);
    std::uint16_t port = port_of_redirect(query["redirect_uri"]);
    std::string prefix = ProviderEndpoints{}.google_authorize;
    EXPECT_EQ(url, prefix + "?response_type=code&client_id=my%20client%2Bid&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                       std::to_string(port) + "&scope=openid%20email%20profile&code_challenge=" + query["code_challenge"] +
                       "&code_challenge_method=S256&state=" + query["state"] + "&prompt=select_account");
    EXPECT_EQ(query["state"].size(), 22u);
    // A SHA-256 digest has 256 bits; at 6 bits per base64url character, without padding, that
    // takes 43 characters.
    EXPECT_EQ(query["code_challenge"].size(), 43u);

    // Browsers ask for an icon on their own. Such a request gets the empty page and must not use
    // up the wait, since the real redirect follows.
    EXPECT_EQ(browser_get(port, "/favicon.ico"), page_response(kEmptyPage));
    EXPECT_EQ(browser_get(port, "/?code=4%2F0Ab-c&state=" + query["state"] + "&scope=email"), page_response(kGoogleDonePage));
    auto result = reply.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(nlohmann::json::parse(std::get<JsonText>(*result).text)["email"], "Ada@Example.com");

    auto token = svc.requests_to("POST", "/token").at(0);
    auto at = token.body.find("code_verifier=");
    ASSERT_NE(at, std::string::npos);
    // 14 is the length of `code_verifier=`. If the verifier were not 86 characters long, the
    // comparison of the whole body below would fail.
    std::string verifier = token.body.substr(at + 14, 86);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    // The provider accepts the code only if the verifier sent now hashes to the challenge sent
    // earlier in the URL.
    EXPECT_EQ(pkce_challenge(verifier), query["code_challenge"]);
    // The body is form-encoded, so the space in `my client+id` is a plus sign here, while the
    // authorize URL has %20. The code was decoded from the redirect and is encoded again, which
    // gives the same `4%2F0Ab-c`.
    EXPECT_EQ(token.body, "client_id=my+client%2Bid&code=4%2F0Ab-c&code_verifier=" + verifier +
                              "&grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) +
                              (with_secret ? "&client_secret=s3cret" : ""));
    EXPECT_EQ(token.header("Content-Type"), "application/x-www-form-urlencoded");
    // The exchange goes to the provider, not to the study service, so it must carry neither the
    // app's version header nor its authorization.
    EXPECT_EQ(token.header("X-App-Version"), std::nullopt);
    EXPECT_EQ(token.header("Authorization"), std::nullopt);

    EXPECT_EQ(svc.requests_to("POST", "/auth/google").at(0).body,
              R"({"attribution":{"platform":"desktop"},"device":{"k":1},"idToken":"id-tok","onboardingFlow":"email_first"})");
    EXPECT_EQ(browser_get(port, "/late"), "<connect failed>");  // listener closed
  }
  EXPECT_EQ(net::refresh_token(), "ref-1");
  // One show for each of the two rounds.
  EXPECT_EQ(host.show_count(), 2);
}

TEST_F(GoogleSignIn, FailuresAnswerTheirTextsAfterShowingTheWindow) {
  // The body of this 400 answer still decodes as a token response, so the last case fails on the
  // missing id_token and not on the status.
  svc.on("POST", "/token", Reply::json(400, {{"error", "invalid_grant"}}));
  // Cases that expect the timeout text send something the wait must ignore; `state prefix`, for
  // example, sends 21 of the 22 characters. In `provider error` a code comes along with the error,
  // and with the right state the error wins.
  struct Case {
    std::string name;
    std::function<void(std::uint16_t port, const std::string& state)> browser;
    std::string error;
  } cases[] = {
      {"provider error", [](auto port, auto& state) { browser_get(port, "/?error=access%5Fdenied&code=c&state=" + state); },
       "google returned error: access_denied"},
      {"error without state", [](auto port, auto&) { browser_get(port, "/?error=access%5Fdenied&code=c"); },
       "[signin_timeout] Google sign-in timed out"},
      {"other state", [](auto port, auto& state) { browser_get(port, "/?code=c&state=" + state + "x"); },
       "[signin_timeout] Google sign-in timed out"},
      {"state prefix", [](auto port, auto& state) { browser_get(port, "/?code=c&state=" + state.substr(0, 21)); },
       "[signin_timeout] Google sign-in timed out"},
      {"code without state", [](auto port, auto&) { browser_get(port, "/?code=c"); }, "[signin_timeout] Google sign-in timed out"},
      {"nothing", [](auto, auto&) {}, "[signin_timeout] Google sign-in timed out"},
      {"token error answer", [](auto port, auto& state) { browser_get(port, "/?code=c&state=" + state); },
       "no id_token in token response"},
  };
  int shows = 0;
  for (const auto& c : cases) {
    auto reply = start("google_sign_in", {{"clientId", "id"}});
    auto query = url_query(next_url());
    c.browser(port_of_redirect(query["redirect_uri"]), query["state"]);
    EXPECT_EQ(reply_error(reply), c.error) << c.name;
    // Each attempt shows the window once, whether it ended by an error, a timeout or a bad token
    // answer.
    EXPECT_EQ(host.show_count(), ++shows) << c.name;
  }
  EXPECT_EQ(svc.requests_to("POST", "/token").size(), 1u);  // only the last case got that far
  EXPECT_TRUE(svc.requests_to("POST", "/auth/google").empty());

  fail_browser_with("no handler for https");
  auto reply = start("google_sign_in", {{"clientId", "id"}});
  // Opening fails at once here, so no URL is queued and the test goes straight to the reply.
  EXPECT_EQ(reply_error(reply), "open browser: no handler for https");
  // A secret of the wrong type is refused while the arguments are read, unlike null, which counts
  // as absent.
  EXPECT_EQ(err("google_sign_in", {{"clientId", "id"}, {"clientSecret", 5}}),
            "invalid args `clientSecret` for command `google_sign_in`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(net::refresh_token(), std::nullopt);
}

// A local program that guesses the port sends an error, a wrong state and a code of its own and holds
// a connection open without a word; the browser's redirect still completes the sign-in.
TEST_F(GoogleSignIn, ForgedAndSilentRequestsDoNotEndOrHoldTheSignIn) {
  svc.on("POST", "/token", Reply::json(200, {{"id_token", "id-tok"}}));
  svc.on("POST", "/auth/google", Reply::json(200, auth_json()));
  auto reply = start("google_sign_in", {{"clientId", "id"}});
  auto query = url_query(next_url());
  auto port = port_of_redirect(query["redirect_uri"]);
  // Opened before the other requests and closed only after the reply, so a listener that waited
  // for this connection to speak would miss the real redirect.
  int silent = open_silent_connection(port);
  // Refused requests get the same page as the accepted one, so the answer does not tell the sender
  // whether the state was right.
  EXPECT_EQ(browser_get(port, "/?error=access_denied"), page_response(kGoogleDonePage));
  EXPECT_EQ(browser_get(port, "/?error=access_denied&state=" + query["state"] + "x"), page_response(kGoogleDonePage));
  EXPECT_EQ(browser_get(port, "/?code=evil&state=" + query["state"].substr(1)), page_response(kGoogleDonePage));
  EXPECT_EQ(browser_get(port, "/?code=good&state=" + query["state"]), page_response(kGoogleDonePage));
  auto result = reply.get();
  ::close(silent);
  ASSERT_TRUE(result) << result.error();
  auto exchanges = svc.requests_to("POST", "/token");
  ASSERT_EQ(exchanges.size(), 1u);
  // The ampersands on both sides make sure the whole value is `good`; the code from the forged
  // request must not reach the exchange.
  EXPECT_NE(exchanges[0].body.find("&code=good&"), std::string::npos) << exchanges[0].body;
}

// Only the start of each text is compared, because what follows `token request: ` comes from the
// transport and is not fixed here.
TEST_F(GoogleSignIn, TokenEndpointTransportAndDecodeFailures) {
  struct Case {
    Reply reply;
    std::string prefix;
  } cases[] = {
      {Reply::text(200, "<html>"), "decode token response: expected value at line 1 column 1"},
      {Reply::json(200, {{"id_token", 5}}), "decode token response: invalid type: integer `5`, expected a string"},
      {Reply::drop(), "token request: "},
  };
  for (const auto& c : cases) {
    // Each round depends on the new answer taking the place of the previous one for this route.
    svc.on("POST", "/token", c.reply);
    auto reply = start("google_sign_in", {{"clientId", "id"}});
    auto query = url_query(next_url());
    browser_get(port_of_redirect(query["redirect_uri"]), "/?code=c&state=" + query["state"]);
    EXPECT_TRUE(reply_error(reply).starts_with(c.prefix)) << c.prefix;
  }
}

TEST_F(AppleSignIn, RelayRedirectSignsInWithName) {
  svc.on("POST", "/auth/apple", Reply::json(200, auth_json()));
  auto reply = start("apple_sign_in", {{"serviceId", "com.example svc"}, {"redirectUri", "https://relay.example/cb?a=1&b=2"}});
  std::string url = next_url();
  auto query = url_query(url);
  std::string sent_state = query["state"];
  auto dot = sent_state.find('.');
  // The state sent to Apple is the 22-character token, a dot and the listener's port. The relay
  // needs the port to find the listener, but hands back the token alone.
  ASSERT_EQ(dot, 22u);
  std::string token = sent_state.substr(0, dot);
  auto port = static_cast<std::uint16_t>(std::stoi(sent_state.substr(dot + 1)));
  EXPECT_EQ(url, ProviderEndpoints{}.apple_authorize +
                     "?response_type=code&response_mode=form_post&client_id=com.example%20svc"
                     "&redirect_uri=https%3A%2F%2Frelay.example%2Fcb%3Fa%3D1%26b%3D2&scope=name%20email&state=" +
                     sent_state);

  // A relay that posts a form instead of using the query is not heard.
  std::string form = "id_token=t&state=" + token;
  // The form holds the right token, yet it gets the empty page and the wait goes on until the GET
  // below.
  EXPECT_EQ(browser_send(port, "POST /cb HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                   std::to_string(form.size()) + "\r\n\r\n" + form),
            page_response(kEmptyPage));
  // The name is percent-decoded only: %20 becomes a space, but the plus sign stays, giving `First
  // Last+Jr`.
  EXPECT_EQ(browser_get(port, "/done?state=" + token + "&id_token=apple.jwt.tok&name=First%20Last+Jr"),
            page_response(kAppleDonePage));
  auto result = reply.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(svc.requests_to("POST", "/auth/apple").at(0).body,
            R"({"attribution":{"platform":"desktop"},"fullName":"First Last+Jr","identityToken":"apple.jwt.tok","onboardingFlow":"email_first"})");
  EXPECT_EQ(net::access_token(), "acc-1");
  EXPECT_EQ(host.show_count(), 1);
}

TEST_F(AppleSignIn, ForgedAndSilentRequestsDoNotEndOrHoldTheSignIn) {
  svc.on("POST", "/auth/apple", Reply::json(200, auth_json()));
  auto reply = start("apple_sign_in", {{"serviceId", "s"}, {"redirectUri", "https://r"}});
  std::string sent_state = url_query(next_url())["state"];
  std::string token = sent_state.substr(0, 22);
  // Position 22 is the dot, so the port starts at 23.
  auto port = static_cast<std::uint16_t>(std::stoi(sent_state.substr(23)));
  int silent = open_silent_connection(port);
  EXPECT_EQ(browser_get(port, "/?error=user_cancelled_authorize"), page_response(kAppleDonePage));
  // Even the full state from the URL is refused, because the port behind the token makes it differ
  // from what the relay returns.
  EXPECT_EQ(browser_get(port, "/?id_token=evil&state=" + sent_state), page_response(kAppleDonePage));
  EXPECT_EQ(browser_get(port, "/?id_token=good&state=" + token), page_response(kAppleDonePage));
  auto result = reply.get();
  ::close(silent);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(svc.requests_to("POST", "/auth/apple").at(0).json()["identityToken"], "good");
}

TEST_F(AppleSignIn, OnlyTheStateTokenEndsTheWaitAndNameIsOptional) {
  svc.on("POST", "/auth/apple", Reply::json(200, auth_json()));
  // With the right token an error wins over an id_token in the same request. An empty name is
  // treated as none, so the posted body has no fullName.
  struct Case {
    std::string name;
    std::function<std::string(const std::string& token, const std::string& sent_state)> target;
    std::string error;  // empty: success
  } cases[] = {
      {"state with port", [](auto&, auto& sent) { return "/?id_token=t&state=" + sent; },
       "[signin_timeout] Apple sign-in timed out"},
      {"error without state", [](auto&, auto&) { return "/?error=user_cancelled_authorize"; },
       "[signin_timeout] Apple sign-in timed out"},
      {"error and token", [](auto& token, auto&) { return "/?id_token=t&error=invalid%5Frequest&state=" + token; },
       "apple returned error: invalid_request"},
      {"empty name", [](auto& token, auto&) { return "/?id_token=t&name=&state=" + token; }, ""},
  };
  for (const auto& c : cases) {
    svc.clear_requests();
    auto reply = start("apple_sign_in", {{"serviceId", "s"}, {"redirectUri", "https://r"}, {"device", "pc"}});
    std::string sent_state = url_query(next_url())["state"];
    std::string token = sent_state.substr(0, 22);
    browser_get(static_cast<std::uint16_t>(std::stoi(sent_state.substr(23))), c.target(token, sent_state));
    auto result = reply.get();
    if (c.error.empty()) {
      EXPECT_TRUE(result) << c.name;
      // The device argument is a plain string here and an object in the Google test; both are
      // passed on as given.
      EXPECT_EQ(svc.requests().at(0).body,
                R"({"attribution":{"platform":"desktop"},"device":"pc","identityToken":"t","onboardingFlow":"email_first"})");
    } else {
      EXPECT_EQ(result ? "<ok>" : result.error(), c.error) << c.name;
      // A wait that ends in an error must not post anything to the service.
      EXPECT_TRUE(svc.requests().empty()) << c.name;
    }
  }
  auto reply = start("apple_sign_in", {{"serviceId", "s"}, {"redirectUri", "https://r"}});
  next_url();
  // No request is sent in this run, so only the time limit can end it.
  EXPECT_EQ(reply_error(reply), "[signin_timeout] Apple sign-in timed out");
  // Four cases and the run without a redirect, one show each.
  EXPECT_EQ(host.show_count(), 5);
}

}  // namespace
}  // namespace tw::account

/*
 * Checks the commands that read or end an existing session, mostly by looking at the tokens and
 * the database scope afterwards. They differ in what they need and what they remove: clear_session
 * drops the tokens but keeps the user's data, and sign_out also leaves the scope and deletes its
 * database, even when the service can't be reached. sign_out_all and delete_account change local
 * state only once the service's answer allows it.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "db/kv.hpp"

namespace tw::account {
namespace {

constexpr const char* kNetwork = "[network] No internet connection. Please check your connection and try again.";

using SessionCommands = AccountTest;

TEST_F(SessionCommands, MeSwitchesToTheUsersScopeAndRefreshesOnce) {
  ASSERT_TRUE(net::store_access_token("expired"));
  ASSERT_TRUE(net::store_refresh_token("r"));
  // The two replies are used in turn: the 401 to the expired token triggers a refresh, and the
  // repeated request, now with "fresh", gets the user.
  svc.on("GET", "/auth/me", {Reply::json(401, {}), Reply::json(200, user_json("  MIXED@Case.org "))});
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "fresh"}}));
  auto user = ok("me");
  EXPECT_EQ(user["email"], "  MIXED@Case.org ");
  // For the scope the address is trimmed and lower-cased; the user returned to the caller keeps
  // its spaces and capitals.
  EXPECT_EQ(db::current_scope(), db::scope_id_for_email("mixed@case.org"));
  EXPECT_EQ(svc.requests_to("GET", "/auth/me").back().header("Authorization"), "Bearer fresh");
  EXPECT_FALSE(user.contains("onboardingStep"));
}

TEST_F(SessionCommands, MeWithBadAnswerSwitchesNothing) {
  svc.on("GET", "/auth/me", Reply::empty(200));
  EXPECT_EQ(err("me"), "invalid type: null, expected struct ApiUser at line 1 column 4");
  svc.on("GET", "/auth/me", Reply::json(500, {{"error", {{"code", "down"}, {"message", "Later"}}}}));
  EXPECT_EQ(err("me"), "[down] Later (500)");
  EXPECT_EQ(db::current_scope(), db::kGuestScope);
}

TEST_F(SessionCommands, HasSessionAndClearSession) {
  EXPECT_EQ(ok("has_session"), false);
  ASSERT_TRUE(net::store_access_token("a"));
  EXPECT_EQ(ok("has_session"), false);  // only a refresh token counts
  sign_in_as_default();
  // This value marks Ada's database, so finding it again later proves that clear_session left the
  // data in place.
  ASSERT_TRUE(db::kv_set("terms.list", "[1]"));
  EXPECT_EQ(ok("has_session"), true);

  EXPECT_EQ(ok("clear_session"), nullptr);
  EXPECT_EQ(ok("has_session"), false);
  EXPECT_EQ(net::read_credential(net::kRefreshTokenEntry), std::nullopt);
  EXPECT_EQ(events_named("session-ended"), 0);
  EXPECT_EQ(db::current_scope(), db::scope_id_for_email("ada@example.com"));  // nothing purged
  auto kept = db::kv_get("terms.list");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, "[1]");
  EXPECT_TRUE(svc.requests_to("POST", "/auth/sign-out").empty());
}

TEST_F(SessionCommands, SignOutIsLocalEvenWhenTheServiceIsUnreachable) {
  sign_in_as_default();
  // Nothing is expected to listen on this port, so the request fails at once as a network error.
  set_api_base_url("http://127.0.0.1:1");
  EXPECT_EQ(ok("sign_out"), nullptr);
  EXPECT_EQ(net::access_token(), std::nullopt);
  EXPECT_EQ(net::read_credential(net::kAccessTokenEntry), std::nullopt);
  EXPECT_EQ(db::current_scope(), db::kGuestScope);
  EXPECT_FALSE(std::filesystem::exists(scope_db("ada@example.com")));

  set_api_base_url(svc.base_url());
  sign_in_as_default();
  svc.on("POST", "/auth/sign-out", Reply::json(204, {}));
  EXPECT_EQ(ok("sign_out"), nullptr);
  auto sent = svc.requests_to("POST", "/auth/sign-out").at(0);
  // The request carries the old token, so it has to be read before the local tokens are cleared.
  EXPECT_EQ(sent.header("Authorization"), "Bearer acc-1");
  EXPECT_EQ(sent.body, "");
}

TEST_F(SessionCommands, SignOutAllNeedsTheServicesConfirmation) {
  sign_in_as_default();
  set_api_base_url("http://127.0.0.1:1");
  EXPECT_EQ(err("sign_out_all"), kNetwork);
  set_api_base_url(svc.base_url());
  svc.on("POST", "/auth/sign-out-all", Reply::json(503, {{"error", {{"code", "busy"}, {"message", "Try later"}}}}));
  EXPECT_EQ(err("sign_out_all"), "[busy] Try later (503)");
  // Neither an unreachable service nor a 503 may end the local session, since other devices would
  // still be signed in. An empty 200 below is confirmation enough.
  EXPECT_EQ(net::refresh_token(), "ref-1");
  EXPECT_EQ(db::current_scope(), db::scope_id_for_email("ada@example.com"));

  svc.on("POST", "/auth/sign-out-all", Reply::empty(200));
  EXPECT_EQ(ok("sign_out_all"), nullptr);
  EXPECT_EQ(net::refresh_token(), std::nullopt);
  EXPECT_EQ(db::current_scope(), db::kGuestScope);
}

// A 2xx or a 404 completes the deletion whatever the flag says. A 401 or 403 does so only with
// confirmedOnWeb true, so {403, key left out} fails with "[no] Refused (403)". Other errors, such
// as 500, fail even when confirmed.
TEST_F(SessionCommands, DeleteAccountByStatusAndConfirmation) {
  struct Case {
    int status;
    nlohmann::json confirmed;  // null: key left out
    bool done;
  } cases[] = {
      {200, nullptr, true}, {204, false, true},  {404, false, true}, {404, true, true},
      {401, true, true},    {403, true, true},   {401, false, false}, {403, nullptr, false},
      {500, true, false},   {409, false, false},
  };
  for (const auto& c : cases) {
    // Signing in again on each pass is needed because a completed deletion has removed the tokens
    // and the scope.
    sign_in_as_default();
    svc.on("DELETE", "/auth/account", Reply::json(c.status, {{"error", {{"code", "no"}, {"message", "Refused"}}}}));
    // A refused refresh could end the session and remove the tokens, but a 500 leaves them, so the
    // kept "ref-1" can be checked.
    svc.on("POST", "/auth/refresh", Reply::json(500, {}));  // a 401 stays a 401
    nlohmann::json args = nlohmann::json::object();
    if (!c.confirmed.is_null()) args["confirmedOnWeb"] = c.confirmed;
    auto r = host.call("delete_account", args);
    if (c.done) {
      EXPECT_TRUE(r) << c.status;
      EXPECT_EQ(net::refresh_token(), std::nullopt) << c.status;
      EXPECT_EQ(db::current_scope(), db::kGuestScope) << c.status;
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error(), "[no] Refused (" + std::to_string(c.status) + ")");
      EXPECT_EQ(net::refresh_token(), "ref-1") << c.status;
      EXPECT_EQ(db::current_scope(), db::scope_id_for_email("ada@example.com")) << c.status;
    }
  }
  // The confirmation only decides how the answer is treated; it is not sent to the service.
  for (const auto& r : svc.requests_to("DELETE", "/auth/account")) EXPECT_EQ(r.body, "");

  // Clearing the log makes the last check count this call alone: a flag of the wrong type must
  // stop the command before it asks for a deletion.
  svc.clear_requests();
  EXPECT_EQ(err("delete_account", {{"confirmedOnWeb", "yes"}}),
            "invalid args `confirmedOnWeb` for command `delete_account`: invalid type: string \"yes\", expected a boolean");
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace tw::account

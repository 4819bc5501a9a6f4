/*
 * Runs the password commands, from sign-up to reset, against a scripted service and checks both
 * the requests sent and the local state left behind. A test sets the service's replies first,
 * calls a command and then reads the request log. A successful sign-in changes the stored token
 * pair, the database scope and the session-ended flag, so the failure tests check that a refused
 * reply or a failed write leaves the earlier session whole.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace tw::account {
namespace {

using PasswordCommands = AccountTest;

TEST_F(PasswordCommands, SignInStoresTokensRearmsAndOpensUsersScope) {
  // Rearming gives the flag a known start, so the refused refresh below is what sets it and the
  // later sign-in is what clears it.
  net::rearm_session_ended();
  svc.on("POST", "/auth/refresh", Reply::json(401, {}));
  ASSERT_TRUE(net::store_refresh_token("stale"));
  ASSERT_FALSE(net::refresh_session());  // session-ended now sent
  ASSERT_TRUE(net::session_ended_sent());

  svc.on("POST", "/auth/sign-in", Reply::json(200, auth_json()));
  auto user = ok("sign_in", {{"identifier", " Ada "}, {"password", ""}});
  EXPECT_EQ(user, nlohmann::json({{"id", "u-1"}, {"email", "Ada@Example.com"}, {"displayName", "Ada"},
                                  {"avatarUrl", nullptr}, {"createdAt", "2024-01-01T00:00:00Z"}}));
  EXPECT_EQ(net::access_token(), "acc-1");
  EXPECT_EQ(net::refresh_token(), "ref-1");
  EXPECT_FALSE(net::session_ended_sent());
  EXPECT_EQ(db::current_scope(), db::scope_id_for_email("ada@example.com"));
  EXPECT_TRUE(std::filesystem::exists(scope_db("Ada@Example.com")));
  EXPECT_EQ(ok("has_session"), true);

  auto sent = svc.requests_to("POST", "/auth/sign-in").at(0);
  // Credentials go out exactly as typed: the identifier is not trimmed, and an empty password is
  // left for the service to judge.
  EXPECT_EQ(sent.body, R"({"identifier":" Ada ","password":""})");
  EXPECT_EQ(sent.header("Authorization"), std::nullopt);
}

// Bodies are compared as text, so key order matters: keys are in alphabetical order, which puts
// "device" first and turns {"os","n"} into {"n","os"}. A null device is left out just like a
// missing one, and a value of another JSON type is passed on as it is.
TEST_F(PasswordCommands, DeviceGoesFirstWhenGivenAndUnreadOtherwise) {
  svc.on("POST", "/auth/sign-in", Reply::json(200, auth_json()));
  svc.on("POST", "/auth/password/reset", Reply::json(200, auth_json()));
  svc.on("POST", "/auth/verify-email", Reply::json(200, auth_json()));
  struct Case {
    nlohmann::json device;
    std::string sign_in_body;
  } cases[] = {
      {nullptr, R"({"identifier":"i","password":"p"})"},
      {"laptop", R"({"device":"laptop","identifier":"i","password":"p"})"},
      {{{"os", "linux"}, {"n", 1}}, R"({"device":{"n":1,"os":"linux"},"identifier":"i","password":"p"})"},
      {7, R"({"device":7,"identifier":"i","password":"p"})"},
  };
  for (const auto& c : cases) {
    // Without this, at(0) would still be the first case's request.
    svc.clear_requests();
    ok("sign_in", {{"identifier", "i"}, {"password", "p"}, {"device", c.device}});
    EXPECT_EQ(svc.requests().at(0).body, c.sign_in_body);
  }
  svc.clear_requests();
  ok("sign_in", {{"identifier", "i"}, {"password", "p"}});
  ok("reset_password", {{"email", "e"}, {"resetToken", "t"}, {"newPassword", "n"}, {"device", "d"}});
  ok("verify_email", {{"email", "e"}, {"code", "123"}});
  auto log = svc.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body, R"({"identifier":"i","password":"p"})");
  EXPECT_EQ(log[1].body, R"({"device":"d","email":"e","newPassword":"n","resetToken":"t"})");
  EXPECT_EQ(log[2].body, R"({"code":"123","email":"e"})");
}

// Arguments are checked before anything is sent. A number is not converted to text, so code 123 is
// refused instead of becoming "123", and a missing key has its own wording.
TEST_F(PasswordCommands, ArgumentErrorsComeBeforeAnyRequest) {
  EXPECT_EQ(err("verify_email", {{"email", "e"}, {"code", 123}}),
            "invalid args `code` for command `verify_email`: invalid type: integer `123`, expected a string");
  EXPECT_EQ(err("sign_in", {{"password", "p"}}),
            "invalid args `identifier` for command `sign_in`: command sign_in missing required key identifier");
  EXPECT_EQ(err("verify_reset_code", {{"email", "e"}, {"code", 5}}),
            "invalid args `code` for command `verify_reset_code`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(svc.requests().empty());
}

TEST_F(PasswordCommands, RefusedOrMalformedSignInChangesNothing) {
  // An existing session gives each failing case something it could wrongly overwrite.
  sign_in_as_default();
  auto scope = db::current_scope();
  // The columns follow from the body's length. An empty body is read as "null", 4 characters long.
  // The body with only the two tokens is 38 characters, so the missing user is noticed at its
  // closing brace. In the last case the wrongly typed id is the 82nd character.
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(401, {{"error", {{"code", "invalid_credentials"}, {"message", "Wrong password"}}}}),
       "[invalid_credentials] Wrong password (401)"},
      {Reply::empty(200), "invalid type: null, expected struct AuthResponse at line 1 column 4"},
      {Reply::json(200, {{"accessToken", "a"}, {"refreshToken", "r"}}), "missing field `user` at line 1 column 38"},
      {Reply::json(200, auth_json("a", "r", {{"id", 1}, {"email", "x@y"}, {"createdAt", "c"}})),
       "invalid type: integer `1`, expected a string at line 1 column 82"},
  };
  for (const auto& c : cases) {
    svc.on("POST", "/auth/sign-in", c.reply);
    EXPECT_EQ(err("sign_in", {{"identifier", "i"}, {"password", "p"}}), c.error);
    EXPECT_EQ(net::access_token(), "acc-1");
    EXPECT_EQ(net::refresh_token(), "ref-1");
    EXPECT_EQ(db::current_scope(), scope);
  }
  // A 401 to a sign-in means wrong credentials, not an expired access token, so the stored refresh
  // token must not be spent on a retry.
  EXPECT_TRUE(svc.requests_to("POST", "/auth/refresh").empty());
  EXPECT_EQ(events_named("session-ended"), 0);
}

TEST_F(PasswordCommands, FailedRefreshTokenWriteLeavesNoMixedPair) {
  sign_in_as_default();
  svc.on("POST", "/auth/sign-in", Reply::json(200, auth_json("acc-2", "ref-2", user_json("other@example.com"))));
  // Only writes of the refresh token entry fail, so the new access token could be stored without
  // its partner.
  net::fail_credential_writes_for_test(std::string(net::kRefreshTokenEntry), "keyring refused");
  EXPECT_EQ(err("sign_in", {{"identifier", "o"}, {"password", "p"}}), "keyring refused");
  net::fail_credential_writes_for_test(std::nullopt);
  EXPECT_EQ(net::access_token(), "acc-1");  // the previous pair, whole
  EXPECT_EQ(net::refresh_token(), "ref-1");
  // The credential store is read directly too, since a new access token left there would be paired
  // with the old refresh token.
  EXPECT_EQ(net::read_credential(net::kAccessTokenEntry), "acc-1");
  EXPECT_EQ(db::current_scope(), db::scope_id_for_email("ada@example.com"));

  // With no previous session there is nothing to put back: both go.
  net::clear_tokens();
  net::fail_credential_writes_for_test(std::string(net::kRefreshTokenEntry), "keyring refused");
  EXPECT_EQ(err("sign_in", {{"identifier", "o"}, {"password", "p"}}), "keyring refused");
  net::fail_credential_writes_for_test(std::nullopt);
  EXPECT_EQ(net::access_token(), std::nullopt);
  EXPECT_EQ(net::refresh_token(), std::nullopt);
}

TEST_F(PasswordCommands, FailedScopeSwitchStillSignsIn) {
  // Without a data root no scope can be opened. The sign-in must still succeed and keep its
  // tokens, with the failure only logged.
  reset_data_root_for_test();
  svc.on("POST", "/auth/sign-in", Reply::json(200, auth_json()));
  // The whole of stderr is compared, so the capture spans just this one call; any further log line
  // would fail the test.
  testing::internal::CaptureStderr();
  auto user = ok("sign_in", {{"identifier", "i"}, {"password", "p"}});
  std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(user["id"], "u-1");
  EXPECT_EQ(logged, "[db] scope switch failed: data root not set\n");
  EXPECT_EQ(net::refresh_token(), "ref-1");
}

TEST_F(PasswordCommands, SignUpAndOtherServiceReplies) {
  svc.on("POST", "/auth/sign-up", Reply::json(201, {{"pending", true}}));
  // A reply of nothing but white space counts as no value, so check_username answers null. For
  // resend_code below, even text that is not JSON does no harm.
  svc.on("POST", "/auth/username-available", Reply::text(200, "  \n"));
  svc.on("POST", "/auth/password/verify-code", Reply::json(200, {{"resetToken", "t"}}));
  svc.on("POST", "/auth/resend-code", Reply::text(200, "ignored"));
  svc.on("POST", "/auth/password/forgot", Reply::empty(204));

  EXPECT_EQ(ok("sign_up", {{"username", "ada"}, {"email", "A@x"}, {"password", "pw"}}), nlohmann::json({{"pending", true}}));
  // The caller gives only three of these fields; attribution and onboardingFlow are added by the
  // command itself.
  EXPECT_EQ(svc.requests().back().body,
            R"({"attribution":{"platform":"desktop"},"email":"A@x","onboardingFlow":"email_first","password":"pw","username":"ada"})");
  EXPECT_EQ(ok("check_username", {{"username", "ada"}}), nullptr);
  EXPECT_EQ(svc.requests().back().body, R"({"username":"ada"})");
  EXPECT_EQ(ok("verify_reset_code", {{"email", "e"}, {"code", "9"}}), nlohmann::json({{"resetToken", "t"}}));
  EXPECT_EQ(svc.requests().back().body, R"({"code":"9","email":"e"})");
  EXPECT_EQ(ok("resend_code", {{"email", "e"}}), nullptr);
  EXPECT_EQ(ok("request_password_reset", {{"email", "e"}}), nullptr);
  EXPECT_EQ(svc.requests().back().body, R"({"email":"e"})");
  EXPECT_EQ(net::refresh_token(), std::nullopt);  // nothing of these stores a session

  // This takes the place of the 204 set above for the same path, so the same command now fails
  // with the service's code, message and status.
  svc.on("POST", "/auth/password/forgot", Reply::json(404, {{"error", {{"code", "unknown_email"}, {"message", "No such account"}}}}));
  EXPECT_EQ(err("request_password_reset", {{"email", "e"}}), "[unknown_email] No such account (404)");
}

}  // namespace
}  // namespace tw::account

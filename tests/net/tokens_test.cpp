/*
 * Checks where the access and refresh tokens live and what `refresh_session` does to them for each
 * kind of answer. Tokens are read from the credential store once and then served from memory, so
 * the tests compare both places and drop the memory copy, or start this program again, to imitate
 * a restart. The session-ended mark, the refresh lock and the simulated write failures are shared
 * by the process, so a test that switches on one of the failure hooks also switches it off.
 */
#include "json/json.hpp"
#include "net/tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "net/request.hpp"
#include "net_fixture.hpp"
#include "platform/credential_store.hpp"
#include "support/error_of.hpp"

namespace tw::net {
namespace {

using test::Reply;

using test::error_of;

// Runs one test of this program in a fresh process with extra environment; answers its output and
// exit status.
std::pair<std::string, int> run_child(const std::string& test, const std::string& env) {
  // The link names the running program itself, so the child is the same build wherever it lies.
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Variables set in front of a shell command hold for that command only, so the parent's
  // environment stays as it is. Error output is merged in so that log lines can be checked too.
  std::string command = env + " '" + self + "' --gtest_filter=" + test + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // `pclose` gives a wait status, not an exit code. A child ended by a signal has no exit code and
  // is reported as -1, which no check for 0 can mistake for success.
  int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class TokenStore : public NetTest {
 protected:
  // The base runs first so that the private credentials are in place. A failed ASSERT in SetUp
  // keeps GoogleTest from running the test body, so no test goes on without a Secret Service.
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(platform::secret_service_reachable()) << "run the tests under scripts/with-keyring";
  }
};

TEST_F(TokenStore, StoresInSecretServiceAndReadsOncePerProcess) {
  ASSERT_TRUE(store_access_token("acc"));
  ASSERT_TRUE(store_refresh_token("ref"));
  forget_loaded_tokens_for_test();  // as after a restart
  EXPECT_EQ(access_token(), "acc");
  EXPECT_EQ(refresh_token(), "ref");

  // Loaded now: entries written behind the cache's back are not seen.
  ASSERT_TRUE(write_credential(kAccessTokenEntry, "other"));
  EXPECT_EQ(access_token(), "acc");
  // The store does hold the new value, so the old one above can only have come from memory.
  EXPECT_EQ(read_credential(kAccessTokenEntry), "other");

  // Clears both places, the loaded values and the stored entries.
  clear_tokens();
  EXPECT_EQ(access_token(), std::nullopt);
  EXPECT_EQ(read_credential(kAccessTokenEntry), std::nullopt);
  ASSERT_TRUE(write_credential(kRefreshTokenEntry, "later"));
  EXPECT_EQ(refresh_token(), std::nullopt);  // cleared counts as loaded
  clear_tokens();
  clear_tokens();  // no entries: still fine
}

TEST_F(TokenStore, PairSurvivesAProcessRestart) {
  static const char* kChildEnv = "TW_TOKEN_CHILD_SERVICE";
  // The same test plays both parts. The parent finds the variable unset and goes on below, while
  // the child finds it set, reads the tokens and returns, so it never starts a child of its own.
  if (const char* service = std::getenv(kChildEnv)) {
    set_credential_service_for_test(service);
    forget_loaded_tokens_for_test();
    EXPECT_EQ(access_token(), "persisted-access");
    EXPECT_EQ(refresh_token(), "persisted-refresh");
    return;
  }
  // The process id keeps runs at the same time from sharing entries. The name is handed to the
  // child, whose own SetUp has chosen private credentials that would not hold this pair.
  std::string service = "com.tarnwell.desktop.restart-" + std::to_string(::getpid());
  set_credential_service_for_test(service);
  ASSERT_TRUE(store_access_token("persisted-access"));
  ASSERT_TRUE(store_refresh_token("persisted-refresh"));
  auto [out, status] = run_child("TokenStore.PairSurvivesAProcessRestart", std::string(kChildEnv) + "=" + service);
  EXPECT_EQ(status, 0) << out;
  // Removes the entries made under the special service name.
  clear_tokens();
}

// Does not use the TokenStore fixture, because its SetUp demands the very service that the child
// must do without.
TEST(TokenStoreWithoutSecretService, KeepsTokensInMemoryOnly) {
  static const char* kChildEnv = "TW_TOKEN_CHILD_NO_BUS";
  if (std::getenv(kChildEnv)) {
    EXPECT_FALSE(platform::secret_service_reachable());
    EXPECT_EQ(access_token(), std::nullopt);
    // Storing succeeds even though the token is held in memory only, so a missing keyring does not
    // stop a sign-in.
    EXPECT_TRUE(store_access_token("mem"));
    EXPECT_EQ(access_token(), "mem");
    forget_loaded_tokens_for_test();
    EXPECT_EQ(access_token(), std::nullopt);  // nothing was written anywhere
    return;
  }
  // The bus address names a socket that does not exist, so the child cannot reach a Secret Service
  // even when the parent can.
  auto [out, status] = run_child("TokenStoreWithoutSecretService.*",
                                 std::string(kChildEnv) + "=1 DISPLAY= DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[auth] no Secret Service"), std::string::npos) << out;
}

TEST_F(TokenStore, RefreshKeepsRefreshTokenWhenAnswerHasNone) {
  // A missing field and an explicit null must be treated alike: neither may overwrite the stored
  // refresh token.
  for (auto answer : {nlohmann::json{{"accessToken", "a2"}}, nlohmann::json{{"accessToken", "a3"}, {"refreshToken", nullptr}}}) {
    ASSERT_TRUE(store_refresh_token("keep-me"));
    svc.on("POST", "/auth/refresh", Reply::json(200, answer));
    EXPECT_TRUE(refresh_session());
    EXPECT_EQ(access_token(), answer["accessToken"]);
    EXPECT_EQ(refresh_token(), "keep-me");
  }
}

TEST_F(TokenStore, RefreshFailuresLeaveTokensAlone) {
  ASSERT_TRUE(store_access_token("a"));
  ASSERT_TRUE(store_refresh_token("r"));
  // Error statuses other than a refusal, an answer without the needed field, and text that is not
  // JSON. `{"refreshToken":"r2"}` is 21 characters long, so the missing field is noticed at its
  // closing brace. "nope" begins like null and goes wrong at its second letter.
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Reply::json(500, {}), "refresh failed"},
      {Reply::json(429, {}), "refresh failed"},
      {Reply::json(200, {{"refreshToken", "r2"}}), "missing field `accessToken` at line 1 column 21"},
      {Reply::text(200, "nope"), "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    svc.on("POST", "/auth/refresh", c.reply);
    EXPECT_EQ(error_of(refresh_session()), c.error);
    EXPECT_EQ(access_token(), "a");
    EXPECT_EQ(refresh_token(), "r");
  }
  // None of these answers says that the refresh token is invalid, so the session must go on and a
  // later refresh can still succeed.
  EXPECT_EQ(events_named("session-ended"), 0);

  set_api_base_url("http://127.0.0.1:1");
  auto transport = refresh_session();
  ASSERT_FALSE(transport);
  EXPECT_EQ(transport.error().find("[network]"), std::string::npos);  // the transport's own text
  EXPECT_EQ(refresh_token(), "r");
}

TEST_F(TokenStore, RefusedRefreshClearsTokensAndEndsSessionOnce) {
  // Both statuses count as a refusal. The second round stores new tokens but does not rearm the
  // event, so two refusals give one event in all.
  for (int status : {401, 403}) {
    ASSERT_TRUE(store_access_token("a"));
    ASSERT_TRUE(store_refresh_token("r"));
    svc.on("POST", "/auth/refresh", Reply::json(status, {}));
    EXPECT_EQ(error_of(refresh_session()), "refresh failed");
    EXPECT_EQ(access_token(), std::nullopt);
    EXPECT_EQ(refresh_token(), std::nullopt);
    EXPECT_EQ(read_credential(kRefreshTokenEntry), std::nullopt);
    EXPECT_TRUE(session_ended_sent());
  }
  EXPECT_EQ(events_named("session-ended"), 1);
  EXPECT_EQ(host.events().at(0).payload, nullptr);

  svc.clear_requests();
  // With the token gone, the refresh fails before anything is sent.
  EXPECT_EQ(error_of(refresh_session()), "no refresh token");
  EXPECT_TRUE(svc.requests().empty());

  rearm_session_ended();  // a sign-in
  ASSERT_TRUE(store_refresh_token("r"));
  // The 403 from the last round is still registered, so this refresh is refused as well, and the
  // rearmed event is sent a second time.
  EXPECT_FALSE(refresh_session());
  EXPECT_EQ(events_named("session-ended"), 2);
}

// Both callers get a 401 for A0 and want to refresh. The first sends R0 and receives A1 and R1.
// The second has to wait and then read the token anew, so it sends R1 and ends with A2 and R2. Had
// it kept R0 from before the wait, it would have sent a token already replaced.
TEST_F(TokenStore, ConcurrentRefreshesRunOneAfterTheOther) {
  ASSERT_TRUE(store_access_token("A0"));
  ASSERT_TRUE(store_refresh_token("R0"));
  std::atomic<int> stale{0};
  svc.on("GET", "/data", [&](const test::Recorded& r) {
    if (r.header("Authorization") != "Bearer A0") return Reply::json(200, {{"ok", true}});
    ++stale;  // both callers must hold the stale token before either refreshes
    // Waits at most 500 times 10 ms, about five seconds, so a second request that never comes
    // cannot hang the test.
    for (int i = 0; i < 500 && stale < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Reply::json(401, {});
  });
  std::atomic<int> refreshes{0};
  svc.on("POST", "/auth/refresh", [&](const test::Recorded&) {
    // Numbers the pairs by refresh, which lets the checks below tell who sent which token.
    int n = ++refreshes;
    return Reply::json(200, {{"accessToken", "A" + std::to_string(n)}, {"refreshToken", "R" + std::to_string(n)}});
  });

  Result<nlohmann::json> results[2];
  std::thread t1([&] { results[0] = api_request_json("GET", "/data", nullptr, true); });
  std::thread t2([&] { results[1] = api_request_json("GET", "/data", nullptr, true); });
  t1.join();
  t2.join();
  // The service accepts any token but A0, so both repeated requests succeed whichever new token
  // they carry.
  for (const auto& r : results) EXPECT_EQ(r, nlohmann::json({{"ok", true}}));
  auto sent = svc.requests_to("POST", "/auth/refresh");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].json()["refreshToken"], "R0");
  EXPECT_EQ(sent[1].json()["refreshToken"], "R1");
  EXPECT_EQ(access_token(), "A2");
  EXPECT_EQ(refresh_token(), "R2");
}

TEST_F(TokenStore, RefreshWhoseRefreshTokenCannotBeStoredKeepsNewPairInMemory) {
  ASSERT_TRUE(store_access_token("a"));
  ASSERT_TRUE(store_refresh_token("r"));
  svc.on("POST", "/auth/refresh", Reply::json(200, {{"accessToken", "a2"}, {"refreshToken", "r2"}}));
  // Only the refresh token's entry fails. The error is reported, but the new pair stays usable in
  // memory and the access token still reaches the store.
  fail_credential_writes_for_test(std::string(kRefreshTokenEntry), "keyring said no");
  EXPECT_EQ(error_of(refresh_session()), "keyring said no");
  fail_credential_writes_for_test(std::nullopt);
  EXPECT_EQ(access_token(), "a2");
  EXPECT_EQ(refresh_token(), "r2");
  EXPECT_EQ(read_credential(kAccessTokenEntry), "a2");
}

// A rotating service accepts each refresh token once. When the access token cannot be stored, the
// rotated refresh token must still be the one the next refresh sends, or that refresh signs the user out.
TEST_F(TokenStore, RefreshWhoseAccessTokenCannotBeStoredKeepsTheRotatedRefreshToken) {
  ASSERT_TRUE(store_access_token("a"));
  ASSERT_TRUE(store_refresh_token("r"));
  // Answers depend on the token received: r leads to a2 and r2, r2 leads to a3 and r3, and
  // anything else is refused. Which pair comes back thus shows which token was sent.
  svc.on("POST", "/auth/refresh", [](const test::Recorded& request) {
    auto sent = request.json().value("refreshToken", "");
    if (sent == "r") return Reply::json(200, {{"accessToken", "a2"}, {"refreshToken", "r2"}});
    if (sent == "r2") return Reply::json(200, {{"accessToken", "a3"}, {"refreshToken", "r3"}});
    return Reply::json(401, {{"error", {{"code", "unauthorized"}, {"message", "spent refresh token"}}}});
  });
  fail_credential_writes_for_test(std::string(kAccessTokenEntry), "keyring said no");
  EXPECT_EQ(error_of(refresh_session()), "keyring said no");
  fail_credential_writes_for_test(std::nullopt);
  EXPECT_EQ(access_token(), "a2");
  EXPECT_EQ(refresh_token(), "r2");
  EXPECT_EQ(read_credential(kRefreshTokenEntry), "r2");  // the other write was still made

  // The second refresh has to send r2. Sending r again would bring back a2, and the check for a3
  // would fail.
  EXPECT_EQ(error_of(refresh_session()), "<ok>");
  EXPECT_EQ(access_token(), "a3");
  EXPECT_EQ(refresh_token(), "r3");
  EXPECT_EQ(read_credential(kAccessTokenEntry), "a3");
  EXPECT_EQ(events_named("session-ended"), 0);
  auto sent = svc.requests_to("POST", "/auth/refresh");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].json()["refreshToken"], "r2");
}

TEST_F(TokenStore, PoisonedRefreshLockFailsEveryRefresh) {
  ASSERT_TRUE(store_refresh_token("r"));
  poison_refresh_lock_for_test(true);
  // The failure comes before any request although a refresh token is stored, as the empty log
  // below confirms.
  EXPECT_EQ(error_of(refresh_session()), "refresh lock poisoned");
  poison_refresh_lock_for_test(false);
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace tw::net

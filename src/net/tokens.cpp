/*
 * Holds the session's access and refresh tokens in one process-wide state and mirrors them to the
 * credential store when that can be reached. Reads go through the cache, which is filled from the
 * store on first use; ordinary stores write the entry first and the cache second. A refresh posts
 * the cached refresh token and turns the order round: the cache takes the new pair before the
 * store does. A refusal with 401 or 403 empties both places and announces the end of the session.
 * Three locks split the work: one for the cache, one for a whole refresh, one for the service name
 * and the test failure settings.
 */
#include "net/tokens.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/globals.hpp"
#include "core/host.hpp"
#include "core/json_read.hpp"
#include "core/poison.hpp"
#include "json/json.hpp"
#include "net/request.hpp"
#include "platform/credential_store.hpp"

namespace tw::net {
namespace {

struct TokenCache {
  // Empty tokens with `loaded` true mean that there are none; with `loaded` false they mean that
  // the store has not been asked yet.
  std::optional<std::string> access;
  std::optional<std::string> refresh;
  bool loaded = false;
};

struct TokenState {
  std::shared_mutex lock;  // TOKENS: held only for a copy or an assignment
  TokenCache cache;
  PoisonableMutex refresh_lock;  // REFRESH_LOCK: taken before `lock`, never after
  std::atomic<bool> session_ended_sent{false};
  // Guards `service`, `failing_entry` and `failing_text`.
  std::mutex service_lock;
  std::string service = kAppIdentifier;
  std::optional<std::string> failing_entry;  // test seam
  std::string failing_text;
};

TokenState& state() {
  static auto* s = new TokenState;  // never destroyed: background work may refresh during exit
  return *s;
}

// Returns a copy, so the lock is released before the credential store is called with the name.
std::string credential_service() {
  std::lock_guard lock(state().service_lock);
  return state().service;
}

// Without a Secret Service, tokens stay in the cache only; said once per process.
bool store_reachable() {
  // Asked again on every call; the once flag below limits the message, not the check.
  if (platform::secret_service_reachable()) return true;
  static std::once_flag said;
  std::call_once(said, [] {
    std::fputs("[auth] no Secret Service on the session bus; session tokens are kept in memory only\n", stderr);
  });
  return false;
}

// Whether entries go to the Secret Service (true) or stay in memory (false); the store's error text
// when it is there but cannot be opened.
Result<bool> credential_store() {
  if (!store_reachable()) return false;
  if (auto opened = platform::open_credential_store(); !opened) return fail(opened.error());
  return true;
}

using CacheField = std::optional<std::string> TokenCache::*;

// `field` picks which token to copy out. load_tokens takes the same lock itself, and a
// shared_mutex must not be locked twice by one thread, so it has to run before the lock here.
std::optional<std::string> cached(CacheField field) {
  load_tokens();
  std::shared_lock lock(state().lock);
  return state().cache.*field;
}

void set_cached(CacheField field, std::optional<std::string> value) {
  std::unique_lock lock(state().lock);
  state().cache.*field = std::move(value);
  state().cache.loaded = true;
}

// Without a reachable Secret Service the write reports success, so the token still reaches the
// cache.
Status store_token(std::string_view entry, CacheField field, const std::string& token) {
  if (auto written = write_credential(entry, token); !written) return written;
  set_cached(field, token);
  return {};
}

struct RefreshResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

Result<RefreshResponse> read_refresh_response(std::string_view body) {
  static constexpr json::Field kFields[] = {{"accessToken"}, {"refreshToken", true}};
  RefreshResponse out;
  auto read = json::read_text(body, [&](json::In& in) {
    // `i` is the position in kFields: 0 is accessToken, 1 is refreshToken. A null refreshToken
    // leaves the optional empty, which keep_refreshed_pair takes as "no new one".
    in.record("struct RefreshResponse", kFields, true, [&](std::size_t i) {
      if (i == 0) {
        out.access_token = in.string();
      } else if (!in.take_null()) {
        out.refresh_token = in.string();
      }
    });
  });
  if (!read) return fail(read.error());
  return out;
}

// The service has rotated the pair already: both new tokens go to the cache before anything is
// stored, so a refused write never leaves this run holding a spent refresh token. Both writes are
// tried; the first refusal is reported.
Status keep_refreshed_pair(const RefreshResponse& answer) {
  {
    std::unique_lock lock(state().lock);
    state().cache.access = answer.access_token;
    // An answer without a refresh token leaves the cached one in place for the next refresh.
    if (answer.refresh_token) state().cache.refresh = answer.refresh_token;
    state().cache.loaded = true;
  }
  auto access = write_credential(kAccessTokenEntry, answer.access_token);
  auto refresh = answer.refresh_token ? write_credential(kRefreshTokenEntry, *answer.refresh_token) : Status{};
  return access ? refresh : access;
}

void end_session() {
  clear_tokens();
  // exchange returns the old value: the first refusal gets false and may emit, later ones get true
  // and stay silent until rearm_session_ended. The tokens are already gone, so a listener that
  // asks for one finds none.
  if (!state().session_ended_sent.exchange(true) && current_host()) emit("session-ended", nullptr);
}

}  // namespace

void load_tokens() {
  {
    std::shared_lock lock(state().lock);
    if (state().cache.loaded) return;
  }
  // The store is read with no lock held, so a slow store does not block threads that use the
  // cache.
  auto access = read_credential(kAccessTokenEntry);
  auto refresh = read_credential(kRefreshTokenEntry);
  std::unique_lock lock(state().lock);
  // Checked again because another thread may have stored, cleared or loaded tokens during the
  // reads; its newer state wins over the values read here.
  if (state().cache.loaded) return;
  state().cache = {std::move(access), std::move(refresh), true};
}

std::optional<std::string> access_token() { return cached(&TokenCache::access); }
std::optional<std::string> refresh_token() { return cached(&TokenCache::refresh); }

Status store_access_token(const std::string& token) { return store_token(kAccessTokenEntry, &TokenCache::access, token); }
Status store_refresh_token(const std::string& token) { return store_token(kRefreshTokenEntry, &TokenCache::refresh, token); }

void clear_tokens() {
  delete_credential(kAccessTokenEntry);
  delete_credential(kRefreshTokenEntry);
  std::unique_lock lock(state().lock);
  // `loaded` is true here, so the next read does not go back to the store and revive an entry
  // whose deletion failed.
  state().cache = {std::nullopt, std::nullopt, true};
}

Status refresh_session() {
  // Held through the request and the storing of its answer, so refreshes run one after another.
  PoisonGuard guard(state().refresh_lock);
  if (guard.poisoned()) return fail("refresh lock poisoned");

  // Read under the refresh lock: a caller that waited for another refresh sends the token which
  // that one left in the cache, not the spent one.
  auto token = refresh_token();
  if (!token) return fail("no refresh token");
  auto base = api_base_url();
  if (!base) return fail(base.error());

  nlohmann::json body = {{"refreshToken", *token}};
  // Sent without a bearer token; the refresh token in the body is what identifies the session.
  auto response = build_api_request("POST", *base + "/auth/refresh", &body, std::nullopt, std::nullopt);
  if (!response) return fail(response.error().description);

  std::uint16_t status = response->status();
  if (status == 401 || status == 403) {
    end_session();
    return fail("refresh failed");
  }
  // Other failures, such as a 503, leave the tokens alone, so a later refresh can try again with
  // the same one.
  if (status < 200 || status > 299) return fail("refresh failed");

  auto text = response->read_body();
  if (!text) return fail(text.error().description);
  auto answer = read_refresh_response(*text);
  if (!answer) return fail(answer.error());

  return keep_refreshed_pair(*answer);
}

void rearm_session_ended() { state().session_ended_sent.store(false); }
bool session_ended_sent() { return state().session_ended_sent.load(); }

std::optional<std::string> read_credential(std::string_view user) {
  auto store = credential_store();
  // The first test covers a store that failed to open, the second the memory-only case; both read
  // as a missing entry.
  if (!store || !*store) return std::nullopt;
  return platform::read_credential(credential_service(), user);
}

Status write_credential(std::string_view user, std::string_view text) {
  {
    std::lock_guard lock(state().service_lock);
    // An empty `failing_entry` equals no name, so writes go through normally. Tested before the
    // store is looked up, so the failure also shows where no Secret Service runs.
    if (state().failing_entry == user) return fail(state().failing_text);
  }
  auto store = credential_store();
  if (!store) return fail(store.error());
  if (!*store) return {};
  return platform::write_credential(credential_service(), user, text);
}

void delete_credential(std::string_view user) {
  auto store = credential_store();
  if (store && *store) platform::delete_credential(credential_service(), user);
}

void set_credential_service_for_test(std::string service) {
  std::lock_guard lock(state().service_lock);
  state().service = std::move(service);
}

void forget_loaded_tokens_for_test() {
  std::unique_lock lock(state().lock);
  // Resets `loaded` to false as well, so the next token read goes to the store.
  state().cache = {};
}

void fail_credential_writes_for_test(std::optional<std::string> entry, std::string text) {
  std::lock_guard lock(state().service_lock);
  state().failing_entry = std::move(entry);
  state().failing_text = std::move(text);
}

void poison_refresh_lock_for_test(bool poisoned) {
  if (poisoned) state().refresh_lock.poison();
  else state().refresh_lock.clear_poison_for_test();
}

}  // namespace tw::net

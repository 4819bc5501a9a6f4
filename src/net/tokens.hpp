#pragma once
// The session's two tokens: kept in the credential store (entries "access-token" and "refresh-token"
// under the application identifier), mirrored in a process-wide cache, and renewed by the one
// refresh on 401. Without a reachable Secret Service the tokens live in this process's memory only.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tw::net {

inline constexpr std::string_view kAccessTokenEntry = "access-token";
inline constexpr std::string_view kRefreshTokenEntry = "refresh-token";

// Fills the cache from the credential store once per process.
void load_tokens();
std::optional<std::string> access_token();
std::optional<std::string> refresh_token();
// Writes the store first; on failure the cache keeps its old value and the store's text comes back.
Status store_access_token(const std::string& token);
Status store_refresh_token(const std::string& token);
// Deletes both entries (failures ignored) and empties the cache.
void clear_tokens();

// The one refresh of both tokens (POST /auth/refresh), serialised process-wide. A refusal (401/403)
// clears the tokens and emits `session-ended` once until the next sign-in re-arms it.
Status refresh_session();

// Lets the next refused refresh tell the interface `session-ended` again (after a sign-in).
void rearm_session_ended();
bool session_ended_sent();

// The credential entries under the application identifier: nothing when missing or unreadable;
// writes answer the store's error text; deletes ignore every failure.
std::optional<std::string> read_credential(std::string_view user);
Status write_credential(std::string_view user, std::string_view text);
void delete_credential(std::string_view user);

// Test seams: a private entry namespace per test process (parallel tests share one keyring), a
// cache that forgets it was loaded (a restart), and the refresh lock's poisoning.
void set_credential_service_for_test(std::string service);
void forget_loaded_tokens_for_test();
void poison_refresh_lock_for_test(bool poisoned);
// Test seam: writes of this entry fail with the given text (none: writes work again).
void fail_credential_writes_for_test(std::optional<std::string> entry, std::string text = "store refused the write");

}  // namespace tw::net

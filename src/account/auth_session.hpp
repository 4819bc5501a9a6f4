#pragma once
// The common end of every sign-in: send the request, keep both tokens, re-arm `session-ended`, move
// the local store to the user's scope, and give back the user record.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

#include "account/api_user.hpp"
#include "core/args.hpp"
#include "core/result.hpp"

namespace tw::account {

// POST `path` with `body`, unauthenticated. The tokens never leave the native side.
Result<ApiUser> auth_session_request(std::string_view path, const nlohmann::json& body);

// Sets `onboardingFlow` "email_first" and `attribution` {"platform":"desktop"}.
void auth_attribution_fields(nlohmann::json& body);

// `device`: any JSON value, forwarded unread; absent when missing or null.
Result<std::optional<nlohmann::json>> arg_device(const Args& args);

// Switches the local store to the e-mail's scope; a failure is only logged.
void switch_scope_or_log(std::string_view email);

}  // namespace tw::account

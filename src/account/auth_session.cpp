#include "account/auth_session.hpp"

#include <cstdio>

#include "core/json_read.hpp"
#include "db/scope.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::account {
namespace {

// The new access token is stored but its refresh token is not: never leave it paired with the
// previous user's refresh token. The previous access token goes back (its refresh token was never
// replaced), or both go when that is not possible.
void restore_previous_session(const std::optional<std::string>& previous_access) {
  if (!previous_access || !net::store_access_token(*previous_access)) net::clear_tokens();
}

}  // namespace

void switch_scope_or_log(std::string_view email) {
  if (auto switched = db::switch_user_scope(email); !switched)
    std::fprintf(stderr, "[db] scope switch failed: %s\n", switched.error().c_str());
}

Result<ApiUser> auth_session_request(std::string_view path, const nlohmann::json& body) {
  auto answer = net::api_send("POST", path, &body, false);
  if (!answer) return fail(answer.error());
  if (auto checked = net::check_api_response(answer->status, answer->body); !checked) return fail(checked.error());
  auto auth = parse_auth_response(answer->body);
  if (!auth) return fail(auth.error());

  auto previous_access = net::access_token();
  if (auto stored = net::store_access_token(auth->access_token); !stored) return fail(stored.error());
  if (auto stored = net::store_refresh_token(auth->refresh_token); !stored) {
    restore_previous_session(previous_access);
    return fail(stored.error());
  }
  net::rearm_session_ended();
  switch_scope_or_log(auth->user.email);
  return std::move(auth->user);
}

Result<std::optional<nlohmann::json>> arg_device(const Args& args) {
  std::optional<nlohmann::json> device;
  auto read = read_arg(args, "device", true, [&](json::In& in) { device = in.value(); });
  if (!read) return fail(read.error());
  return device;
}

void auth_attribution_fields(nlohmann::json& body) {
  body["onboardingFlow"] = "email_first";
  body["attribution"] = {{"platform", "desktop"}};
}

}  // namespace tw::account

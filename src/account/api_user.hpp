#pragma once
// The user record as the service sends it and as the account commands answer it, and the service's
// answer to a sign-in.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/command.hpp"
#include "core/result.hpp"

namespace tw {
namespace json { class In; }

namespace account {

// A field the service may leave out, send as null or send as text; kept apart so the interface sees
// exactly what was sent.
using MaybeGivenText = std::optional<std::optional<std::string>>;

struct ApiUser {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar_url;
  std::string created_at;
  MaybeGivenText onboarding_completed_at;
  MaybeGivenText onboarding_step;
};

struct AuthResponse {
  std::string access_token;
  std::string refresh_token;
  ApiUser user;
};

void read_api_user(json::In& in, ApiUser& user);

// A whole answer body; an empty or blank body reads as the text null (and fails as the wrong kind).
Result<ApiUser> parse_api_user(std::string_view body);
Result<AuthResponse> parse_auth_response(std::string_view body);

// The record as the commands answer it: in its declared key order, optional onboarding keys only when
// the service gave them.
JsonText api_user_json(const ApiUser& user);

}  // namespace account
}  // namespace tw

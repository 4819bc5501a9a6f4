#pragma once
// What Google and Apple sign-in share besides the listener: the provider endpoints, PKCE, the form
// encoding of the token request, and the common frame of a browser sign-in command.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/api_user.hpp"
#include "core/result.hpp"

namespace tw::account {

struct ProviderEndpoints {
  std::string google_authorize = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string google_token = "https://oauth2.googleapis.com/token";
  std::string apple_authorize = "https://appleid.apple.com/auth/authorize";
  std::chrono::milliseconds google_wait = std::chrono::seconds(180);
  std::chrono::milliseconds apple_wait = std::chrono::seconds(300);
};

ProviderEndpoints provider_endpoints();
// Test seam: other endpoints (the fake service) and shorter waits.
void set_provider_endpoints_for_test(std::optional<ProviderEndpoints> endpoints);

// S256: base64url without padding of SHA-256 over the verifier's characters.
std::string pkce_challenge(std::string_view verifier);

// application/x-www-form-urlencoded by the WHATWG rules: alphanumerics and *-._ stay, space is "+",
// every other byte %XX; fields joined with "&" in the given order.
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& fields);

// The service body of a provider sign-in: the given members, the attribution fields, then `device`.
nlohmann::json provider_sign_in_body(nlohmann::json body, const std::optional<nlohmann::json>& device);

// Brings the main window forward, on success and failure alike, and answers the user record or the
// error text.
Result<JsonText> answer_after_browser(Result<ApiUser> user);

}  // namespace tw::account

/*
 * Builds the request pieces a browser sign-in needs and turns its outcome into the command's
 * answer. The endpoint getter and its test override share one mutex, and the getter returns a
 * copy, so a caller's set stays the same while another thread swaps the override.
 */
#include "account/oauth.hpp"

#include <fmt/format.h>

#include <mutex>

#include "account/auth_session.hpp"
#include "core/encoding.hpp"
#include "core/host.hpp"
#include "json/json.hpp"

namespace tw::account {
namespace {

std::mutex endpoints_mutex;
std::optional<ProviderEndpoints> test_endpoints;

bool form_safe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string form_encode(std::string_view text) {
  std::string out;
  // Unsigned, so a byte above 0x7F formats as two hex digits: "é" in UTF-8 becomes %C3%A9, and "a
  // b+c" becomes a+b%2Bc.
  for (unsigned char c : text) {
    if (form_safe(c)) out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

ProviderEndpoints provider_endpoints() {
  std::lock_guard lock(endpoints_mutex);
  return test_endpoints.value_or(ProviderEndpoints{});
}

void set_provider_endpoints_for_test(std::optional<ProviderEndpoints> endpoints) {
  std::lock_guard lock(endpoints_mutex);
  test_endpoints = std::move(endpoints);
}

std::string pkce_challenge(std::string_view verifier) { return base64url_nopad(sha256(verifier)); }

std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [key, value] : fields) {
    // Empty only before the first field, since even an empty key and value add "=".
    if (!out.empty()) out += '&';
    out += form_encode(key) + "=" + form_encode(value);
  }
  return out;
}

nlohmann::json provider_sign_in_body(nlohmann::json body, const std::optional<nlohmann::json>& device) {
  auth_attribution_fields(body);
  // Set last, so it replaces a device member already in the body.
  if (device) body["device"] = *device;
  return body;
}

Result<JsonText> answer_after_browser(Result<ApiUser> user) {
  show_main_window();
  if (!user) return fail(user.error());
  return api_user_json(*user);
}

}  // namespace tw::account

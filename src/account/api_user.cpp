/*
 * Reads the service's JSON into ApiUser and AuthResponse, and writes ApiUser back out as JSON for
 * the commands. A user record goes through read_api_user whether it is the whole body or nested in
 * a sign-in answer, so both follow the same rules.
 */
#include "account/api_user.hpp"

#include "core/json_or_null.hpp"
#include "core/json_read.hpp"
#include "core/unicode.hpp"
#include "core/wire_json.hpp"
#include "json/json.hpp"

namespace tw::account {
namespace {

// An ordered_json keeps its keys as inserted, so the order of these assignments is the order of
// the output.
nlohmann::ordered_json ordered_user(const ApiUser& user) {
  nlohmann::ordered_json out;
  out["id"] = user.id;
  out["email"] = user.email;
  out["displayName"] = ordered_json_or_null(user.display_name);
  out["avatarUrl"] = ordered_json_or_null(user.avatar_url);
  out["createdAt"] = user.created_at;
  // The outer optional tells whether the key was given, the inner one whether it held text: an
  // outer value with nothing inside writes null, while an empty outer one writes no key.
  if (user.onboarding_completed_at) out["onboardingCompletedAt"] = ordered_json_or_null(*user.onboarding_completed_at);
  if (user.onboarding_step) out["onboardingStep"] = ordered_json_or_null(*user.onboarding_step);
  return out;
}

}  // namespace

void read_api_user(json::In& in, ApiUser& user) {
  static constexpr json::Field kFields[] = {
      {"id"}, {"email"}, {"displayName", true}, {"avatarUrl", true}, {"createdAt"}, {"onboardingCompletedAt", true},
      {"onboardingStep", true},
  };
  // `i` is the position in kFields, so the table and the cases must be reordered together.
  in.record("struct ApiUser", kFields, true, [&](std::size_t i) {
    switch (i) {
      case 0: user.id = in.string(); break;
      case 1: user.email = in.string(); break;
      case 2: user.display_name = in.string_or_null(); break;
      case 3: user.avatar_url = in.string_or_null(); break;
      case 4: user.created_at = in.string(); break;
      case 5: user.onboarding_completed_at = in.string_or_null(); break;
      case 6: user.onboarding_step = in.string_or_null(); break;
    }
  });
}

Result<ApiUser> parse_api_user(std::string_view body) {
  ApiUser user;
  // `user` may be partly filled when reading fails; it is then dropped and only the error is
  // returned.
  auto read = json::read_text(json::body_or_null(body), [&](json::In& in) { read_api_user(in, user); });
  if (!read) return fail(read.error());
  return user;
}

Result<AuthResponse> parse_auth_response(std::string_view body) {
  static constexpr json::Field kFields[] = {{"accessToken"}, {"refreshToken"}, {"user"}};
  AuthResponse out;
  auto read = json::read_text(json::body_or_null(body), [&](json::In& in) {
    in.record("struct AuthResponse", kFields, true, [&](std::size_t i) {
      switch (i) {
        case 0: out.access_token = in.string(); break;
        case 1: out.refresh_token = in.string(); break;
        // Carries on with the same reader, which stands at the nested record.
        case 2: read_api_user(in, out.user); break;
      }
    });
  });
  if (!read) return fail(read.error());
  return out;
}

JsonText api_user_json(const ApiUser& user) {
  return ordered_json_text(ordered_user(user));
}

}  // namespace tw::account

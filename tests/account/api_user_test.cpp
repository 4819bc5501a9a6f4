/*
 * Checks how user and auth response bodies are parsed, and the exact text a parsed user is written
 * back as. Error texts are compared whole, with line and column, so a change in wording or in
 * position counting fails here.
 */
#include "account/api_user.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace tw::account {
namespace {

// Folds success and failure into one string, so a table row needs just one expected text.
std::string user_text(std::string_view body) {
  auto user = parse_api_user(body);
  return user ? api_user_json(*user).text : user.error();
}

// displayName and avatarUrl are written as null when absent. The two onboarding fields keep absent
// and null apart: an absent one is left out, a null one is written as null.
TEST(ApiUserRecord, WrittenInDeclaredOrderWithThreeStateOnboardingFields) {
  struct Case {
    std::string_view body, written;
  } cases[] = {
      {R"({"onboardingStep":"pick","createdAt":"c","email":"e","id":"i","avatarUrl":"a","displayName":"d","onboardingCompletedAt":"t","x":[1]})",
       R"({"id":"i","email":"e","displayName":"d","avatarUrl":"a","createdAt":"c","onboardingCompletedAt":"t","onboardingStep":"pick"})"},
      {R"({"id":"i","email":"e","createdAt":"c"})", R"({"id":"i","email":"e","displayName":null,"avatarUrl":null,"createdAt":"c"})"},
      {R"({"id":"i","email":"e","createdAt":"c","displayName":null,"onboardingStep":null})",
       R"({"id":"i","email":"e","displayName":null,"avatarUrl":null,"createdAt":"c","onboardingStep":null})"},
      {R"({"id":"i","email":"e","createdAt":"c","onboardingCompletedAt":null})",
       R"({"id":"i","email":"e","displayName":null,"avatarUrl":null,"createdAt":"c","onboardingCompletedAt":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_text(c.body), c.written) << c.body;
}

// An empty or blank body is reported like the text `null`, whose last character is column 4. Other
// columns mark where reading stopped: in `{"id":5` the 5 is column 7, a missing field is reported
// at the closing brace, and a duplicate at the closing quote of the second key.
TEST(ApiUserRecord, ReaderErrors) {
  struct Case {
    std::string_view body, error;
  } cases[] = {
      {"", "invalid type: null, expected struct ApiUser at line 1 column 4"},
      {" \n ", "invalid type: null, expected struct ApiUser at line 1 column 4"},
      {R"({"id":5,"email":"e","createdAt":"c"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":"i","email":"e"})", "missing field `createdAt` at line 1 column 22"},
      {R"({"id":"i","email":"e","createdAt":null})", "invalid type: null, expected a string at line 1 column 38"},
      {R"({"id":"i","id":"j","email":"e","createdAt":"c"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"i","email":"e","createdAt":"c"} x)", "trailing characters at line 1 column 40"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_text(c.body), c.error) << c.body;
}

TEST(AuthResponseRecord, ReaderErrors) {
  struct Case {
    std::string_view body, error;
  } cases[] = {
      {"", "invalid type: null, expected struct AuthResponse at line 1 column 4"},
      {R"({"accessToken":"a","refreshToken":"r"})", "missing field `user` at line 1 column 38"},
      {R"({"accessToken":"a","refreshToken":"r","user":null})", "invalid type: null, expected struct ApiUser at line 1 column 49"},
      {R"({"accessToken":"a","refreshToken":"r","user":"u"})", "invalid type: string \"u\", expected struct ApiUser at line 1 column 48"},
  };
  for (const auto& c : cases) {
    auto r = parse_auth_response(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.error) << c.body;
  }
  // The keys come in reverse order with an unknown `more`, so neither order nor extra keys may
  // matter.
  auto good = parse_auth_response(R"({"user":{"id":"i","email":"e","createdAt":"c"},"refreshToken":"r","accessToken":"a","more":{}})");
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->access_token, "a");
  EXPECT_EQ(good->refresh_token, "r");
  EXPECT_EQ(good->user.email, "e");
}

}  // namespace
}  // namespace tw::account

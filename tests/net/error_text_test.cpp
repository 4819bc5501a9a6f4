/*
 * Checks how a status and reply body from the service turn into error text. check_api_response
 * either passes the body on or fails with a readable line, api_error_text gives a structured form
 * with an "api_error:" prefix, and api_error_code extracts the code alone. The three treat spaces
 * and missing fields differently, so similar bodies appear in several tests.
 */
#include "net/error_text.hpp"

#include <gtest/gtest.h>

namespace tw::net {
namespace {

// Turns either outcome into a string, so an unexpected success shows up as a mismatch instead of
// asking a successful result for its error.
std::string readable(std::uint16_t status, std::string_view body) {
  auto r = check_api_response(status, body);
  return r ? "<passed>" : r.error();
}

TEST(ServiceErrorText, ReadableFormOfEveryRule) {
  // The usual form is "[code] message (status)", with both parts trimmed. A code that is empty,
  // not a string, or has an inner space or a non-ASCII letter loses its brackets, and a blank or
  // missing message becomes "request failed". The duplicate_document cases give the details
  // instead, with sorted keys, or {} without any; the code is matched before trimming, so a
  // leading space leads back to the usual form.
  struct Case {
    std::uint16_t status;
    std::string_view body, text;
  } cases[] = {
      {404, R"({"error":{"code":"not_found","message":"Module not found"}})", "[not_found] Module not found (404)"},
      {500, "<html>oops</html>", "request failed (500)"},
      {500, "", "request failed (500)"},
      {422, R"({"error":{"code":"bad input","message":"Invalid"}})", "Invalid (422)"},
      {403, R"({"error":{"code":"forbidden","message":"  \n "}})", "[forbidden] request failed (403)"},
      {400, R"({"error":{"code":"  spaced_code  ","message":"  Trim me\t"}})", "[spaced_code] Trim me (400)"},
      {400, R"({"error":{"code":"caf\u00e9","message":"m"}})", "m (400)"},
      {400, R"({"error":{"code":"","message":"m"}})", "m (400)"},
      {400, R"({"error":{"code":7,"message":"m"}})", "m (400)"},
      {400, R"({"error":{"message":5}})", "request failed (400)"},
      {400, R"({"error":"flat"})", "request failed (400)"},
      {400, R"({"message":"top level"})", "request failed (400)"},
      {409, R"({"error":{"code":"duplicate_document","details":{"documentId":"d1","b":[1]}}})",
       R"(duplicate_document:{"b":[1],"documentId":"d1"})"},
      {409, R"({"error":{"code":"duplicate_document","message":"dup"}})", "duplicate_document:{}"},
      {409, R"({"error":{"code":" duplicate_document","message":"dup"}})", "[duplicate_document] dup (409)"},
      {301, "", "request failed (301)"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable(c.status, c.body), c.text) << c.body;
}

TEST(ServiceErrorText, SuccessPassesBodyUntouched) {
  // The body looks like an error on purpose: the status alone decides, up to 299.
  std::string body = R"({"error":{"code":"x","message":"y"}})";
  for (std::uint16_t status : {200, 204, 299}) EXPECT_EQ(check_api_response(status, body), body);
}

TEST(ServiceErrorText, StructuredForm) {
  // Here the code keeps its spaces while the message is trimmed. With no usable message the whole
  // readable line takes its place, so the status can appear twice, and a code that is not a string
  // becomes "". The ~ delimiters are needed where the text contains )" itself, which would end a
  // plain raw string.
  struct Case {
    std::uint16_t status;
    std::string_view body, text;
  } cases[] = {
      {500, "<html>", R"~(api_error:{"code":"","details":null,"message":"request failed (500)","status":500})~"},
      {400, R"({"error":{"code":"not_found","message":"Gone","details":[1,"a"]}})",
       R"(api_error:{"code":"not_found","details":[1,"a"],"message":"Gone","status":400})"},
      {400, R"({"error":{"code":"  padded  ","message":" Gone "}})",
       R"(api_error:{"code":"  padded  ","details":null,"message":"Gone","status":400})"},
      {403, R"({"error":{"code":"forbidden"}})",
       R"~(api_error:{"code":"forbidden","details":null,"message":"[forbidden] request failed (403)","status":403})~"},
      {422, R"({"error":{"code":5,"message":" "}})", R"~(api_error:{"code":"","details":null,"message":"request failed (422)","status":422})~"},
      {409, R"({"error":{"code":"duplicate_document","details":{"id":"d"}}})",
       R"(api_error:{"code":"duplicate_document","details":{"id":"d"},"message":"duplicate_document:{\"id\":\"d\"}","status":409})"},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error_text(c.status, c.body), c.text) << c.body;
}

TEST(ServiceErrorText, ErrorCodeIsTrimmedWhenPresent) {
  // Only the outer spaces go; unlike in the readable line, an inner space does not rule the code
  // out.
  EXPECT_EQ(api_error_code(R"( {"error":{"code":" a b "}} )"), "a b");
  // An empty code still counts as present, so the answer is an empty string and not nullopt, which
  // stands for a code of another type or a body that is not JSON.
  EXPECT_EQ(api_error_code(R"({"error":{"code":""}})"), "");
  EXPECT_EQ(api_error_code(R"({"error":{"code":1}})"), std::nullopt);
  EXPECT_EQ(api_error_code("not json"), std::nullopt);
}

}  // namespace
}  // namespace tw::net

/*
 * Checks is_one_json_value, which tells whether a text is exactly one JSON value. Each text goes
 * through it and through nlohmann's accept, and both must give the expected answer, so a
 * disagreement between the two shows up as a failure.
 */
#include "core/json_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tw {
namespace {

// Each answer is the strict parser's too, so the check can stand in for it.
TEST(JsonSyntax, AnswersAsTheStrictParserDoes) {
  struct Case {
    std::string text;
    bool one_value;
  };
  const Case cases[] = {
      {"null", true},
      {" \t\r\n[1, -0.5e+3, 2E7, 0, true, false, null] \n", true},
      {R"({"a":{"b":[{}, [], "x"]},"c" : "d"})", true},
      {R"("esc \" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00")", true},
      {"\"caf\xc3\xa9\"", true},
      {std::string(1000, '[') + std::string(1000, ']'), true},
      {"", false},
      {"   ", false},
      {"1 2", false},
      {R"({"z":1,"a":2});window.x=1//)", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{\"a\"}", false},
      {"{\"a\":1,}", false},
      {"{1:2}", false},
      {"[1}", false},
      {"{\"a\":1]", false},
      {"[[]", false},
      {"]", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"-", false},
      {"1e", false},
      {"+1", false},
      {"tru", false},
      {"nul", false},
      {"'a'", false},
      {"\"open", false},
      {"\"tab\tinside\"", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\ud83d")", false},
      {R"("\ud83d\u0041")", false},
      {R"("\ude00")", false},
      {"\"a\"\"b\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_one_json_value(c.text), c.one_value) << c.text.substr(0, 60);
    EXPECT_EQ(nlohmann::json::accept(c.text), c.one_value) << "the strict parser, on " << c.text.substr(0, 60);
  }
}

}  // namespace
}  // namespace tw

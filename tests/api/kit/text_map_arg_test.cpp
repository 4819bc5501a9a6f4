// Objects of texts as row arguments (request headers): kept as the object, refused otherwise.
#include <gtest/gtest.h>

#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

// Reads one text map argument with read_row_args: an object of strings comes back whole, and other
// input is refused with a text naming argument and command.
constexpr Row kHeaders{.name = "t_headers", .args = {text_map("headers")}};

TEST(TextMapArg, KeepsAnObjectOfTextsAndRefusesTheRest) {
  auto read = [](nlohmann::json args) {
    auto r = read_row_args(kHeaders, Args{"t_headers", args});
    return r ? r->dump() : r.error();
  };
  // Keys keep their case; X-B comes first because the dump is in key order.
  EXPECT_EQ(read({{"headers", {{"x-a", "1"}, {"X-B", ""}}}}), R"({"headers":{"X-B":"","x-a":"1"}})");
  EXPECT_EQ(read({{"headers", nlohmann::json::object()}}), R"({"headers":{}})");
  const std::string refused = "invalid args `headers` for command `t_headers`: ";
  EXPECT_EQ(read({{"headers", {{"x-a", 1}}}}), refused + "invalid type: integer `1`, expected a string");
  // rfind from position 0 tests for a prefix, leaving the reason after it open.
  EXPECT_EQ(read({{"headers", nlohmann::json::array()}}).rfind(refused, 0), 0u);
  EXPECT_EQ(read({{"headers", nullptr}}).rfind(refused, 0), 0u);
  EXPECT_EQ(read(nlohmann::json::object()), refused + "command t_headers missing required key headers");
}

}  // namespace
}  // namespace tw::api

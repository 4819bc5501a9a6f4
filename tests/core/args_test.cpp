/*
 * Checks the readers that take a command's arguments from its JSON payload by key. An error names
 * the key and the command and then the cause: a wrong type, a missing key or a payload sent as
 * bytes.
 */
#include "core/args.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Args, ErrorsNameKeyAndCommand) {
  auto payload = nlohmann::json::parse(R"({"name":5,"maybe":null,"n":2.0,"text":"x"})");
  Args args{"greet", payload};
  EXPECT_EQ(arg_string(args, "name").error(),
            "invalid args `name` for command `greet`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(arg_string(args, "missing").error(),
            "invalid args `missing` for command `greet`: command greet missing required key missing");
  EXPECT_EQ(arg_i64(args, "n").error(),
            "invalid args `n` for command `greet`: invalid type: floating point `2.0`, expected i64");
  EXPECT_EQ(arg_string(args, "maybe").error(),
            "invalid args `maybe` for command `greet`: invalid type: null, expected a string");
  // Null and an absent key both read as no value here, while arg_string rejects each with its own
  // text and arg_value hands the null through.
  EXPECT_EQ(arg_opt_string(args, "maybe").value(), std::nullopt);
  EXPECT_EQ(arg_opt_string(args, "absent").value(), std::nullopt);
  EXPECT_EQ(arg_opt_string(args, "text").value(), "x");
  EXPECT_TRUE(arg_value(args, "maybe").value().is_null());
}

TEST(Args, PayloadThatIsNotAnObjectOrIsBytes) {
  nlohmann::json array = nlohmann::json::array();
  EXPECT_EQ(arg_string(Args{"greet", array}, "name").error(),
            "invalid args `name` for command `greet`: command greet missing required key name");
  // The third field marks a bytes payload and changes the error text, although the key is missing
  // either way.
  nlohmann::json none;
  EXPECT_EQ(arg_string(Args{"greet", none, true}, "name").error(),
            "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
            "call used a bytes payload");
}

}  // namespace
}  // namespace tw

// Reading the service's found list: every entry strictly, or no list at all.
#include "auto_import/found_server.hpp"
#include "json/json.hpp"

#include <gtest/gtest.h>

namespace tw::auto_import {
namespace {

// Holds the four required keys and no closing brace. The tail given to served_object() must be
// empty or start with a comma.
constexpr std::string_view kServedHead = R"({"id":"s1","sha256":"h","name":"n.pdf","moduleId":"m")";

std::string served_object(std::string_view tail) { return std::string(kServedHead) + std::string(tail) + "}"; }

TEST(ServerFoundReply, StrictEntries) {
  // The list must sit under items; a bare array is refused. The fields ext, locator and sure may
  // be absent but not null. A size must be a whole number of zero or more, so 12.5, -1 and "5"
  // fail, and so does 1e3, which the JSON parser reads as a floating-point number. In the last
  // case a good first entry does not save the list from the second one's numeric deviceId.
  const struct {
    std::string text;
    int entries;  // -1: the list fails
  } cases[] = {
      {R"({"items":[]})", 0},
      {"{}", -1},
      {"[" + served_object("") + "]", -1},
      {"null", -1},
      {R"({"items":{}})", -1},
      {R"({"items":null})", -1},
      {R"({"items":[)" + served_object("") + "]}", 1},
      {R"({"items":[)" + served_object(R"(,"extra":[1,{}],"size":0)") + "]}", 1},
      {R"({"items":[{"sha256":"h","name":"n","moduleId":"m"}]})", -1},
      {R"({"items":[{"id":"s","name":"n","moduleId":"m"}]})", -1},
      {R"({"items":[{"id":"s","sha256":"h","moduleId":"m"}]})", -1},
      {R"({"items":[{"id":"s","sha256":"h","name":"n"}]})", -1},
      {R"({"items":[{"id":"s","sha256":"h","name":"n","moduleId":null}]})", -1},
      {R"({"items":[)" + served_object(R"(,"ext":null)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"locator":null)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"sure":null)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"sure":"true")") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"size":12.5)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"size":-1)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"size":1e3)") + "]}", -1},
      {R"({"items":[)" + served_object(R"(,"size":"5")") + "]}", -1},
      {R"({"items":[)" + served_object("") + "," + served_object(R"(,"deviceId":7)") + "]}", -1},
  };
  for (const auto& c : cases) {
    // parse() throws on malformed text, so each case has to be valid JSON; only the shape of the
    // reply is under test.
    const auto read = server_found_from_reply(nlohmann::json::parse(c.text));
    EXPECT_EQ(read ? static_cast<int>(read->size()) : -1, c.entries) << c.text;
  }
}

TEST(ServerFoundReply, FieldsAndDefaults) {
  // The first entry leaves its optional fields at ServerFound's defaults. The second gives its
  // keys in the reverse of the struct's order, so they must be matched by name, and its size is
  // 2^64 - 1, which a signed 64-bit number could not hold.
  const auto read = server_found_from_reply(nlohmann::json::parse(
      R"({"items":[{"id":"s1","sha256":"h","name":"n.pdf","moduleId":"m"},)"
      R"({"locator":"/p/a.pdf","deviceId":"d","source":"desktop","sure":true,"moduleTitle":"T","moduleId":"m2",)"
      R"("courseLabel":"L","courseId":"c","size":18446744073709551615,"ext":"pdf","name":"a.pdf","sha256":"h2","id":"s2"}]})"));
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (ServerFound{.id = "s1", .sha256 = "h", .name = "n.pdf", .moduleId = "m"}));
  EXPECT_EQ((*read)[1], (ServerFound{"s2", "h2", "a.pdf", "pdf", 18446744073709551615u, "c", "L", "m2", "T", true,
                                     "desktop", "d", "/p/a.pdf"}));
}

}  // namespace
}  // namespace tw::auto_import

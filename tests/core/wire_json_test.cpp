#include "core/wire_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/json.hpp"

namespace tw {
namespace {

// A large event's text is held until the page takes it: it is written compact, ill-formed UTF-8
// replaced, into a buffer no larger than the text, whether the value is plain or an ordered record.
TEST(WireJson, TextIsCompactWithIllFormedUtf8ReplacedAndTakesNoMoreThanItsSize) {
  const std::string large(std::size_t{3} << 20, 'x');
  nlohmann::json plain{{"b", large}, {"a", "\xff"}};
  nlohmann::ordered_json ordered{{"b", large}, {"a", "\xff"}};
  const std::string expected_sorted = R"({"a":")" "\xef\xbf\xbd" R"(","b":")" + large + "\"}";
  const std::string expected_ordered = R"({"b":")" + large + R"(","a":")" "\xef\xbf\xbd" "\"}";
  auto plain_text = wire_json(plain);
  auto ordered_text = ordered_json_text(ordered).text;
  EXPECT_EQ(plain_text, expected_sorted);
  EXPECT_EQ(ordered_text, expected_ordered);
  for (const auto* text : {&plain_text, &ordered_text}) EXPECT_LE(text->capacity(), text->size() + 64);
}

}  // namespace
}  // namespace tw

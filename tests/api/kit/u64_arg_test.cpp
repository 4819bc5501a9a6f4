// Unsigned 64-bit arguments of a row: the whole range, and the argument error outside it.
#include <gtest/gtest.h>

#include "api/kit/row.hpp"
#include "json/json.hpp"

namespace tw::api {
namespace {

std::uint64_t seen = 0;

Status keep_start(const RowArgs& a) {
  seen = a.unsigned_integer("start");
  return fail("kept");  // nothing is sent
}

constexpr Row kRange{.name = "t_range", .path = "/r/{start}", .args = {u64("start")}, .hooks = {.check = keep_start}};

TEST(U64Arg, ReadsTheWholeRangeAndRefusesTheRest) {
  auto call = [](nlohmann::json args) {
    auto r = run_row(kRange, Args{"t_range", args});
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(call({{"start", UINT64_MAX}}), "kept");
  EXPECT_EQ(seen, UINT64_MAX);
  EXPECT_EQ(call({{"start", 0}}), "kept");
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(call({{"start", -1}}), "invalid args `start` for command `t_range`: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(call({{"start", 1.5}}),
            "invalid args `start` for command `t_range`: invalid type: floating point `1.5`, expected u64");
}

}  // namespace
}  // namespace tw::api

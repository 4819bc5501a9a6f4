#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "interp/trace_device.hpp"

namespace weft::test {
namespace {

// Numbers are rounded to four decimals and written as a JSON library's compact dump writes them:
// shortest digits, ".0" on whole values, exponents from 1e15 on, null for what is not finite.
TEST(TraceDevice, NumbersAreWrittenRoundedToFourDecimals) {
    struct Case {
        Matrix ctm;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{0.00004, -0.00005, 1234567.891249, 2.5e15, -2.5, 100000000000.12345},
         "[0.0,-0.0001,1234567.8912,2.5e+15,-2.5,100000000000.1234]"},
        {{0.1, 612, -0.30000000000000004, 99999999999.99995, 123456789012.3456, 1e-300},
         "[0.1,612.0,-0.3,100000000000.0,123456789012.3456,0.0]"},
        {{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -7.25, 1e300, 0.5, -0.0},
         "[null,null,-7.25,1e+300,0.5,0.0]"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> lines;
        TraceDevice device([&lines](const std::string& line) { lines.push_back(line); });
        device.record_image_bounds(3, 4, c.ctm);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "{\"op\":\"image\",\"width\":3,\"height\":4,\"ctm\":" + c.expected + "}");
    }
}

}  // namespace
}  // namespace weft::test

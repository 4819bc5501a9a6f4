// A gradient's evenly spaced colours keep only the stops that interpolating between them needs.
#include <gtest/gtest.h>

#include <cmath>

#include "raster/gradient_stops.hpp"

namespace {

using namespace weft;

// `count` colours sampled evenly from `f` over [0, 1], grey.
std::vector<Rgb> sampled(std::size_t count, double (*f)(double)) {
    std::vector<Rgb> colors;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<float>(f(static_cast<double>(i) / static_cast<double>(count - 1)));
        colors.push_back({v, v, v});
    }
    return colors;
}

struct StopsCase {
    const char* name;
    std::vector<Rgb> colors;
    std::vector<std::size_t> kept;
};

void PrintTo(const StopsCase& c, std::ostream* out) { *out << c.name; }

class StopsNeeded : public ::testing::TestWithParam<StopsCase> {};

TEST_P(StopsNeeded, KeepsTheStopsWhereTheRampTurns) { EXPECT_EQ(stops_needed(GetParam().colors), GetParam().kept); }

INSTANTIATE_TEST_SUITE_P(
    Ramps, StopsNeeded,
    ::testing::Values(StopsCase{"a straight ramp of 256", sampled(256, [](double t) { return t; }), {0, 255}},
                      StopsCase{"one colour", sampled(256, [](double) { return 0.647059; }), {0, 255}},
                      StopsCase{"a ramp that turns at its middle", sampled(9, [](double t) { return t < 0.5 ? t : 1 - t; }), {0, 4, 8}},
                      StopsCase{"one channel turning", {{0, 0, 0}, {0.5f, 0.1f, 0}, {1, 0.2f, 0.5f}}, {0, 1, 2}},
                      StopsCase{"two stops", {{0, 0, 0}, {1, 1, 1}}, {0, 1}},
                      StopsCase{"one stop", {{1, 0, 0}}, {0}}));

// A curve keeps every stop that its straight pieces would miss by more than Cairo resolves, so
// that the colour between any two stops kept is the same as between the colours given.
TEST(StopsNeeded, ACurveKeepsWhatTheLinesWouldMiss) {
    const auto colors = sampled(256, [](double t) { return t * t; });
    const auto kept = stops_needed(colors);
    EXPECT_GT(kept.size(), 200u);  // a parabola's second differences (2 / 255^2) exceed the tolerance
    for (std::size_t k = 0; k + 1 < kept.size(); ++k)
        for (std::size_t i = kept[k] + 1; i < kept[k + 1]; ++i) {
            const double t = static_cast<double>(i - kept[k]) / static_cast<double>(kept[k + 1] - kept[k]);
            const double line = colors[kept[k]].r + (colors[kept[k + 1]].r - colors[kept[k]].r) * t;
            EXPECT_LE(std::fabs(line - colors[i].r), 0.5 / 65535) << i;
        }
}

}  // namespace

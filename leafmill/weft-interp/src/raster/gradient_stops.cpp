#include "raster/gradient_stops.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace weft {
namespace {

constexpr double kStopTolerance = 0.5 / 65535;

std::array<double, 3> channels(const Rgb& c) { return {c.r, c.g, c.b}; }

}  // namespace

std::vector<std::size_t> stops_needed(const std::vector<Rgb>& colors) {
    std::vector<std::size_t> kept;
    if (colors.empty()) return kept;
    kept.push_back(0);
    const std::size_t last = colors.size() - 1;
    // From each stop kept, the farthest one the colours up to it run straight to: the slopes from
    // the kept stop that pass within the tolerance of every colour between narrow as it goes.
    for (std::size_t from = 0; from < last;) {
        const auto start = channels(colors[from]);
        std::array<double, 3> low, high;
        low.fill(-std::numeric_limits<double>::infinity());
        high.fill(std::numeric_limits<double>::infinity());
        std::size_t to = from + 1;
        for (; to < last; ++to) {
            const auto between = channels(colors[to]), next = channels(colors[to + 1]);
            const auto steps = static_cast<double>(to - from);
            bool straight = true;
            for (int c = 0; c < 3; ++c) {
                low[c] = std::max(low[c], (between[c] - start[c] - kStopTolerance) / steps);
                high[c] = std::min(high[c], (between[c] - start[c] + kStopTolerance) / steps);
                const double slope = (next[c] - start[c]) / (steps + 1);
                straight = straight && slope >= low[c] && slope <= high[c];
            }
            if (!straight) break;
        }
        kept.push_back(to);
        from = to;
    }
    return kept;
}

}  // namespace weft

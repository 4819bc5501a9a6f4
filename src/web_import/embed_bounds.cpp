/*
 * Turns page coordinates into a window rectangle with a single factor for position and size, and
 * replaces unusable input by defaults instead of failing.
 */
#include "web_import/embed_bounds.hpp"

#include <algorithm>
#include <cmath>

namespace tw::web_import {
namespace {

bool usable(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0; }

// The finite check is needed because std::max(NaN, floor) would return NaN.
double at_least(double v, double floor) { return std::isfinite(v) ? std::max(v, floor) : floor; }

}  // namespace

Rect embed_rect(double x, double y, double width, double height, std::optional<double> dpr,
                std::optional<double> scale) {
  double f = 1;
  if (usable(dpr) && usable(scale)) {
    // With dpr 3 and scale 2 the factor is 1.5, so x = 100 becomes 150.
    f = std::clamp(*dpr / *scale, 0.25, 5.0);
    if (std::abs(f - 1) < 0.01) f = 1;
  }
  return {at_least(x * f, 0), at_least(y * f, 0), at_least(width * f, 1), at_least(height * f, 1)};
}

Result<Rect> main_window(WindowShell& shell, double x, double y, double width, double height,
                         std::optional<double> dpr) {
  if (!shell.exists("main")) return fail("main window not found");
  auto scale = shell.scale_factor("main");
  // An unknown window scale counts as 1, so the dpr still takes effect here.
  return embed_rect(x, y, width, height, dpr, usable(scale) ? scale : std::optional<double>(1.0));
}

}  // namespace tw::web_import

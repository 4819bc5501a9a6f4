// The page compositor's small fills, each drawn on a coverage surface of its own.
#include "raster/page_compositor.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/cairo_path.hpp"

namespace weft {
namespace {

// Fills no larger than this many pixels either way are rasterised on a surface of their own.
constexpr double kOwnSurfaceFillSide = 256;

// The side of the surface small fills are drawn on: the largest fill and a pixel on every side.
constexpr int kCoverageSide = static_cast<int>(kOwnSurfaceFillSide) + 4;
// Sizes of coverage kept a surface each; a page of text in a few sizes needs a few dozen.
constexpr std::size_t kMaxCoverageCorners = 256;

}  // namespace

// Small fills are drawn whole on an A8 surface that holds all of it: Cairo cuts the edges of a
// path that crosses the surface it draws on, and the cut moves the coverage of nearby pixels by a
// level; text and small shapes cut by a tile's edge would then differ from the page. On a surface
// of its own a fill is never cut, and comes out the same in every tile.
std::optional<PixelBox> PageCompositor::small_fill_box(const Path& placed) {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto& element : placed)
        if (element.verb != PathVerb::Close)
            for (int i = 0; i < point_count(element.verb); ++i) {
                const Point p = element.points[static_cast<std::size_t>(i)];
                x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            }
    if (!(x0 <= x1 && y0 <= y1 && x1 - x0 < kOwnSurfaceFillSide && y1 - y0 < kOwnSurfaceFillSide)) return std::nullopt;
    const int left = static_cast<int>(std::floor(x0)) - 1, top = static_cast<int>(std::floor(y0)) - 1;
    const PixelBox box{left, top, static_cast<int>(std::ceil(x1)) + 1, static_cast<int>(std::ceil(y1)) + 1};
    if (box.width() > kCoverageSide || box.height() > kCoverageSide) return std::nullopt;
    return box;
}

cairo_surface_t* PageCompositor::small_fill_coverage(const Path& placed, bool even_odd, const PixelBox& box) {
    if (!coverage_cairo_) {
        coverage_surface_ = cairo_image_surface_create(CAIRO_FORMAT_A8, kCoverageSide, kCoverageSide);
        coverage_cairo_ = cairo_create(coverage_surface_);
        cairo_set_antialias(coverage_cairo_, quick_ ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
    }
    if (cairo_status(coverage_cairo_) != CAIRO_STATUS_SUCCESS) return nullptr;
    // Only the corner this fill uses is cleared and shown; the rest may hold earlier fills.
    cairo_surface_flush(coverage_surface_);
    unsigned char* data = cairo_image_surface_get_data(coverage_surface_);
    const int stride = cairo_image_surface_get_stride(coverage_surface_);
    for (int y = 0; y < box.height(); ++y) std::memset(data + static_cast<std::ptrdiff_t>(y) * stride, 0, static_cast<std::size_t>(box.width()));
    cairo_surface_mark_dirty_rectangle(coverage_surface_, 0, 0, box.width(), box.height());
    add_path(coverage_cairo_, placed, -box.left, -box.top);
    cairo_set_fill_rule(coverage_cairo_, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(coverage_cairo_);
    if (cairo_status(coverage_cairo_) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(coverage_surface_);
    if (coverage_corners_.size() >= kMaxCoverageCorners && !coverage_corners_.contains({box.width(), box.height()})) {
        for (const auto& [size, corner] : coverage_corners_) cairo_surface_destroy(corner);
        coverage_corners_.clear();
    }
    cairo_surface_t*& corner = coverage_corners_[{box.width(), box.height()}];
    if (!corner) corner = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_A8, box.width(), box.height(), stride);
    else cairo_surface_mark_dirty(corner);
    return corner;
}

}  // namespace weft
